/*
 * Checks the debug log from outside: a test puts settings into the registry, lets a DebugLog read
 * them in init, prints, and then examines the resulting file's bytes, size or absence. The
 * DebugLogTest fixture supplies a temporary directory and a registry with logging already switched
 * on and pointed there, so a test changes only the value it is about, and does so before init.
 * Written text comes back through read_bytes and decode. The last test compares formatter results
 * as strings and needs neither registry nor files.
 */
#include "DebugLog.h"
#include "WideFormat.h"

#include "platform/registry.h"
#include "platform/files.h"
#include "support/oracle.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

using scan_test::TempDir;

constexpr const char* kKey = "Software\\Korvale\\Tessivar";

// A file that cannot be opened gives an empty string, just like an empty file, so the tests pair a
// check for missing text with one for text that must be present. Binary mode keeps the \r\n pairs
// as written.
std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Decodes UTF-16LE into UTF-8 (the tests only use ASCII).
std::string decode(const std::string& bytes)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        EXPECT_EQ(bytes[i + 1], 0) << "not ASCII UTF-16LE at " << i;
        out.push_back(bytes[i]);
    }
    return out;
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry outlives the fixture object, so values left by an earlier test are removed
        // before the defaults are set.
        registry::clear();
        registry::set_dword(HKEY_LOCAL_MACHINE, kKey, "DebugLogSwitch", 1);
        registry::set_string(HKEY_LOCAL_MACHINE, kKey, "DebugLogPath", dir.path());
    }
    void TearDown() override { registry::clear(); }

    std::string log_file(const char* name = "WGTRACE.log") const { return dir.path(name); }

    // A message that makes a line of exactly `chars` characters (the prefix has 41).
    static std::u16string message_for_line(std::size_t chars) { return std::u16string(chars - 43, u'x') + u"\r\n"; }

    TempDir dir;
};

TEST_F(DebugLogTest, OffByDefaultWritesNothing)
{
    registry::delete_value(HKEY_LOCAL_MACHINE, kKey, "DebugLogSwitch");
    DebugLog log;
    log.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    log.print(u"CScanAPI::DeviceOnline\r\n");
    EXPECT_FALSE(std::filesystem::exists(log_file()));

    registry::set_dword(HKEY_LOCAL_MACHINE, kKey, "DebugLogSwitch", 0);
    log.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    log.print(u"CScanAPI::DeviceOnline\r\n");
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(DebugLogTest, LineFormatIsUtf16WithoutTerminatorsOrMark)
{
    DebugLog log;
    log.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    log.print(u"CScanAPI::deviceCommandSend Status code[%d]\r\n", 2);
    // There is no line end here, and print adds none itself, so the next prefix must follow
    // directly on the same line.
    log.print(u"Check Condition: ");
    // The argument holds % sequences of its own; they must come out unchanged, since only the
    // format string is interpreted.
    log.print(u"path %s\n", u"c:\\100%d%s");
    log.term();
    std::string bytes = read_bytes(log_file());
    ASSERT_FALSE(bytes.empty());
    // Without the cast, a signed char holding 0xFF would compare as -1 and never equal 0xFF, so
    // the check could not fail.
    EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xFF); // no byte-order mark
    std::string text = decode(bytes);
    std::string pid = std::to_string(getpid());
    pid = std::string(10 - pid.size(), '0') + pid;
    // D stands for any digit where the value is not known beforehand. This works only while the
    // messages themselves contain no capital D. The parts add up to 19 + 11 + 11 = 41 characters.
    std::string prefix = "DD/DD DD:DD:DD.DDD," + pid + ",DDDDDDDDDD,";
    std::string expected = prefix + "CScanAPI::deviceCommandSend Status code[2]\r\n" + prefix + "Check Condition: " +
                           prefix + "path c:\\100%d%s\n";
    ASSERT_EQ(text.size(), expected.size()) << text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (expected[i] == 'D')
            EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << i << " in " << text;
        else
            EXPECT_EQ(text[i], expected[i]) << i << " in " << text;
    }
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(DebugLogTest, LongMessagesAreCutToTheBuffer)
{
    // The kept count leaves out the prefix: the file holds 41 + 263 = 304 characters for one
    // configuration and 41 + 779 = 820 for the other.
    struct Case {
        const DebugLogConfig* config;
        const char* name;
        std::size_t kept;
    } cases[] = {{&kDriverLogConfig, "WGTRACE.log", 263}, {&kAccessLibLogConfig, "scangate.log", 779}};
    for (const Case& c : cases) {
        DebugLog log;
        log.init(*c.config, c.name, "x.bak");
        std::u16string message(2000, u'm');
        log.print(u"%s", message.c_str());
        log.term();
        std::string text = decode(read_bytes(log_file(c.name)));
        EXPECT_EQ(text.size(), 41 + c.kept) << c.name;
        EXPECT_EQ(text.back(), 'm');
    }
}

