/*
 * Exercises the file-backed storages against real files, each made in a temporary directory of its
 * own test, plus /dev/full and a size-limited child process for writes that must fail. The reading
 * tests write a file first and then open it, while the writing tests compare the returned counts
 * and positions with the bytes found on disk. Movement calls report what was achieved, not what
 * was asked, so the expected values encode the clamping rules. Each check depends on the position
 * left by the one before it, so reordering calls changes the expected results.
 */
#include "core/FileStorage.h"

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/oracle.h"

using scan_test::read_file;
using scan_test::TempDir;
using scan_test::write_file;

namespace {

// The i / 251 term shifts later bytes so the data does not simply repeat every 256: with seed 0,
// bytes 0 and 256 would both be 0 from i * 7 alone, but byte 256 becomes 1.
std::vector<unsigned char> pattern(int n, int seed = 0)
{
    std::vector<unsigned char> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + seed + i / 251) & 0xff);
    return v;
}

} // namespace

TEST(FileInputStorage, MissingPathThrowsAndEmptyFileIsAtEof)
{
    TempDir dir;
    try {
        FileInputStorage in(dir.path("absent").c_str());
        FAIL() << "no exception";
    } catch (const FileBase::file_open_error& e) {
        EXPECT_STREQ(e.what(), "FileInputStorage::FileInputStorage()");
    }
    // Failure has two forms: the constructor with a path throws, while open() on a
    // default-constructed storage returns false and leaves it closed.
    FileInputStorage closed;
    EXPECT_TRUE(closed.closed());
    EXPECT_EQ(closed.get(), -1);
    EXPECT_FALSE(closed.open(dir.path("absent")));
    EXPECT_TRUE(closed.closed());

    write_file(dir.path("empty"), std::string());
    // An empty file is open, not closed; it is merely at its end from the start.
    FileInputStorage in(dir.path("empty"));
    EXPECT_FALSE(in.closed());
    EXPECT_EQ(in.name(), dir.path("empty"));
    EXPECT_EQ(in.size(), 0);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.get(), -1);
    unsigned char b[4];
    EXPECT_EQ(in.read(b, 4), 0);
}

TEST(FileInputStorage, PositioningClampsAsDocumented)
{
    TempDir dir;
    std::vector<unsigned char> data = pattern(100);
    write_file(dir.path("f"), data);
    FileInputStorage in(dir.path("f"));
    EXPECT_EQ(in.size(), 100);
    EXPECT_FALSE(in.unget());
    EXPECT_EQ(in.move(0), 0);
    EXPECT_EQ(in.seek(90), 90);
    // move() returns the signed distance covered: from 90 only 10 bytes remain before the end at
    // 100. seek() returns the resulting position instead.
    EXPECT_EQ(in.move(100), 10);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.seek(30), 30);
    EXPECT_EQ(in.move(-100), -30);
    EXPECT_EQ(in.seek(105), 100);
    EXPECT_EQ(in.seek_end(-4), -4);
    EXPECT_EQ(in.tell(), 96);
    EXPECT_EQ(in.get(), data[96]);
    EXPECT_TRUE(in.unget());
    EXPECT_EQ(in.get(), data[96]);
    // Unlike seek(), seek_end() on a file input accepts an offset past the end and returns it
    // unclamped; the reads that follow must then yield -1 and 0. Backwards it does clamp, so -500
    // below becomes -100.
    EXPECT_EQ(in.seek_end(3), 3);
    EXPECT_EQ(in.get(), -1);
    unsigned char b[4];
    EXPECT_EQ(in.read(b, 4), 0);
    EXPECT_EQ(in.seek_end(-500), -100);
    EXPECT_EQ(in.tell(), 0);
    EXPECT_EQ(in.skip(5), 5);
    EXPECT_EQ(in.get(), data[5]);
    EXPECT_TRUE(in.to_end());
    EXPECT_EQ(in.tell(), 100);
    EXPECT_TRUE(in.rewind());
    std::vector<unsigned char> all(200);
    EXPECT_EQ(in.read(all.data(), 200), 100);
    all.resize(100);
    EXPECT_EQ(all, data);
    // A file that grew while open: a position beyond the size seen before asks for the size again.
    std::vector<unsigned char> longer = pattern(120);
    // The first 100 bytes stay as they were, so only the growth differs for the storage that is
    // still open.
    std::copy(data.begin(), data.end(), longer.begin());
    write_file(dir.path("f"), longer);
    EXPECT_EQ(in.seek(-5), 0);
    EXPECT_EQ(in.seek(110), 110);
    EXPECT_EQ(in.get(), longer[110]);
    // The bound is now the new size, 120, not the 100 seen at opening.
    EXPECT_EQ(in.seek(130), 120);
    EXPECT_EQ(in.seek(40), 40);
    EXPECT_EQ(in.get(), data[40]);
}

TEST(FileInputStorage, FileBeyond32BitRangeIsRefused)
{
    TempDir dir;
    std::string p = dir.path("sparse");
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data. The cast comes before the addition because
    // INT_MAX + 10 would overflow an int.
    bool sized = ::ftruncate(fd, static_cast<off_t>(INT_MAX) + 10) == 0;
    ::close(fd);
    if (!sized)
        GTEST_SKIP() << "file system refuses a sparse file of that size";
    EXPECT_THROW(FileInputStorage in(p), FileBase::file_open_error);
}

