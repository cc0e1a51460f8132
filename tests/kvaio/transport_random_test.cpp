// A device that answers with random bytes, empty packets, silence and errors: every exchange must
// end with one of the transport's results, inside the caller's buffers.
#include "CScanAPI.h"
#include "DaiEscape.h"
#include "ScanProtocol.h"

#include "platform/clock.h"
#include "platform/usbscan.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace scanproto;
using platform::usb::BulkInResult;

namespace {

// Plays a scanner whose answers come from a seeded generator, so a run repeats exactly for the
// same seed and calls. Reads return silence, errors, empty packets or random data, and about half
// of the 8-byte packets are reshaped into a status header carrying expected_code. The tests below
// set that code before an exchange, send random requests through a transport opened by
// open_random(), and check that each result is a known one. The clock is virtual, so time-outs and
// busy pauses cost no real time.
class RandomDevice : public platform::usb::Device {
public:
    explicit RandomDevice(unsigned seed) : random_(seed) {}

    // About one write in fifty fails with error 31; 0 means success.
    DWORD bulk_out(std::uint64_t, const BYTE*, DWORD) override { return pick(50) ? 31 : 0; }

    BulkInResult bulk_in(std::uint64_t, BYTE* buffer, DWORD size) override
    {
        // Of twenty equally likely draws, one is silence, one an error and two an empty packet;
        // the other sixteen give data, unless nothing was asked for.
        int what = static_cast<int>(random_() % 20);
        if (what == 0) return {BulkInResult::Kind::Silent, 0, 0};
        if (what == 1) return {BulkInResult::Kind::Failed, 0, 23};
        if (what <= 3 || size == 0) return {BulkInResult::Kind::ZeroLength, 0, 0};
        // The draw gives 1 to 700 bytes, capped at the size asked for so the buffer is never
        // overrun; a read of 8 is therefore nearly always filled.
        DWORD n = std::min<DWORD>(size, 1 + static_cast<DWORD>(random_() % 700));
        for (DWORD i = 0; i < n; ++i) buffer[i] = static_cast<BYTE>(random_());
        // Often a plausible status header, so that the deeper paths run too.
        if (n == 8 && pick(2)) {
            // Byte 3, the flags, keeps its random value, so the mapping of flags to dwIITStatus is
            // exercised as well.
            buffer[0] = 0;
            buffer[1] = expected_code;
            static const BYTE statuses[] = {0, 2, 8, 9, 24, 0x30};
            buffer[2] = statuses[random_() % 6];
            // Two headers in three announce fewer than 2000 bytes; the rest may announce any
            // 32-bit length, far more than the caller's buffer holds.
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

    // Must match the code of the command sent, or the exchange ends at the echo check and the
    // deeper paths are not reached.
    BYTE expected_code = 0;

private:
    bool pick(unsigned one_in) { return random_() % one_in == 0; }
    std::mt19937 random_;
};

// A transport opened on `device`, attached as "\\.\Usbscan9"; null when the open failed.
std::unique_ptr<CScanAPI> open_random(const std::shared_ptr<RandomDevice>& device)
{
    platform::usb::attach_device(u"\\\\.\\Usbscan9", device);
    CScanAPI* raw = nullptr;
    if (CScanAPI::Create(&raw) != S_OK) return nullptr;
    // Ownership is taken before Open, so a failed open still frees the transport.
    std::unique_ptr<CScanAPI> transport(raw);
    if (transport->Open(u"\\\\.\\Usbscan9") != S_OK) return nullptr;
    return transport;
}

TEST(TransportRandom, EveryExchangeEndsWithAKnownResult)
{
    platform::ManualClock clock;
    platform::ScopedClock installed(clock);
    auto device = std::make_shared<RandomDevice>(12345);
    auto transport = open_random(device);
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->interrupt_pipe(), 2);

    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        DaiEscapeHeader reply{};
        DeviceCommandRequest request{};
        request.pReply = &reply;
        // This gives 0 to 18, and 18 is past the table; that is why the table lookup below is
        // guarded.
        request.dwIndex = random() % 19;
        request.dwDirection = random() % 4;
        std::vector<BYTE> out(random() % 1500);
        request.pDataOut = out.data();
        request.dwDataOutSize = static_cast<DWORD>(out.size());
        // The input buffer has at least one byte, while the output data may be empty.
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
        // Random flag bytes must still map into the range 0 to 8.
        EXPECT_LE(reply.dwIITStatus, 8u);
        // Clearing the pipe now and then checks that draining also ends when the device keeps
        // producing data.
        if (round % 100 == 0) transport->ClearPipe();
    }
    transport.reset();
    platform::usb::detach_all_devices();
}

TEST(TransportRandom, EscapeBlocksStayInsideTheirBuffers)
{
    // Random command ids, record lengths and buffer sizes against the random device: each buffer
    // has exactly the size passed, so a write or read past it is caught by the address sanitizer.
    platform::ManualClock clock;
    platform::ScopedClock installed(clock);
    auto device = std::make_shared<RandomDevice>(777);
    auto transport = open_random(device);
    ASSERT_TRUE(transport);

    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        DWORD command = random() % 24;
        // One length in four is any 32-bit value. Adding 28 can then wrap: 0xFFFFFFF0 gives a
        // buffer of 12 bytes for a record that claims almost 4 GB.
        DWORD n = random() % 4 == 0 ? static_cast<DWORD>(random()) : random() % 700;
        DWORD request_size = random() % 3 == 0 ? random() % 800 : n + 28;
        DWORD reply_size = random() % 3 == 0 ? random() % 800 : n + 28;
        // The cap keeps memory use small but leaves the claimed length n as it is, so claim and
        // buffer can disagree widely.
        request_size = std::min<DWORD>(request_size, 0x2000);
        reply_size = std::min<DWORD>(reply_size, 0x2000);
        std::vector<BYTE> request(request_size), reply(reply_size);
        for (BYTE& b : request) b = static_cast<BYTE>(random());
        // A shorter block has no room for the field at offset 20, so it keeps its random bytes.
        if (request_size >= 24) {
            std::memcpy(request.data(), &command, 4);
            std::memcpy(request.data() + 20, &n, 4);
        }
        // The code of the command's first device command, so that plausible answers reach the
        // conversions and the read into the reply.
        static const BYTE first_code[21] = {0x43, 0x41, 0x43, 0x44, 0x42, 0x44, 0x43, 0x43, 0x44, 0x46, 0x45,
                                            0x4E, 0x4E, 0x4E, 0x40, 0x4B, 0x48, 0x47, 0x49, 0x4C, 0x4A};
        device->expected_code = command < 21 ? first_code[command] : 0;
        DWORD length = 0;
        HRESULT result = transport->deviceCommandGo(request.data(), request_size, reply.data(), reply_size, &length);
        EXPECT_TRUE(result == S_OK || result == E_FAIL || result == E_UNEXPECTED || result == HRESULT_NOT_READY ||
                    result == HRESULT_LOCK_VIOLATION || result == E_INVALIDARG)
            << std::hex << result;
        if (result != E_UNEXPECTED) {
            // The sum is made in 64 bits, since in 32 bits a large n would wrap to a tiny limit.
            EXPECT_LE(std::uint64_t{length}, std::uint64_t{n} + 28);
        }
    }
    transport.reset();
    platform::usb::detach_all_devices();
}

} // namespace
