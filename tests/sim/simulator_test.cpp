#include "ScanSimulator.h"
#include "SimConfig.h"

#include "kvaio/ScanProtocol.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/files.h"
#include "support/oracle.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;
using namespace scanproto;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The host side of the wire, without any protocol logic.
class Host {
public:
    explicit Host(const char16_t* port = u"\\\\.\\Usbscan0")
    {
        handle = CreateFileW(port, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
        usb::USBSCAN_TIMEOUT timeouts{10, 10, 0};
        DWORD returned;
        DeviceIoControl(handle, usb::IOCTL_SET_TIMEOUT, &timeouts, sizeof timeouts, nullptr, 0, &returned, nullptr);
    }
    ~Host() { CloseHandle(handle); }

    bool write(const Bytes& bytes)
    {
        DWORD n = 0;
        return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    }
    // Sends a command header announcing `length` and its data in one write.
    bool command(std::uint8_t code, std::uint32_t length, const Bytes& data = {})
    {
        DeviceCommandHeader h = make_command_header(code, length);
        Bytes bytes(h.bytes, h.bytes + 8);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return write(bytes);
    }
    // One read; `ok` false when it failed.
    Bytes read(DWORD size, bool* ok = nullptr)
    {
        Bytes out(size);
        DWORD n = 0;
        bool done = ReadFile(handle, out.data(), size, &n, nullptr);
        if (ok) *ok = done;
        out.resize(n);
        return out;
    }
    Bytes status() { return read(8); }

    HANDLE handle;
};

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { install(""); }
    void TearDown() override { usb::detach_all_devices(); }
    void install(const std::string& extra)
    {
        usb::detach_all_devices();
        auto made = sim::install("[\\\\.\\Usbscan0]\n" + extra);
        ASSERT_EQ(made.size(), 1u);
        scanner = made[0];
    }

    ManualClock clock;
    ScopedClock installed{clock};
    std::shared_ptr<sim::Simulator> scanner;
};

TEST_F(SimulatorTest, CommandDataAcrossPacketsAndStatusHeader)
{
    Host host;
    Bytes mode(56, 0);
    mode[0] = IIT_PAGE_MODE;
    mode[1] = 0x36;
    put_be16(&mode[24], 300);
    put_be16(&mode[26], 600);
    DeviceCommandHeader h = make_command_header(kCodeModeSelect, 56);
    Bytes first(h.bytes, h.bytes + 8);
    first.insert(first.end(), mode.begin(), mode.begin() + 20);
    ASSERT_TRUE(host.write(first));
    EXPECT_TRUE(scanner->commands().empty()); // waits for the rest of the data
    ASSERT_TRUE(host.write(Bytes(mode.begin() + 20, mode.end())));
    EXPECT_EQ(host.status(), (Bytes{0, kCodeModeSelect, STATUS_GOOD, 0x40, 0, 0, 0, 0}));
    EXPECT_EQ(scanner->resolution_x(), 300);

    ASSERT_TRUE(host.command(kCodeModeSense, 4, {IIT_PAGE_MODE, 0, 0, 0}));
    Bytes answer = host.read(64);
    ASSERT_EQ(answer.size(), 64u);
    EXPECT_EQ(get_be32(&answer[4]), 56u);
    EXPECT_EQ(answer[8], IIT_PAGE_MODE);
    EXPECT_EQ(get_be16(&answer[8 + 26]), 600);
    EXPECT_EQ(scanner->pending_in_bytes(), 0u);
}

