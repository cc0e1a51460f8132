#include "transport_fixture.h"

#include "platform/files.h"

#include <cstring>

using namespace scanproto;
using platform::usb::USBSCAN_TIMEOUT;

namespace {

TEST_F(TransportTest, OpenFindsTheInterruptPipeAndSetsTimeouts)
{
    EXPECT_EQ(open_result, S_OK);
    EXPECT_EQ(transport->interrupt_pipe(), 2); // endpoint 0x83
    EXPECT_EQ(transport->packet_size(), 512u);
    USBSCAN_TIMEOUT timeouts{};
    ASSERT_TRUE(platform::usb::handle_timeouts(transport->device_handle(), timeouts));
    EXPECT_EQ(timeouts.TimeoutRead, 10u);
    EXPECT_EQ(timeouts.TimeoutWrite, 10u);
    EXPECT_EQ(timeouts.TimeoutEvent, 0u);

    struct Case {
        const char* settings;
        HRESULT result;
        bool handle_open;
    } cases[] = {
        {"interrupt_pipe = 0\n", HRESULT_NOT_READY, false},
        {"interrupt_pipe = 0\naccept_timeouts = 0\n", S_OK, true},      // no pipe test
        {"interrupt_pipe = 0\npipe_configuration = 0\n", S_OK, true}, // no pipe test
    };
    for (const Case& c : cases) {
        start(c.settings);
        EXPECT_EQ(open_result, c.result) << c.settings;
        EXPECT_EQ(transport->device_handle() != INVALID_HANDLE_VALUE, c.handle_open) << c.settings;
        EXPECT_EQ(transport->packet_size(), 512u);
    }

    CScanAPI* other = nullptr;
    ASSERT_EQ(CScanAPI::Create(&other), S_OK);
    EXPECT_EQ(other->interrupt_pipe(), -1);
    EXPECT_EQ(other->Open(u"\\\\.\\Usbscan5"), static_cast<HRESULT>(0x80070002u));
    delete other;
}

TEST_F(TransportTest, CommandHeaderBytesAndPackets)
{
    // The first device command of the open escape: mode sense of the unit page.
    Bytes in;
    ASSERT_EQ(send(IIT_CMD_MODE_SENSE, kDirectionOutIn, {0x03, 0, 0, 0}, &in, 8), 0);
    auto sent = writes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x00, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(in, (Bytes{0x03, 6, 1, 0, 0, 10, 0, 0}));
    EXPECT_EQ(request.byStatus[0], kCodeModeSense);
    EXPECT_EQ(reply.dwSense, 0u);

    // Data out beyond one packet: the header and 504 bytes, then packets of up to 512.
    scanner->clear_trace();
    Bytes window(1200, 0);
    ASSERT_EQ(send(IIT_CMD_SET_WINDOW, kDirectionOut, window), 0);
    sent = writes();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 512u);
    EXPECT_EQ(sent[1].size(), 512u);
    EXPECT_EQ(sent[2].size(), 184u);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 8), (Bytes{0, 0x45, 0, 0, 0, 0, 0, 84}));

    // The device took the surplus for further commands; start afresh.
    start("");
    // Directions without data out send the header alone, whatever data the caller points at.
    ASSERT_EQ(send(IIT_CMD_ONLINE, kDirectionNone, {1, 2, 3}), 0);
    sent = writes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0, 0x42, 0, 0, 0, 0, 0, 0}));

    // Every table row announces its own code and length.
    for (DWORD index = 0; index < kDeviceCommandCount; ++index) {
        DeviceCommandHeader h = make_command_header(DeviceCommandTable[index].code, DeviceCommandTable[index].length);
        EXPECT_EQ(h.bytes[0], 0);
        EXPECT_EQ(get_be32(h.bytes + 4), DeviceCommandTable[index].length);
    }
}

