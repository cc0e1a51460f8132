// The driver loaded by the still-image service (libwiagate.so through dlopen), in front of two
// simulated scanners with the same settings: "\\.\Usbscan0", which the default device uses, and
// "\\.\Usbscan1" for comparisons. Lock files go to a folder of the test's own; time is virtual.
#pragma once

#include "SimConfig.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/sti_service.h"
#include "platform/usbscan.h"
#include "support/oracle.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SCAN_RUNTIME_DIR", runtime.path().c_str(), 1);
        platform::registry::clear();
        install("");
    }
    void TearDown() override
    {
        host.reset();
        platform::usb::detach_all_devices();
        unsetenv("SCAN_RUNTIME_DIR");
    }

    // (Re)attaches both scanners with extra configuration lines.
    void install(const std::string& settings)
    {
        host.reset();
        platform::usb::detach_all_devices();
        scanners = sim::install("[\\\\.\\Usbscan0]\n" + settings + "\n[\\\\.\\Usbscan1]\n" + settings);
        ASSERT_EQ(scanners.size(), 2u);
    }

    static platform::sti::DeviceEntry device(const char16_t* port = u"\\\\.\\Usbscan0")
    {
        platform::sti::DeviceEntry entry = platform::sti::installed_devices().at(0);
        entry.port = port;
        return entry;
    }

    HRESULT open(const char16_t* port = u"\\\\.\\Usbscan0") { return platform::sti::DriverHost::open(device(port), host); }

    platform::ManualClock clock;
    platform::ScopedClock installed{clock};
    scan_test::TempDir runtime;
    std::vector<std::shared_ptr<sim::Simulator>> scanners;
    std::unique_ptr<platform::sti::DriverHost> host;
};