TEST_F(SimulatorTest, ZeroLengthPacketAfterWholePackets)
{
    Host host;
    ASSERT_TRUE(host.command(kCodeScan, 0));
    ASSERT_EQ(host.status()[2], STATUS_GOOD);
    ASSERT_TRUE(host.command(kCodeRead, 4, {0, 0, 0x01, 0xF8})); // 504 bytes
    Bytes header = host.status();
    EXPECT_EQ(get_be32(&header[4]), 504u);
    EXPECT_EQ(host.read(504).size(), 504u);
    EXPECT_EQ(scanner->pending_in_bytes(), 1u); // the zero-length packet
    bool ok = false;
    EXPECT_TRUE(host.read(0, &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_EQ(scanner->pending_in_bytes(), 0u);
    auto trace = scanner->trace();
    EXPECT_TRUE(trace.back().zero_length_packet);

    // 505 bytes: no zero-length packet.
    ASSERT_TRUE(host.command(kCodeRead, 4, {0, 0, 0x01, 0xF9}));
    host.status();
    host.read(505);
    EXPECT_EQ(scanner->pending_in_bytes(), 0u);
}

TEST_F(SimulatorTest, SenseDataAndLockOwner)
{
    scanner->set_paper(false);
    Host a, b;
    ASSERT_TRUE(a.command(kCodeScan, 0));
    Bytes header = a.status();
    EXPECT_EQ(header[2], STATUS_CHECK_CONDITION);
    EXPECT_EQ(header[3] & kFlagPaperPresent, 0);
    EXPECT_EQ(get_be32(&header[4]), 32u);
    Bytes sense = a.read(32);
    EXPECT_EQ(sense[kSenseKey], 0x02);
    EXPECT_EQ(sense[kSenseAdditionalCode], 0x3A);

    ASSERT_TRUE(a.command(kCodeLock, 0));
    EXPECT_EQ(a.status()[3] & kFlagStateMask, 1); // locked
    ASSERT_TRUE(b.command(kCodeOnline, 0));
    EXPECT_EQ(b.status()[2], STATUS_RESERVATION_CONFLICT);
    ASSERT_TRUE(b.command(kCodeInquiry, 0));
    Bytes inquiry = b.read(8 + 44);
    EXPECT_EQ(inquiry[2], STATUS_GOOD);
    EXPECT_EQ(std::string(inquiry.begin() + 16, inquiry.begin() + 24), "KORVALE ");
    ASSERT_TRUE(a.command(kCodeUnlock, 0));
    a.status();
    ASSERT_TRUE(b.command(kCodeOnline, 0));
    EXPECT_EQ(b.status()[2], STATUS_GOOD);
}

TEST_F(SimulatorTest, ActionPageModeChange)
{
    install("mode_change_polls = 2\n");
    Host host;
    Bytes page(16, 0);
    page[0] = IIT_PAGE_ACTION;
    page[1] = 14;
    page[2] = 1;
    page[9] = 0x22;
    ASSERT_TRUE(host.command(kCodeModeSelect, 16, page));
    host.status();
    for (int change : {1, 1, 0}) {
        ASSERT_TRUE(host.command(kCodeModeSense, 4, {IIT_PAGE_ACTION, 0, 0, 0}));
        Bytes answer = host.read(24);
        EXPECT_EQ(answer[8 + 2] & 0x0F, 1);
        EXPECT_EQ((answer[8 + 2] >> 4) & 3, change);
        EXPECT_EQ(answer[8 + 9], 0x22);
    }
    install("refuse_mode_change = 1\n");
    Host again;
    ASSERT_TRUE(again.command(kCodeModeSelect, 16, page));
    Bytes answer = again.read(40);
    EXPECT_EQ(answer[2], STATUS_CHECK_CONDITION);
    EXPECT_EQ((answer[8 + kSenseKey] << 24) | (answer[8 + kSenseAdditionalCode] << 16) | (answer[8 + kSenseQualifier] << 8),
              0x052C8000);
}

TEST_F(SimulatorTest, FaultScript)
{
    struct Case {
        const char* fault;
        bool write_ok;
        Bytes first_read; // what the first 8-byte read of the answer gives
        bool read_ok;
    } cases[] = {
        {"ONLINE busy", true, {0, kCodeOnline, STATUS_BUSY, 0x40, 0, 0, 0, 0}, true},
        {"ONLINE busy=9", true, {0, kCodeOnline, STATUS_BUSY_ALT, 0x40, 0, 0, 0, 0}, true},
        {"* conflict", true, {0, kCodeOnline, STATUS_RESERVATION_CONFLICT, 0x40, 0, 0, 0, 0}, true},
        {"0x42 check key=2 asc=4 ascq=0x90 length=18", true, {0, kCodeOnline, 2, 0x40, 0, 0, 0, 18}, true},
        {"ONLINE status=0x30", true, {0, kCodeOnline, 0x30, 0x40, 0, 0, 0, 0}, true},
        {"ONLINE client=1", true, {1, kCodeOnline, 0, 0x40, 0, 0, 0, 0}, true},
        {"ONLINE echo=0x55", true, {0, 0x55, 0, 0x40, 0, 0, 0, 0}, true},
        {"ONLINE flags=0x0D", true, {0, kCodeOnline, 0, 0x0D, 0, 0, 0, 0}, true},
        {"ONLINE empty=2", true, {}, true},
        {"ONLINE silent", true, {}, false},
        {"ONLINE read_error=23", true, {}, false},
        {"ONLINE write_error=31", false, {}, false},
        {"ONLINE over=4", true, {0, kCodeOnline, 0, 0x40, 0, 0, 0, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto fault = sim::Fault::parse(c.fault);
        ASSERT_TRUE(fault.has_value());
        install("");
        scanner->add_fault(*fault);
        Host host;
        EXPECT_EQ(host.command(kCodeOnline, 0), c.write_ok);
        if (!c.write_ok) {
            EXPECT_EQ(GetLastError(), 31u);
            continue;
        }
        bool ok = false;
        EXPECT_EQ(host.read(8, &ok), c.first_read);
        EXPECT_EQ(ok, c.read_ok);
        // The fault acted once: the next command is answered normally.
        while (scanner->pending_in_bytes()) host.read(512);
        ASSERT_TRUE(host.command(kCodeOnline, 0));
        EXPECT_EQ(host.status(), (Bytes{0, kCodeOnline, 0, 0x40, 0, 0, 0, 0}));
    }
    for (const char* bad : {"ONLINE", "NOPE busy", "ONLINE from=0 busy", "ONLINE short", "ONLINE whatever=1"})
        EXPECT_FALSE(sim::Fault::parse(bad).has_value()) << bad;
}

TEST_F(SimulatorTest, FaultWindowAndSilentReadTimesOut)
{
    install("fault = ONLINE from=2 count=2 busy\n");
    Host host;
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) {
        host.command(kCodeOnline, 0);
        statuses.push_back(host.status()[2]);
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, 8, 8, 0}));
    bool ok = true;
    host.read(8, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(clock.now_ms(), 10000u);
}

TEST_F(SimulatorTest, ConfigurationText)
{
    std::string error;
    auto ports = sim::parse_config("# two scanners\n[\\\\.\\Usbscan0]\npaper = 0\npaper_width = 2100\n"
                                   "[\\\\.\\Usbscan1]\ninterrupt_pipe = 0\nfault = READ count=0 silent\n",
                                   &error);
    ASSERT_TRUE(ports.has_value()) << error;
    ASSERT_EQ(ports->size(), 2u);
    EXPECT_FALSE((*ports)[0].settings.paper);
    EXPECT_EQ((*ports)[0].settings.paper_width, 2100u);
    EXPECT_EQ((*ports)[1].port, u"\\\\.\\Usbscan1");
    EXPECT_FALSE((*ports)[1].settings.interrupt_pipe);
    ASSERT_EQ((*ports)[1].settings.faults.size(), 1u);
    EXPECT_EQ((*ports)[1].settings.faults[0].count, 0u);

    EXPECT_FALSE(sim::parse_config("paper = 1\n", &error).has_value()); // outside a section
    EXPECT_FALSE(sim::parse_config("[x]\npaper = yes\n", &error).has_value());
    EXPECT_EQ(error, "line 2: paper = yes");

    usb::detach_all_devices();
    sim::install(*ports);
    Host second(u"\\\\.\\usbscan1");
    EXPECT_NE(second.handle, INVALID_HANDLE_VALUE);
}

TEST_F(SimulatorTest, ConfigurationFromTheEnvironment)
{
    usb::detach_all_devices();
    unsetenv("SCAN_SIM_CONFIG");
    auto made = sim::install_from_environment();
    ASSERT_EQ(made.size(), 1u);
    {
        Host host;
        EXPECT_NE(host.handle, INVALID_HANDLE_VALUE);
    }

    usb::detach_all_devices();
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("sim.conf"), std::string("[\\\\.\\Usbscan3]\npaper = 0\n"));
    setenv("SCAN_SIM_CONFIG", dir.path("sim.conf").c_str(), 1);
    made = sim::install_from_environment();
    unsetenv("SCAN_SIM_CONFIG");
    ASSERT_EQ(made.size(), 1u);
    Host host(u"\\\\.\\Usbscan3");
    ASSERT_TRUE(host.command(kCodeOnline, 0));
    EXPECT_EQ(host.status()[3] & kFlagPaperPresent, 0);
}

// The command count a test program reads from outside the process: made anew, one line, counting a
// command once it is whole, whatever its answer, past a change in the number of digits.
TEST_F(SimulatorTest, CommandCountFile)
{
    scan_test::TempDir dir;
    const std::string path = dir.path("count");
    auto count = [&] {
        const auto bytes = scan_test::read_file(path);
        return std::string(bytes.begin(), bytes.end());
    };
    scan_test::write_file(path, std::string("12345\n"));
    install("command_count_file = " + path + "\nfault = ONLINE from=3 count=1 silent\n");
    EXPECT_EQ(count(), "0\n");
    Host host;
    DeviceCommandHeader h = make_command_header(kCodeModeSense, 4);
    ASSERT_TRUE(host.write(Bytes(h.bytes, h.bytes + 8)));
    EXPECT_EQ(count(), "0\n"); // its data still to come
    ASSERT_TRUE(host.write({IIT_PAGE_UNIT, 0, 0, 0}));
    EXPECT_EQ(count(), "1\n");
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(host.command(kCodeOnline, 0)); // the third not answered
    EXPECT_EQ(count(), "10\n");
}

TEST_F(SimulatorTest, InterruptEvents)
{
    HANDLE h = CreateFileW(u"\\\\.\\Usbscan0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    std::uint8_t data[8] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, usb::IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, data, 8, &returned, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    scanner->raise_event({7, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(data[0], 7);
    CloseHandle(event);
    CloseHandle(h);
}

} // namespace

namespace {

// The indented blocks of a Markdown text, each without its indentation.
std::vector<std::string> indented_blocks(const std::string& markdown)
{
    std::vector<std::string> blocks;
    std::istringstream in(markdown);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("    ", 0) == 0) {
            current += line.substr(4) + "\n";
        } else if (!line.empty() && !current.empty()) {
            blocks.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) blocks.push_back(current);
    return blocks;
}

} // namespace

