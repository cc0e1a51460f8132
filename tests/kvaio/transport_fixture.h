// A simulated scanner on "\\.\Usbscan0", virtual time, and an opened transport.
#pragma once

#include "CScanAPI.h"
#include "ScanProtocol.h"
#include "SimConfig.h"

#include "platform/clock.h"
#include "platform/usbscan.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Gives each test a simulated scanner and a transport opened on it, with sleeps and time-outs
// running on a virtual clock. SetUp goes through start(), which a test may call again for other
// settings; it clears the trace and the clock records, so what Open did is not counted. send()
// leaves its reply and request in the members for checking, while writes() and read_sizes() split
// the scanner's trace by direction.
class TransportTest : public ::testing::Test {
protected:
    using Bytes = std::vector<std::uint8_t>;

    void SetUp() override { start(""); }
    void TearDown() override
    {
        transport.reset();
        platform::usb::detach_all_devices();
    }

    // (Re)installs the scanner with extra configuration lines and opens a new transport.
    void start(const std::string& settings)
    {
        transport.reset();
        platform::usb::detach_all_devices();
        auto made = sim::install("[\\\\.\\Usbscan0]\n" + settings);
        ASSERT_EQ(made.size(), 1u);
        scanner = made[0];
        CScanAPI* raw = nullptr;
        ASSERT_EQ(CScanAPI::Create(&raw), S_OK);
        transport.reset(raw);
        // The result is kept and not asserted, because some tests expect Open to fail.
        open_result = transport->Open(u"\\\\.\\Usbscan0");
        scanner->clear_trace();
        clock.clear_records();
    }

    void fault(const char* text)
    {
        auto parsed = sim::Fault::parse(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        scanner->add_fault(*parsed);
    }

    // One device command with a fresh reply header; `whole`: the answer must fill `want` bytes.
    HRESULT send(DWORD index, DWORD direction, const Bytes& out = {}, Bytes* in = nullptr, DWORD want = 0,
                 bool whole = false)
    {
        reply = {};
        request = {};
        request.pReply = &reply;
        request.dwIndex = index;
        request.dwDirection = direction;
        request.pDataOut = out.empty() ? nullptr : out.data();
        request.dwDataOutSize = static_cast<DWORD>(out.size());
        if (in) {
            // The filler shows which bytes were left alone: with 100 wanted and 24 announced,
            // in[24] is still 0xCC.
            in->assign(want, 0xCC);
            request.pDataIn = in->data();
            request.dwDataInSize = want;
        }
        request.bDataInWhole = whole;
        return transport->deviceCommandSend(request);
    }

    std::vector<Bytes> writes() const
    {
        std::vector<Bytes> out;
        for (const auto& event : scanner->trace())
            if (event.out) out.push_back(event.bytes);
        return out;
    }
    std::vector<std::uint32_t> read_sizes() const
    {
        // These are the sizes asked for, not received: a 504-byte answer gives 8, 504 and 0, the
        // last read taking the zero-length packet.
        std::vector<std::uint32_t> out;
        for (const auto& event : scanner->trace())
            if (!event.out) out.push_back(event.asked);
        return out;
    }

    platform::ManualClock clock;
    // Members are destroyed in reverse order, so the clock must be declared before this one, which
    // refers to it.
    platform::ScopedClock installed{clock};
    std::shared_ptr<sim::Simulator> scanner;
    std::unique_ptr<CScanAPI> transport;
    HRESULT open_result = E_FAIL;
    DaiEscapeHeader reply{};
    DeviceCommandRequest request{};
};