TEST_F(DebugLogTest, RotatesIntoOneBackupGeneration)
{
    registry::set_dword(HKEY_LOCAL_MACHINE, kKey, "DebugLogMaxSize", 1000);
    {
        std::ofstream old(dir.path("WGTRACE.bak"));
        old << "older backup";
    }
    DebugLog log;
    log.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    // 107 x characters, \r\n and the 41-character prefix make 150 characters of two bytes each.
    std::u16string message = message_for_line(150); // 300 bytes a line
    for (int i = 0; i < 3; ++i) log.print(u"%s", message.c_str());
    // The log is still open here, so the sizes match only if a print's bytes have reached the file
    // when it returns.
    EXPECT_EQ(std::filesystem::file_size(log_file()), 900u);
    EXPECT_EQ(read_bytes(dir.path("WGTRACE.bak")), "older backup");
    // 900 + 300 = 1200 exceeds 1000, so the full file becomes the backup, replacing the older one,
    // and this line starts a new file.
    log.print(u"%s", message.c_str());
    EXPECT_EQ(std::filesystem::file_size(dir.path("WGTRACE.bak")), 900u);
    EXPECT_EQ(std::filesystem::file_size(log_file()), 300u);
    log.term();

    // A new process (a new log state) counts the size from the file: three more lines fit.
    DebugLog next;
    // The 300 bytes already in the file count, so the first two lines take it to 600 and 900.
    next.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    next.print(u"%s", message.c_str());
    next.print(u"%s", message.c_str());
    next.print(u"%s", message.c_str());
    EXPECT_EQ(std::filesystem::file_size(log_file()), 300u); // 900 + 300 > 1000: rotated on the third
    EXPECT_EQ(std::filesystem::file_size(dir.path("WGTRACE.bak")), 900u);
}

TEST_F(DebugLogTest, ExactlyTheLimitFitsAndZeroMeansNoLimit)
{
    // Two lines of 300 bytes reach 600 exactly; rotation needs the sum to be greater than the
    // limit.
    registry::set_dword(HKEY_LOCAL_MACHINE, kKey, "DebugLogMaxSize", 600);
    DebugLog log;
    log.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    std::u16string message = message_for_line(150);
    log.print(u"%s", message.c_str());
    log.print(u"%s", message.c_str());
    EXPECT_EQ(std::filesystem::file_size(log_file()), 600u);
    EXPECT_FALSE(std::filesystem::exists(dir.path("WGTRACE.bak")));

    registry::set_dword(HKEY_LOCAL_MACHINE, kKey, "DebugLogMaxSize", 0);
    DebugLog unlimited;
    unlimited.init(kDriverLogConfig, "other.log", "other.bak");
    for (int i = 0; i < 20; ++i) unlimited.print(u"%s", message.c_str());
    EXPECT_EQ(std::filesystem::file_size(dir.path("other.log")), 6000u);
    EXPECT_FALSE(std::filesystem::exists(dir.path("other.bak")));
}

TEST_F(DebugLogTest, RegistryValuesAndDefaults)
{
    struct Case {
        const char* what;
        void (*set)(const std::string& dir);
        std::string expected_log;
    } cases[] = {
        {"path as number", [](const std::string&) { registry::set_dword(HKEY_LOCAL_MACHINE, kKey, "DebugLogPath", 5); },
         "c:\\WGTRACE.log"},
        {"path of 260 characters",
         [](const std::string&) {
             registry::set_string(HKEY_LOCAL_MACHINE, kKey, "DebugLogPath", std::string(260, 'p'));
         },
         "c:\\WGTRACE.log"},
        {"path of 259 characters",
         [](const std::string&) {
             // 259 characters are accepted where 260 fall back to c:\, but adding \WGTRACE.log
             // makes 271, and log_path comes back empty.
             registry::set_string(HKEY_LOCAL_MACHINE, kKey, "DebugLogPath", std::string(259, 'p'));
         },
         ""}, // fits the value but not the combined path
        {"path", [](const std::string& d) { registry::set_string(HKEY_LOCAL_MACHINE, kKey, "DebugLogPath", d); },
         "<dir>\\WGTRACE.log"},
    };
    for (const Case& c : cases) {
        c.set(dir.path());
        DebugLog log;
        log.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
        std::string expected = c.expected_log == "<dir>\\WGTRACE.log" ? dir.path() + "\\WGTRACE.log" : c.expected_log;
        EXPECT_EQ(log.log_path(), expected) << c.what;
    }

    // Numbers: any value of at most 4 bytes counts; a larger one leaves the default.
    registry::set_binary(HKEY_LOCAL_MACHINE, kKey, "DebugLogMaxSize", {0x10, 0x27});
    registry::set_binary(HKEY_LOCAL_MACHINE, kKey, "DebugLogFileFlag", {1, 2, 3, 4, 5});
    DebugLog log;
    log.init(kAccessLibLogConfig, "scangate.log", "scangate.bak");
    // The bytes 10 27 are read in little-endian order as 0x2710, which is 10000.
    EXPECT_EQ(log.max_size(), 10000u);
    EXPECT_EQ(log.file_flags(), 0x08000000u);
}