TEST_F(TransportTest, BusyRetries)
{
    fault("ONLINE count=14 busy");
    EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), 0);
    EXPECT_EQ(scanner->commands().size(), 15u);
    EXPECT_EQ(clock.sleeps(), std::vector<DWORD>(14, 1000));
    EXPECT_EQ(reply.dwSense, 0u);

    start("fault = ONLINE count=15 busy=9\n");
    EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), HRESULT_NOT_READY);
    EXPECT_EQ(reply.dwSense, kSenseProtocolFailure);
    EXPECT_EQ(reply.dwCL, 0u);
    EXPECT_EQ(scanner->commands().size(), 15u);
    EXPECT_EQ(clock.sleeps(), std::vector<DWORD>(14, 1000));

    // A retried command is sent again whole, data included.
    start("fault = MODE_SELECT count=1 busy\n");
    Bytes unit{0x03, 6, 2, 0, 0, 1, 0, 0};
    EXPECT_EQ(send(IIT_CMD_MODE_SELECT_UNIT, kDirectionOut, unit), 0);
    auto sent = writes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(scanner->unit_page()[2], 2);
}

TEST_F(TransportTest, StatusOutcomes)
{
    struct Case {
        const char* fault;
        HRESULT result;
        DWORD sense;
        DWORD cl;
    } cases[] = {
        {"ONLINE conflict", HRESULT_LOCK_VIOLATION, 0, 0},
        {"ONLINE check key=2 asc=4 ascq=0x90 chain=0x12 link=0x34", 0, 0x02049000u, 0x00120034u},
        {"ONLINE check key=2 asc=4 ascq=0x90 length=18", HRESULT_NOT_READY, 0, 0},
        {"ONLINE check key=2 asc=4 ascq=0x90 length=40", HRESULT_NOT_READY, 0, 0},
        {"ONLINE check key=2 asc=4 ascq=0x90 length=1000", HRESULT_NOT_READY, 0, 0},
        {"ONLINE check length=0", E_INVALIDARG, 0, 0},
        {"ONLINE status=0x30", kProtocolFailure, kSenseProtocolFailure, 0},
        {"ONLINE status=0x30 length=40", kProtocolFailure, kSenseProtocolFailure, 0},
        {"ONLINE client=1", kProtocolFailure, kSenseProtocolFailure, 0},
        {"ONLINE echo=0x41", kProtocolFailure, kSenseProtocolFailure, 0},
        {"ONLINE write_error=31", kProtocolFailure, kSenseProtocolFailure, 0},
        {"ONLINE read_error=23", kProtocolFailure, kSenseProtocolFailure, 0},
        {"ONLINE silent", kProtocolFailure, kSenseProtocolFailure, 0},
        {"ONLINE empty=13", 0, 0, 0},
        {"ONLINE empty_forever", kProtocolFailure, kSenseProtocolFailure, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        start("");
        fault(c.fault);
        reply.dwSense = 0xDEAD;
        EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), c.result);
        EXPECT_EQ(reply.dwSense, c.sense);
        EXPECT_EQ(reply.dwCL, c.cl);
        // Whatever happened, no announced sense byte is left behind (an empty-forever device aside).
        if (std::string(c.fault).find("forever") == std::string::npos) {
            EXPECT_EQ(scanner->pending_in_bytes(), 0u);
        }
    }
}

TEST_F(TransportTest, ClientIdFailureReadsNothingMore)
{
    fault("GET_INFO client=1");
    Bytes in;
    EXPECT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_PAPERSIZE, 0, 0, 0}, &in, 24), kProtocolFailure);
    EXPECT_EQ(read_sizes(), (std::vector<std::uint32_t>{8}));
    EXPECT_EQ(scanner->pending_in_bytes(), 24u);

    scanner->clear_trace();
    EXPECT_EQ(send(18, kDirectionNone), kProtocolFailure);
    EXPECT_EQ(reply.dwSense, kSenseProtocolFailure);
    EXPECT_TRUE(scanner->trace().empty());
}