TEST(FileOutputStorage, OpenEmptiesAndUnopenablePathThrows)
{
    TempDir dir;
    write_file(dir.path("f"), std::string("old contents"));
    {
        FileOutputStorage out(dir.path("f"));
        EXPECT_EQ(out.size(), 0);
    }
    EXPECT_TRUE(read_file(dir.path("f")).empty());
    try {
        FileOutputStorage out(dir.path("no/such/dir").c_str());
        FAIL() << "no exception";
    } catch (const FileBase::file_open_error& e) {
        EXPECT_STREQ(e.what(), "FileOutputStorage::FileOutputStorage()");
    }
    // New files get 0666 under the umask.
    mode_t old = ::umask(022);
    { FileOutputStorage out(dir.path("mode")); }
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(dir.path("mode").c_str(), &st), 0);
    // 0666 with the 022 bits removed is 0644; the 0777 mask drops the file type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileOutputStorage, SkipZeroFillsOnlyPastTheEnd)
{
    TempDir dir;
    std::string p = dir.path("f");
    FileOutputStorage out(p);
    std::vector<unsigned char> data = pattern(10, 1);
    ASSERT_EQ(out.write(data.data(), 10), 10);
    EXPECT_EQ(out.skip(5), 5); // at the end: five zeros
    EXPECT_EQ(out.size(), 15);
    EXPECT_EQ(out.skip(0), 0);
    EXPECT_EQ(out.skip(-2), 0);
    EXPECT_EQ(out.tell(), 15);
    // Inside the data: nothing is overwritten, not even the last skipped byte.
    EXPECT_EQ(out.seek(2), 2);
    EXPECT_EQ(out.skip(6), 6);
    EXPECT_EQ(out.tell(), 8);
    // Straddling the end: existing bytes kept, the rest zeros.
    EXPECT_EQ(out.seek(12), 12);
    EXPECT_EQ(out.skip(6), 6);
    EXPECT_EQ(out.size(), 18);
    // Ten pattern bytes and eight zeros: 10 to 14 come from the first skip, 15 to 17 from the
    // straddling one. The file is read while the output is still open, so the bytes must already
    // be visible to other readers.
    std::vector<unsigned char> expect = data;
    expect.resize(18, 0);
    EXPECT_EQ(read_file(p), expect);
    EXPECT_EQ(out.seek(100), 18);
    // Clamped to the end, so the offset is 0, whereas the file input returns a positive offset
    // unchanged.
    EXPECT_EQ(out.seek_end(8), 0);
    EXPECT_EQ(out.seek_end(-3), -3);
    EXPECT_EQ(out.tell(), 15);
    EXPECT_TRUE(out.unput());
    EXPECT_EQ(out.tell(), 14);
    // Only the low byte is stored and returned: 0x1AB gives 0xAB.
    EXPECT_EQ(out.put(0x1AB), 0xAB);
    EXPECT_TRUE(out.rewind());
    EXPECT_FALSE(out.unput());
}

TEST(FileOutputStorage, CreateInputStorageSeesWrittenBytes)
{
    TempDir dir;
    std::string p = dir.path("f");
    FileOutputStorage out(p);
    std::vector<unsigned char> data = pattern(50);
    out.write(data.data(), 50);
    std::unique_ptr<InputStorage> in(out.create_input_storage());
    ASSERT_TRUE(in && !in->closed());
    std::vector<unsigned char> got(50);
    EXPECT_EQ(in->read(got.data(), 50), 50);
    EXPECT_EQ(got, data);
    // The input is reached through its base type, so the cast checks that it also carries the path
    // it was opened from.
    auto* named = dynamic_cast<Namable*>(in.get());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->name(), p);

    ::unlink(p.c_str());
    // With the path gone, the call still returns an object, but a closed one, so callers must test
    // closed() as well as null.
    std::unique_ptr<InputStorage> gone(out.create_input_storage());
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->closed());
}

TEST(FileOutputStorage, WriteToFullDeviceFailsThroughResults)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    FileOutputStorage out("/dev/full");
    unsigned char b[100] = {};
    // The device refuses every write for lack of space. A put() that merely buffered its byte
    // would report success here.
    EXPECT_EQ(out.put(1), -1);
    EXPECT_EQ(out.write(b, 100), 0);
}

TEST(FileOutputStorage, FileSizeLimitFailsThroughResults)
{
    TempDir dir;
    std::string p = dir.path("limited");
    // The size limit and the ignored signal apply to a whole process, so a child takes them and
    // the test runner stays unaffected.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit codes name the first check that failed.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(10);
        FileOutputStorage out(p);
        std::vector<unsigned char> data(1500, 0x5A);
        // The write is cut at the limit: 1000 of 1500 bytes are accepted and counted.
        if (out.write(data.data(), 1500) != 1000)
            _exit(11);
        if (out.put(1) != -1)
            _exit(12);
        if (out.write(data.data(), 10) != 0)
            _exit(13);
        if (out.tell() != 1000)
            _exit(14);
        if (out.skip(10) != 9) // the zero at 1009 cannot be written
            _exit(15);
        // _exit skips destructors and exit handlers, so the child neither removes the temporary
        // directory the parent still needs nor flushes output buffers copied by fork.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child died by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The failed put, write and skip must not have lengthened the file.
    EXPECT_EQ(read_file(p).size(), 1000u);
}
