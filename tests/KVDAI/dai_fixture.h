// The device-access library in front of the driver the still-image service loads and two
// simulated scanners on "\\.\Usbscan0" and "\\.\Usbscan1". Lock files go to a folder of the test's
// own; time is virtual and moves on by 10 ms at every reading, so time-outs run out without waiting.
#pragma once

#include "DaiHandle.h"
#include "SimConfig.h"
#include "platform/chooser.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/usbscan.h"
#include "support/oracle.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace dai_test {

constexpr const char16_t* kScanner = u"TESSIVAR AIO";
constexpr const char* kDevicesKey = "SYSTEM\\StillImage\\Devices\\";
constexpr const char* kFakeClass = "{0F4E3C21-7A6B-4C8D-9E10-223344556677}";

class TickingClock : public platform::ManualClock {
public:
    std::uint64_t now_ms() override
    {
        advance(10);
        return ManualClock::now_ms();
    }
};

class DaiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SCAN_RUNTIME_DIR", runtime.path().c_str(), 1);
        platform::registry::clear();
        install("");
    }
    void TearDown() override
    {
        if (handle) daiClose(&handle);
        platform::usb::detach_all_devices();
        platform::registry::clear();
        unsetenv("SCAN_RUNTIME_DIR");
    }

    // (Re)attaches both scanners with extra configuration lines.
    void install(const std::string& settings)
    {
        platform::usb::detach_all_devices();
        scanners = sim::install("[\\\\.\\Usbscan0]\n" + settings + "\n[\\\\.\\Usbscan1]\n" + settings);
        ASSERT_EQ(scanners.size(), 2u);
    }

    // Installs a still-image device "000n" on `port` with a local name; `fake` gives it the test driver.
    static void add_device(int n, const char* port, const char* local_name, bool fake = false,
                           const char* description = "TESSIVAR AIO")
    {
        std::string key = std::string(kDevicesKey) + "000" + std::to_string(n);
        platform::registry::set_string(HKEY_LOCAL_MACHINE, key, "PortName", port);
        platform::registry::set_string(HKEY_LOCAL_MACHINE, key, "LocalName", local_name);
        platform::registry::set_string(HKEY_LOCAL_MACHINE, key, "DeviceDescription", description);
        if (fake) {
            platform::registry::set_string(HKEY_LOCAL_MACHINE, key, "DriverModule", SCAN_FAKE_DRIVER);
            platform::registry::set_string(HKEY_LOCAL_MACHINE, key, "ClassId", kFakeClass);
        }
    }

    static void fake_version(DWORD a, DWORD b, DWORD c, DWORD d)
    {
        const DWORD parts[4] = {a, b, c, d};
        const auto* bytes = reinterpret_cast<const BYTE*>(parts);
        platform::registry::set_binary(HKEY_LOCAL_MACHINE, "Software\\ScanTest", "DriverVersion",
                                       std::vector<BYTE>(bytes, bytes + sizeof parts));
    }

    void open()
    {
        ASSERT_EQ(daiOpen(kScanner, nullptr, FALSE, nullptr, &handle), DAI_OK);
        ASSERT_NE(handle, nullptr);
    }
    void open_ready()
    {
        open();
        ASSERT_EQ(daiLock(handle, 1000), DAI_OK);
        ASSERT_EQ(handle->byState, DAI_STATE_READY);
    }

    TickingClock clock;
    platform::ScopedClock installed{clock};
    scan_test::TempDir runtime;
    std::vector<std::shared_ptr<sim::Simulator>> scanners;
    HDAI handle = nullptr;
};

} // namespace dai_test
