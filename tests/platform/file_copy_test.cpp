#include "platform/files.h"
#include "platform/muldiv.h"
#include "platform/paths.h"
#include "support/oracle.h"
#include "support/small_tmpfs.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace platform;
using scan_test::read_file;
using scan_test::TempDir;
using scan_test::write_file;

namespace {

struct Progress {
    std::vector<std::pair<LARGE_INTEGER, LARGE_INTEGER>> calls; // (transferred, total)
    std::vector<DWORD> reasons;
    int cancel_after = -1;
};

DWORD record(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason, HANDLE,
             HANDLE, void* data)
{
    auto* p = static_cast<Progress*>(data);
    p->calls.emplace_back(done, total);
    p->reasons.push_back(reason);
    return int(p->calls.size()) == p->cancel_after ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

std::vector<unsigned char> pattern(std::size_t n)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
    return v;
}

TEST(FileCopy, CopiesWithProgressAndReplaces)
{
    TempDir dir;
    const auto data = pattern((3u << 20) + 5);
    write_file(dir.path("a"), data);
    write_file(dir.path("b"), std::string("old and longer than nothing"));
    Progress p;
    ASSERT_TRUE(CopyFileExA(dir.path("a").c_str(), dir.path("b").c_str(), record, &p, nullptr, 0));
    EXPECT_EQ(read_file(dir.path("b")), data);
    ASSERT_EQ(p.calls.size(), 5u);
    EXPECT_EQ(p.reasons.front(), CALLBACK_STREAM_SWITCH);
    EXPECT_EQ(p.calls.front().first, 0);
    EXPECT_EQ(p.calls.back().first, LARGE_INTEGER(data.size()));
    EXPECT_EQ(p.calls.back().second, LARGE_INTEGER(data.size()));

    // An empty file: one call with 0 of 0.
    write_file(dir.path("empty"), std::string());
    Progress e;
    ASSERT_TRUE(CopyFileExA(dir.path("empty").c_str(), dir.path("e2").c_str(), record, &e, nullptr, 0));
    EXPECT_EQ(e.calls.size(), 1u);
    EXPECT_TRUE(read_file(dir.path("e2")).empty());

    EXPECT_FALSE(CopyFileA(dir.path("a").c_str(), dir.path("b").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    ASSERT_TRUE(CopyFileA(dir.path("empty").c_str(), dir.path("b").c_str(), FALSE));
    EXPECT_TRUE(read_file(dir.path("b")).empty());
}

TEST(FileCopy, FailuresLeaveNoHalfCopy)
{
    TempDir dir;
    const auto data = pattern(2u << 20);
    write_file(dir.path("a"), data);

    Progress p;
    p.cancel_after = 2;
    EXPECT_FALSE(CopyFileExA(dir.path("a").c_str(), dir.path("b").c_str(), record, &p, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    struct stat st {};
    EXPECT_NE(::stat(dir.path("b").c_str(), &st), 0);

    // Onto itself: refused before the page is touched.
    EXPECT_FALSE(CopyFileA(dir.path("a").c_str(), dir.path("a").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(read_file(dir.path("a")), data);
    ASSERT_EQ(::symlink(dir.path("a").c_str(), dir.path("link").c_str()), 0);
    EXPECT_FALSE(CopyFileA(dir.path("link").c_str(), dir.path("a").c_str(), FALSE));
    EXPECT_EQ(read_file(dir.path("a")), data);

    EXPECT_FALSE(CopyFileA(dir.path("missing").c_str(), dir.path("c").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFileA(dir.path("a").c_str(), dir.path("no/c").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileCopy, FullDiskIsReportedAndCleanedUp)
{
    TempDir dir;
    write_file(dir.path("a"), pattern(256 * 1024));
    scan_test::SmallTmpfs disk(64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs";
    EXPECT_FALSE(CopyFileA(dir.path("a").c_str(), disk.path("b").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    struct stat st {};
    EXPECT_NE(::stat(disk.path("b").c_str(), &st), 0);
}

TEST(TempNames, PathFromTmpdirAndUniqueNames)
{
    TempDir dir;
    const char* saved = std::getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    char path[MAX_PATH];
    setenv("TMPDIR", dir.path().c_str(), 1);
    DWORD n = GetTempPathA(MAX_PATH, path);
    EXPECT_EQ(std::string(path), dir.path() + "/");
    EXPECT_EQ(n, dir.path().size() + 1);
    EXPECT_EQ(GetTempPathA(3, path), dir.path().size() + 2);
    unsetenv("TMPDIR");
    GetTempPathA(MAX_PATH, path);
    EXPECT_EQ(std::string(path), "/tmp/");
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);

    std::string d = dir.path() + "/";
    char a[MAX_PATH], b[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(d.c_str(), "", 0, a), 0u);
    ASSERT_NE(GetTempFileNameA(d.c_str(), nullptr, 0, b), 0u);
    EXPECT_NE(std::string(a), std::string(b));
    EXPECT_EQ(std::string(a).rfind(d, 0), 0u);
    struct stat st {};
    EXPECT_EQ(::stat(a, &st), 0); // created
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(GetTempFileNameA((dir.path() + "/gone/").c_str(), "", 0, a), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(MulDiv, RoundsAndRefuses)
{
    struct Case {
        INT a, b, c, want;
    } cases[] = {
        {50, 100, 200, 25},      {1, 100, 3, 33},         {2, 100, 3, 67},         {1, 1, 2, 1},
        {-1, 1, 2, -1},          {-3, 100, 200, -2},      {0, 100, 0, -1},         {5, 100, 0, -1},
        {INT_MAX, 2, 1, -1},     {INT_MAX, 2, 2, INT_MAX}, {INT_MIN, 1, 1, INT_MIN}, {INT_MIN, -1, 1, -1},
        {1000000, 1000000, 1000000, 1000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << " " << c.b << " " << c.c;
}

} // namespace