TEST_F(TransportTest, DataLengthRules)
{
    ASSERT_EQ(send(IIT_CMD_SCAN, kDirectionNone), 0);

    // 8 + 504 fills one packet: one zero-length read follows and the pipe is left empty.
    scanner->clear_trace();
    Bytes in;
    ASSERT_EQ(send(IIT_CMD_READ, kDirectionOutIn, {0, 0, 0x01, 0xF8}, &in, 504), 0);
    EXPECT_EQ(read_sizes(), (std::vector<std::uint32_t>{8, 504, 0}));
    EXPECT_TRUE(scanner->trace().back().zero_length_packet);
    EXPECT_EQ(scanner->pending_in_bytes(), 0u);

    // Less announced than wanted: only what was announced is read.
    scanner->clear_trace();
    ASSERT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_PAPERSIZE, 0, 0, 0}, &in, 100), 0);
    EXPECT_EQ(read_sizes(), (std::vector<std::uint32_t>{8, 24}));
    EXPECT_EQ(in[24], 0xCC);

    // A record that must come whole: fewer bytes, or none at all, are a protocol failure, and the
    // pipe is left clean (the zero-length packet after a full packet taken too).
    struct Short {
        const char* fault;
        DWORD index;
        Bytes out;
        DWORD want;
        DWORD done;
    } shorts[] = {
        {"", IIT_CMD_GET_INFO, {IIT_INFO_PAPERSIZE, 0, 0, 0}, 100, 24},
        {"GET_INFO status=0", IIT_CMD_GET_INFO, {IIT_INFO_SCANRESULT, 0, 0, 0}, 32, 0},
        {"MODE_SENSE status=0", IIT_CMD_MODE_SENSE, {0x20, 0, 0, 0}, 56, 0},
        {"", IIT_CMD_READ, {0, 0, 0x01, 0xF8}, 600, 504},
    };
    for (const Short& c : shorts) {
        SCOPED_TRACE(c.fault);
        start(c.fault[0] ? std::string("fault = ") + c.fault + "\n" : "");
        if (c.index == IIT_CMD_READ) {
            ASSERT_EQ(send(IIT_CMD_SCAN, kDirectionNone), 0);
        }
        EXPECT_EQ(send(c.index, kDirectionOutIn, c.out, &in, c.want, true), kProtocolFailure);
        EXPECT_EQ(reply.dwSense, kSenseProtocolFailure);
        EXPECT_EQ(request.dwDataInDone, c.done);
        EXPECT_EQ(scanner->pending_in_bytes(), 0u);
        EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), 0);
    }
    // The whole record is success.
    EXPECT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_PAPERSIZE, 0, 0, 0}, &in, 24, true), 0);

    // More announced than wanted: the wanted bytes arrive, the rest is drained, protocol failure.
    fault("GET_INFO over=600");
    ASSERT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_PAPERSIZE, 0, 0, 0}, &in, 24), kProtocolFailure);
    EXPECT_EQ(reply.dwSense, kSenseProtocolFailure);
    EXPECT_EQ(get_be32(&request.byStatus[3]), 624u);
    EXPECT_EQ(in[2] & 0x03, 2); // the paper size block itself
    EXPECT_EQ(scanner->pending_in_bytes(), 0u);
    EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), 0); // the pipe is clean for the next command

    // Data announced but never sent: the read times out (10 s) and the exchange fails.
    fault("GET_INFO short=4");
    clock.clear_records();
    std::uint64_t before = clock.now_ms();
    EXPECT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_PAPERSIZE, 0, 0, 0}, &in, 24), kProtocolFailure);
    EXPECT_EQ(clock.now_ms() - before, 10000u);
}

