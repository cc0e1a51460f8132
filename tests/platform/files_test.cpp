#include "platform/files.h"

#include "platform/paths.h"
#include "platform/systime.h"
#include "platform/text.h"
#include "support/alloc_hooks.h"
#include "support/oracle.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

using scan_test::TempDir;

HANDLE open(const std::string& path, DWORD access, DWORD share, DWORD disposition)
{
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Files, CreateNewRefusesExistingFile)
{
    TempDir dir;
    std::string path = dir.path("a.log");
    HANDLE h = open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    CloseHandle(h);
    EXPECT_EQ(open(path, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    h = open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 3u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 3u);
    CloseHandle(h);

    EXPECT_EQ(open(dir.path("missing/x"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(open(dir.path("missing"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, SharingRules)
{
    TempDir dir;
    std::string path = dir.path("shared.log");
    struct Case {
        DWORD first_share;
        DWORD second_access;
        DWORD second_share;
        bool second_opens;
    } cases[] = {
        {FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {FILE_SHARE_READ, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, false}, // writer refused
        {FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false}, // first one writes
        {0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    };
    for (const Case& c : cases) {
        HANDLE first = open(path, GENERIC_READ | GENERIC_WRITE, c.first_share, OPEN_ALWAYS);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = open(path, c.second_access, c.second_share, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens) << c.first_share << " " << c.second_share;
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        else
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        CloseHandle(first);
        // Closing releases the file for everyone.
        HANDLE again = open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

TEST(Files, SharingHoldsAcrossProcesses)
{
    TempDir dir;
    std::string path = dir.path("cross.log");
    HANDLE first = open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    pid_t child = fork();
    if (child == 0) {
        HANDLE h = open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
        _exit(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CloseHandle(first);
}

TEST(Files, DeleteAndMove)
{
    TempDir dir;
    std::string a = dir.path("a"), b = dir.path("b");
    CloseHandle(open(a, GENERIC_WRITE, 0, CREATE_NEW));
    CloseHandle(open(b, GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(DeleteFileA(b.c_str()));
    EXPECT_FALSE(DeleteFileA(b.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(MoveFileW(platform::utf8_to_utf16(a).c_str(), platform::utf8_to_utf16(b).c_str()));
    EXPECT_EQ(open(a, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
}

TEST(Files, MoveKeepsDeleteSharingAndMovesDirectories)
{
    TempDir dir;
    std::string a = dir.path("a"), b = dir.path("b"), c = dir.path("c");
    HANDLE held = open(a, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(held);
    held = open(a, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(MoveFileA(a.c_str(), b.c_str()));
    CloseHandle(held);

    // Directories cannot be hard-linked: they are renamed, still never over an existing target.
    std::string d = dir.path("d"), e = dir.path("e");
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    EXPECT_FALSE(MoveFileA(d.c_str(), b.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileA(d.c_str(), e.c_str()));
    struct stat st {};
    EXPECT_EQ(::stat(e.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(MoveFileA(c.c_str(), dir.path("f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The platform's removal of a file allocates nothing: it removes a file of a long path, in the narrow and
// the wide form, while no allocation succeeds.
TEST(Files, AreRemovedWithoutMemory)
{
    TempDir dir;
    const std::string narrow = dir.path("a-temporary-file-of-a-long-name.tmp");
    const std::string wide = dir.path("another-temporary-file-\u00e9.tmp");
    const std::u16string wide16 = utf8_to_utf16(wide);
    scan_test::write_file(narrow, "x");
    scan_test::write_file(wide, "x");
    BOOL removed_narrow = FALSE, removed_wide = FALSE;
    alloc_hooks::fail_from(0, true);
    try {
        removed_narrow = DeleteFileA(narrow.c_str());
        removed_wide = DeleteFileW(wide16.c_str());
    } catch (...) {
    }
    alloc_hooks::stop_failing();
    EXPECT_TRUE(removed_narrow);
    EXPECT_TRUE(removed_wide);
    EXPECT_NE(::access(narrow.c_str(), F_OK), 0);
    EXPECT_NE(::access(wide.c_str(), F_OK), 0);
}

TEST(Paths, DriveMappingAndCombine)
{
    setenv("SCAN_DRIVE_D", "/srv/d", 1);
    EXPECT_EQ(map_path("d:\\logs\\x.log"), "/srv/d/logs/x.log");
    unsetenv("SCAN_DRIVE_C");
    EXPECT_EQ(map_path("c:\\"), "/var/tmp/");
    EXPECT_EQ(map_path("C:\\WGTRACE.log"), "/var/tmp/WGTRACE.log");
    EXPECT_EQ(map_path("/plain/path"), "/plain/path");
    unsetenv("SCAN_DRIVE_D");

    std::string out;
    ASSERT_TRUE(path_combine("c:\\", "WGTRACE.log", out));
    EXPECT_EQ(out, "c:\\WGTRACE.log");
    ASSERT_TRUE(path_combine("/tmp/logs", "WGTRACE.log", out));
    EXPECT_EQ(out, "/tmp/logs\\WGTRACE.log");
    EXPECT_EQ(map_path(out), "/tmp/logs/WGTRACE.log");
    EXPECT_FALSE(path_combine(std::string(250, 'a'), "WGTRACE.log", out));
    std::u16string wide;
    ASSERT_TRUE(path_combine(u"c:\\dir\\", u"scangate.bak", wide));
    EXPECT_EQ(wide, u"c:\\dir\\scangate.bak");
}

// The forms that map into a caller's buffer give what the string forms give, terminated, and refuse a
// buffer one byte short, leaving it empty.
TEST(Paths, MappingIntoABuffer)
{
    setenv("SCAN_DRIVE_D", "/srv\\d", 1);
    for (const char* path : {"d:\\logs\\x.log", "d:x.log", "c:\\", "/plain/path", "relative\\name", ""}) {
        SCOPED_TRACE(path);
        const std::string want = map_path(path);
        char out[64];
        std::memset(out, 'z', sizeof out);
        ASSERT_TRUE(map_path(path, out, want.size() + 1));
        EXPECT_EQ(std::string(out), want);
        std::memset(out, 'z', sizeof out);
        EXPECT_FALSE(map_path(path, out, want.size()));
        if (!want.empty()) {
            EXPECT_EQ(out[0], 0);
        }
    }
    unsetenv("SCAN_DRIVE_D");
    for (std::u16string wide : {std::u16string(u"c:\\d\u00e9j\u00e0\u4e2d.tmp"), std::u16string(u"\xd800x"),
                                std::u16string(u"\U0001F600")}) {
        const std::string want = utf16_to_utf8(wide);
        char out[64];
        ASSERT_TRUE(utf16_to_utf8(wide, out, want.size() + 1));
        EXPECT_EQ(std::string(out), want);
        EXPECT_FALSE(utf16_to_utf8(wide, out, want.size()));
        EXPECT_EQ(out[0], 0);
    }
}

TEST(SystemTime, LocalTimeAndIds)
{
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_GE(t.wMonth, 1);
    EXPECT_LE(t.wMonth, 12);
    EXPECT_LE(t.wMilliseconds, 999);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_NE(GetCurrentThreadId(), 0u);
}

} // namespace
