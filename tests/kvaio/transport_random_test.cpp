// A device that answers with random bytes, empty packets, silence and errors: every exchange must
// end with one of the transport's results, inside the caller's buffers.
#include "CScanAPI.h"
#include "ScanProtocol.h"

#include "platform/clock.h"
#include "platform/usbscan.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace scanproto;
using platform::usb::BulkInResult;

namespace {

class RandomDevice : public platform::usb::Device {
public:
    explicit RandomDevice(unsigned seed) : random_(seed) {}

    DWORD bulk_out(std::uint64_t, const BYTE*, DWORD) override { return pick(50) ? 31 : 0; }

    BulkInResult bulk_in(std::uint64_t, BYTE* buffer, DWORD size) override
    {
        int what = static_cast<int>(random_() % 20);
        if (what == 0) return {BulkInResult::Kind::Silent, 0, 0};
        if (what == 1) return {BulkInResult::Kind::Failed, 0, 23};
        if (what <= 3 || size == 0) return {BulkInResult::Kind::ZeroLength, 0, 0};
        DWORD n = std::min<DWORD>(size, 1 + static_cast<DWORD>(random_() % 700));
        for (DWORD i = 0; i < n; ++i) buffer[i] = static_cast<BYTE>(random_());
        // Often a plausible status header, so that the deeper paths run too.
        if (n == 8 && pick(2)) {
            buffer[0] = 0;
            buffer[1] = expected_code;
            static const BYTE statuses[] = {0, 2, 8, 9, 24, 0x30};
            buffer[2] = statuses[random_() % 6];
            put_be32(buffer + 4, static_cast<std::uint32_t>(random_() % 3 ? random_() % 2000 : random_()));
        }
        return {BulkInResult::Kind::Data, n, 0};
    }

    bool pipe_configuration(platform::usb::USBSCAN_PIPE_CONFIGURATION& out) override
    {
        out.NumberOfPipes = 0xFFFFFFFFu; // more than the record holds
        for (auto& pipe : out.PipeInfo) pipe = {8, 0x83, 0, platform::usb::UsbdPipeTypeInterrupt};
        return true;
    }

    BYTE expected_code = 0;

private:
    bool pick(unsigned one_in) { return random_() % one_in == 0; }
    std::mt19937 random_;
};

TEST(TransportRandom, EveryExchangeEndsWithAKnownResult)
{
    platform::ManualClock clock;
    platform::ScopedClock installed(clock);
    auto device = std::make_shared<RandomDevice>(12345);
    platform::usb::attach_device(u"\\\\.\\Usbscan9", device);
    CScanAPI* raw = nullptr;
    ASSERT_EQ(CScanAPI::Create(&raw), S_OK);
    std::unique_ptr<CScanAPI> transport(raw);
    ASSERT_EQ(transport->Open(u"\\\\.\\Usbscan9"), S_OK);
    EXPECT_EQ(transport->interrupt_pipe(), 2);

    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        DaiEscapeHeader reply{};
        DeviceCommandRequest request{};
        request.pReply = &reply;
        request.dwIndex = random() % 19;
        request.dwDirection = random() % 4;
        std::vector<BYTE> out(random() % 1500);
        request.pDataOut = out.data();
        request.dwDataOutSize = static_cast<DWORD>(out.size());
        std::vector<BYTE> in(random() % 1200 + 1);
        request.pDataIn = in.data();
        request.dwDataInSize = static_cast<DWORD>(in.size());
        if (request.dwIndex < kDeviceCommandCount) device->expected_code = DeviceCommandTable[request.dwIndex].code;
        HRESULT result = transport->deviceCommandSend(request);
        EXPECT_TRUE(result == 0 || result == kProtocolFailure || result == HRESULT_NOT_READY ||
                    result == HRESULT_LOCK_VIOLATION || result == E_INVALIDARG || result == E_FAIL)
            << std::hex << result;
        if (result == kProtocolFailure) {
            EXPECT_EQ(reply.dwSense, kSenseProtocolFailure);
        }
        EXPECT_LE(reply.dwIITStatus, 8u);
        if (round % 100 == 0) transport->ClearPipe();
    }
    transport.reset();
    platform::usb::detach_all_devices();
}

} // namespace