TEST_F(DebugLogTest, SharingOfTheTwoConfigurations)
{
    // The driver's log is shared for writing: two log states append to one file.
    DebugLog a, b;
    a.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    b.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    a.print(u"first\r\n");
    b.print(u"second\r\n");
    std::string text = decode(read_bytes(log_file()));
    EXPECT_NE(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("second"), std::string::npos);

    // The access library's log is shared for reading only: the second holder's lines are dropped.
    DebugLog c, d;
    c.init(kAccessLibLogConfig, "scangate.log", "scangate.bak");
    d.init(kAccessLibLogConfig, "scangate.log", "scangate.bak");
    // c prints first, so it is the one holding the file when d tries to write.
    c.print(u"kept\r\n");
    d.print(u"dropped\r\n");
    c.term();
    text = decode(read_bytes(log_file("scangate.log")));
    EXPECT_NE(text.find("kept"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(DebugLogTest, LinesOfThreadsDoNotInterleave)
{
    DebugLog log;
    log.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    std::vector<std::thread> threads;
    // The threads share one log object by reference, so they are joined before term; t is copied
    // because the loop changes it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 100; ++i) log.print(u"thread %d line %03d %s\r\n", t, i, u"----------------");
        });
    for (auto& thread : threads) thread.join();
    log.term();
    std::string text = decode(read_bytes(log_file()));
    std::size_t lines = 0, at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(at, end - at);
        // The message has 18 characters before the dashes and 16 dashes, 34 together, so the
        // dashes start at 41 + 18 = 59. A line broken into by another thread would differ in
        // length or content.
        ASSERT_EQ(line.size(), 41u + 34u) << line;
        EXPECT_EQ(line.substr(41, 7), "thread ");
        EXPECT_EQ(line.substr(59), "----------------");
        ++lines;
        at = end + 2;
    }
    EXPECT_EQ(lines, 400u);
}

TEST_F(DebugLogTest, MissingDirectoryMeansNoLog)
{
    // The directory must not be created on demand, and print has to return quietly without a file.
    registry::set_string(HKEY_LOCAL_MACHINE, kKey, "DebugLogPath", dir.path("absent"));
    DebugLog log;
    log.init(kDriverLogConfig, "WGTRACE.log", "WGTRACE.bak");
    log.print(u"line\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("absent")));
}

TEST_F(DebugLogTest, LibraryEntryPoints)
{
    // These functions take no log object, so the state set up here is kept inside the library
    // between calls. After DebugLogTerm a print is dropped rather than opening the file again.
    DebugLogInit("WGTRACE.log", "WGTRACE.bak");
    DebugLogPrint(u"AIO DllMain DLL_PROCESS_ATTACH Called.\r\n");
    DebugLogTerm();
    DebugLogPrint(u"after term\r\n");
    std::string text = decode(read_bytes(log_file()));
    EXPECT_NE(text.find(",AIO DllMain DLL_PROCESS_ATTACH Called.\r\n"), std::string::npos);
    EXPECT_EQ(text.find("after term"), std::string::npos);
}

TEST(WideFormat, Conversions)
{
    // The first argument is the largest number of characters the result may have. %0*d takes its
    // width from the arguments, so 3 and 4 give 004, and %S takes a narrow string where %s takes a
    // UTF-16 one.
    EXPECT_EQ(format_wide_n(100, u"%02d/%03d|%010ld|%X|%08X|%0*d|%-4d|%S", 5, 7, 123L, 0xABu, 0x2049000u, 3, 4, 9,
                            "ab"),
              u"05/007|0000000123|AB|02049000|004|9   |ab");
    EXPECT_EQ(format_wide_n(100, u"[0x%02X] %s %%", 0x2u, u"w"), u"[0x02] w %");
    EXPECT_EQ(format_wide_n(5, u"%s", u"abcdefgh"), u"abcde");
    EXPECT_EQ(format_wide_n(100, u"%d", -12), u"-12");
    EXPECT_EQ(format_wide_n(100, u"sense[0x%8X]", 0x2049000u), u"sense[0x 2049000]");
}

} // namespace