TEST_F(TransportTest, EmptyReadsAreBounded)
{
    // A few empty packets between header and data are waited out.
    fault("GET_INFO empty_data=13");
    Bytes in;
    EXPECT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_PAPERSIZE, 0, 0, 0}, &in, 24), 0);
    EXPECT_EQ(in[2] & 0x03, 2);

    // A device that keeps sending empty packets instead of data ends in a protocol failure.
    start("fault = GET_INFO empty_data=100000\n");
    EXPECT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_PAPERSIZE, 0, 0, 0}, &in, 24), kProtocolFailure);
    EXPECT_EQ(reply.dwSense, kSenseProtocolFailure);
    EXPECT_EQ(read_sizes().size(), 1u + 14u);

    // Draining stops too: over-long data followed by endless empty packets.
    start("");
    scanner->queue_stale(Bytes(100, 1));
    for (int i = 0; i < 1000; ++i) scanner->queue_stale({});
    EXPECT_FALSE(transport->ReadDiscard(5000));
    EXPECT_EQ(read_sizes().size(), 1u + 14u);
}

TEST_F(TransportTest, ClearPipeDropsStaleData)
{
    scanner->queue_stale(Bytes(3000, 0x77));
    scanner->queue_stale({});
    scanner->queue_stale(Bytes(700, 0x78));
    transport->ClearPipe();
    EXPECT_EQ(scanner->pending_in_bytes(), 0u);
    // The last read found the pipe silent and waited its 1-second time-out.
    EXPECT_EQ(clock.now_ms(), 1000u);
    USBSCAN_TIMEOUT timeouts{};
    ASSERT_TRUE(platform::usb::handle_timeouts(transport->device_handle(), timeouts));
    EXPECT_EQ(timeouts.TimeoutRead, 10u);
    EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), 0);

    // Stale bytes in front of an answer break the exchange until the pipe is cleared.
    scanner->queue_stale(Bytes(5, 0x11));
    EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), kProtocolFailure);
    transport->ClearPipe();
    EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), 0);
}

TEST_F(TransportTest, IitStatusFromFlags)
{
    struct Case {
        std::uint8_t flags;
        DWORD iit;
    } cases[] = {{0, 0}, {1, 1}, {10, 2}, {11, 3}, {12, 4}, {13, 5}, {9, 6}, {14, 7}, {2, 8}, {15, 8}, {0x4D, 5}};
    for (const Case& c : cases) {
        start("");
        fault(("ONLINE flags=" + std::to_string(c.flags)).c_str());
        EXPECT_EQ(send(IIT_CMD_ONLINE, kDirectionNone), 0);
        EXPECT_EQ(reply.dwIITStatus, c.iit) << int(c.flags);
        EXPECT_EQ(request.byStatus[2], c.flags);
    }
}

TEST_F(TransportTest, OnlineAndDiagnostic)
{
    DeviceCommandRequest online{};
    DaiEscapeHeader header{};
    online.pReply = &header;
    online.dwIndex = 7;
    online.dwDirection = kDirectionOut;
    EXPECT_EQ(transport->DeviceOnline(online), 0);
    EXPECT_EQ(writes().back(), (Bytes{0, 0x42, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(transport->Diagnostic(), S_OK);

    struct Case {
        const char* fault;
        HRESULT result;
    } cases[] = {
        {"ONLINE check key=4", HRESULT_NOT_READY},
        {"ONLINE check key=4 asc=8", HRESULT_NOT_READY},
        {"ONLINE check key=2 asc=0x15 ascq=1", HRESULT_NOT_READY},
        {"ONLINE check key=2 asc=0x3A", S_OK},
        {"ONLINE client=3", E_FAIL},
        {"ONLINE conflict", HRESULT_LOCK_VIOLATION},
        {"ONLINE check key=4 length=18", HRESULT_NOT_READY},
    };
    for (const Case& c : cases) {
        start("");
        fault(c.fault);
        EXPECT_EQ(transport->Diagnostic(), c.result) << c.fault;
    }
}

} // namespace
