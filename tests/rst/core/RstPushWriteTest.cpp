/*
 * Checks push writers, which are handed lines by their caller and pass them to a storage, through
 * a bit reversal and a buffer where these apply. A writer has to be initiated before its first
 * line, which RstPushWriteRaw::create() does itself, and end() flushes what is still held. A write
 * can therefore succeed although its bytes never reach the device, and several tests follow how
 * that late failure gets to the caller. The storage belongs to the test and has to outlive the
 * writer.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/BitReverse.h"
#include "core/ByteArrayStorage.h"
#include "core/FileStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstPushWriteRaw.h"
#include "core/StorageBuffer.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "support/oracle.h"


namespace {

using rsttest::gray_header;

// A push writer that buffers its output (as the coding writers do) and stores lines unchanged.
class BufferedWriter : public RstPushWrite {
public:
    BufferedWriter(OutputStorage* s, int row, int buffer, bool reverse)
        : RstPushWrite(gray_header(row, 1), s, reverse ? 1 : 0, buffer), row_(row)
    {
    }
    // All or nothing: a partly written row counts as 0.
    int write(const unsigned char* line) override { return output()->write(line, row_) == row_ ? row_ : 0; }

private:
    int row_;
};

} // namespace

TEST(RstPushWrite, InitiateStacksBufferAndBitReversal)
{
    scan_test::TempDir dir;
    {
        FileOutputStorage file(dir.path("a"));
        auto* w = new BufferedWriter(&file, 4, 8192, true);
        ASSERT_TRUE(w->ensure_initiated());
        // The second call must change nothing. A second bit reversal would cancel the first, and
        // 0x01 would reach the file as 0x01 instead of 0x80.
        ASSERT_TRUE(w->ensure_initiated());
        const unsigned char line[4] = {0x01, 0x80, 0x0F, 0xFF};
        EXPECT_EQ(w->write(line), 4);
        EXPECT_EQ(file.size(), 0); // still buffered
        w->end();
    }
    EXPECT_EQ(scan_test::read_file(dir.path("a")), (std::vector<unsigned char>{0x80, 0x01, 0xF0, 0xFF}));

    // Memory and byte-array storages are not buffered: each line is there at once. A Bufferable storage
    // buffers itself.
    const unsigned char line4[4] = {1, 2, 3, 4};
    MemoryOutputStorage mem;
    auto* m = new BufferedWriter(&mem, 4, 8192, false);
    ASSERT_TRUE(m->ensure_initiated());
    EXPECT_EQ(m->write(line4), 4);
    EXPECT_EQ(mem.size(), 4);
    m->end();
    unsigned char area[8] = {};
    ByteArrayOutputStorage arr(area, 8);
    auto* a = new BufferedWriter(&arr, 4, 8192, false);
    ASSERT_TRUE(a->ensure_initiated());
    EXPECT_EQ(a->write(line4), 4);
    EXPECT_EQ(arr.size(), 4);
    EXPECT_EQ(area[3], 4);
    a->end();
    MemoryOutputStorage under;
    OutputStorageBuffer own(&under, 16);
    auto* b = new BufferedWriter(&own, 4, 100, false);
    ASSERT_TRUE(b->ensure_initiated());
    // No further buffer is put on top; instead the storage's own buffer grows from 16 to the 100
    // bytes the writer asked for.
    EXPECT_EQ(b->output(), &own);
    EXPECT_EQ(own.buffer_size(), 100);
    b->write(line4);
    b->end(); // flushes the storage's own buffer too
    EXPECT_EQ(under.size(), 4);
}

// The last buffered bytes of a push writer reach a full device only at end: the failure is reported.
TEST(RstPushWrite, EndReportsFlushFailureOnFullDevice)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    FileOutputStorage full("/dev/full");
    auto* w = new BufferedWriter(&full, 100, 8192, false);
    ASSERT_TRUE(w->ensure_initiated());
    std::vector<unsigned char> line(100, 7);
    // 1000 bytes stay below the 8192 of the buffer, so each write succeeds and the device is first
    // touched by end().
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(w->write(line.data()), 100);
    EXPECT_THROW(w->end(), RstStatus);
    EXPECT_EQ(rst_last_code(), -11);
}

// A writer held in an RstEndPtr: reset() passes the end's failure on to its caller; leaving the holder's
// scope (a return or an unwinding exception) records it and lets nothing escape the destructor.
TEST(RstPushWrite, HolderEndsWithoutLettingTheFailureEscape)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    FileOutputStorage full("/dev/full");
    std::vector<unsigned char> line(100, 7);
    // Each writer made here still holds 100 unwritten bytes, so ending it is bound to fail.
    auto filled = [&] {
        auto* w = new BufferedWriter(&full, 100, 8192, false);
        EXPECT_TRUE(w->ensure_initiated());
        EXPECT_EQ(w->write(line.data()), 100);
        return w;
    };
    RstEndPtr<RstPushWrite> held(filled());
    EXPECT_THROW(held.reset(), RstStatus);
    // Clears the code left by the previous end, so that the -11 checked next can only come from
    // the scoped holder.
    RstStatusHolder::instance()->exchange_code(RST_OK);
    EXPECT_NO_THROW({ RstEndPtr<RstPushWrite> scoped(filled()); });
    EXPECT_EQ(rst_last_code(), -11);
    RstStatusHolder::instance()->exchange_code(RST_OK);
    // A second exception leaving a destructor during unwinding would terminate the program. The
    // one that arrives is the thrown RST_INVALID_ARGUMENT, while the failed end shows only in the
    // last code.
    EXPECT_THROW(
        {
            RstEndPtr<RstPushWrite> unwinding(filled());
            throw RstStatus{RST_INVALID_ARGUMENT};
        },
        RstStatus);
    EXPECT_EQ(rst_last_code(), -11);
}

// The same with a file size limit: a page file cut short is reported, not returned as success.
TEST(RstPushWrite, EndReportsFlushFailureAtFileSizeLimit)
{
    scan_test::TempDir dir;
    std::string path = dir.path("limited");
    // The limit applies to a whole process, so it is set in a child and the test runner keeps its
    // own.
    int child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process; when it is ignored, the write past the limit
        // fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{5000, 5000};
        setrlimit(RLIMIT_FSIZE, &lim);
        int code = 0;
        try {
            FileOutputStorage out(path);
            auto* w = new BufferedWriter(&out, 1000, 8192, false);
            w->ensure_initiated();
            std::vector<unsigned char> line(1000, 9);
            // 7000 bytes fit in the buffer, so the limit of 5000 is first met in end().
            for (int i = 0; i < 7; ++i)
                w->write(line.data());
            w->end();
        } catch (const RstStatus& s) {
            code = s.code;
        }
        // The exit status carries the result to the parent. _exit leaves out the exit handlers and
        // stream buffers the child inherited from the test runner.
        _exit(code == -11 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The part below the limit is written before the failure, so the file alone would look like a
    // shorter page.
    EXPECT_EQ(scan_test::read_file(path).size(), 5000u);
}

TEST(RstPushWriteRaw, WritesRowsAndRefusesBadArguments)
{
    MemoryOutputStorage mem;
    // The row length of 4 is independent of the width of 6: each write stores the first 4 bytes of
    // the line, 8 in all.
    RstPushWriteRaw* w = RstPushWriteRaw::create(&mem, gray_header(6, 2), 4, false);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->initiated());
    const unsigned char line[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(w->write(line), 4);
    EXPECT_EQ(w->write(line), 4);
    RstHeader h;
    w->header(h);
    EXPECT_EQ(h.width, 6);
    w->end();
    EXPECT_EQ(mem.size(), 8);

    RecordingStatus rec;
    RstHeader coded = gray_header(6, 2);
    coded.encode_type = RST_ENCODE_MMR;
    EXPECT_EQ(RstPushWriteRaw::create(&mem, coded, 4, false), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstPushWriteRaw::create()"));
    EXPECT_EQ(RstPushWriteRaw::create(&mem, gray_header(6, 2), 0, false), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstPushWriteRaw::create()"));
    EXPECT_EQ(RstPushWriteRaw::create(nullptr, gray_header(6, 2), 4, false), nullptr);

    unsigned char area[6];
    // Six bytes hold one row of 4 but not a second, which returns 0 and reports -11.
    ByteArrayOutputStorage small(area, 6);
    RstPushWriteRaw* s = RstPushWriteRaw::create(&small, gray_header(6, 2), 4, false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->write(line), 4);
    EXPECT_EQ(s->write(line), 0);
    EXPECT_TRUE(rec.has(-11, "RstPushWriteRaw::write()"));
    s->end();
}
