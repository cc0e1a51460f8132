// A process that sets nothing up: the still-image client finds the default device, the service
// loads the driver, and the USB layer attaches the simulated scanner on its own, from the
// configuration file SCAN_SIM_CONFIG names or, without one, the default scanner. Each case runs in
// a child process that has attached nothing before.
#include "platform/registry.h"
#include "platform/sti.h"
#include "support/oracle.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kEscape = 0x3000;
constexpr DWORD kIsPaper = 4;

// Opens the default device, locks it and asks whether paper is present: the record's answer
// (5 paper, 6 none), or a negative step number for the step that failed.
int paper_probe()
{
    platform::registry::clear();
    IStillImageW* still = nullptr;
    if (StiCreateInstanceW(nullptr, STI_VERSION, &still, nullptr) != S_OK) return -1;
    IStiDevice* device = nullptr;
    if (still->CreateDevice(u"0000", STI_DEVICE_CREATE_BOTH, &device, nullptr) != S_OK) return -2;
    int answer = -3;
    if (device->LockDevice(1000) == S_OK) {
        // Escape block: command, direction, sense, CL, IIT status, record size; record; spare.
        DWORD request[8] = {kIsPaper, 2, 0, 0, 0, 4, 5, 0};
        DWORD reply[8] = {};
        DWORD length = 0;
        if (device->Escape(kEscape, request, sizeof request, reply, sizeof reply, &length) == S_OK && length == 32)
            answer = static_cast<int>(reply[6]);
        if (device->UnLockDevice() != S_OK) answer = -4;
    }
    device->Release();
    still->Release();
    return answer;
}

int in_child(const char* config)
{
    pid_t child = fork();
    if (child == 0) {
        unsetenv("SCAN_SIM_LIBRARY");
        if (config)
            setenv("SCAN_SIM_CONFIG", config, 1);
        else
            unsetenv("SCAN_SIM_CONFIG");
        _exit(paper_probe() & 0xFF);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -100;
    return static_cast<signed char>(WEXITSTATUS(status));
}

class DefaultScanner : public ::testing::Test {
protected:
    void SetUp() override { setenv("SCAN_RUNTIME_DIR", runtime.path().c_str(), 1); }
    void TearDown() override { unsetenv("SCAN_RUNTIME_DIR"); }
    scan_test::TempDir runtime;
};

TEST_F(DefaultScanner, ScansWithoutAnySetUp) { EXPECT_EQ(in_child(nullptr), 5); }

TEST_F(DefaultScanner, TakesTheConfiguredScanner)
{
    std::string config = runtime.path("scanners.conf");
    scan_test::write_file(config, std::string("[\\\\.\\Usbscan0]\npaper = 0\n"));
    EXPECT_EQ(in_child(config.c_str()), 6);
    scan_test::write_file(config, std::string("[\\\\.\\Usbscan3]\n"));
    EXPECT_EQ(in_child(config.c_str()), -2);
}

} // namespace