TEST_F(SimulatorTest, DocumentedConfigurationParses)
{
    std::ifstream file(SCAN_SOURCE_DIR "/docs/simulator.md");
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    auto blocks = indented_blocks(text.str());
    ASSERT_GE(blocks.size(), 2u);

    std::string error;
    auto ports = sim::parse_config(blocks[0], &error); // the full example, trailing comments included
    ASSERT_TRUE(ports.has_value()) << error;
    ASSERT_EQ(ports->size(), 1u);
    const sim::Settings& s = (*ports)[0].settings;
    EXPECT_EQ((*ports)[0].port, u"\\\\.\\Usbscan0");
    EXPECT_EQ(s.paper_width, 2970u);
    EXPECT_EQ(s.vendor, "KORVALE");
    EXPECT_EQ(s.product, "TESSIVAR AIO");
    EXPECT_EQ(s.jpeg_quality, 75);
    ASSERT_EQ(s.faults.size(), 1u);
    EXPECT_EQ(s.faults[0].from, 3u);

    auto faults = sim::parse_config("[x]\n" + blocks[1], &error); // the fault examples
    ASSERT_TRUE(faults.has_value()) << error;
    EXPECT_EQ((*faults)[0].settings.faults.size(), 5u);

    // A '#' inside a value is kept; one after a blank starts a comment.
    auto names = sim::parse_config("[x]  # first\nvendor = A#B # maker\n", &error);
    ASSERT_TRUE(names.has_value()) << error;
    EXPECT_EQ((*names)[0].port, u"x");
    EXPECT_EQ((*names)[0].settings.vendor, "A#B");
}
