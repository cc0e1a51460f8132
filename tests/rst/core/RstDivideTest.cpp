/*
 * Checks that several readers can each take all lines of one input through an RstDivide, whatever
 * its buffering policy. A test wraps a VectorReader in a divide, creates readers from it and
 * compares their lines with gray_line(), while the input's reads, resets and deleted flag show
 * what the policy cost and when the input was let go. The divide takes the input over when its
 * create succeeds; after a refused create the caller still has to end it. Readers are ended one by
 * one, and the input lives at most until the last of them is gone.
 */
#include "core/RstDivide.h"

#include <gtest/gtest.h>

#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

using rsttest::read_line;
using rsttest::VectorReader;

namespace {

std::vector<unsigned char> gray_line(int width, int y)
{
    std::vector<unsigned char> l(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        l[static_cast<std::size_t>(x)] = static_cast<unsigned char>(y * 16 + x);
    return l;
}

// create() returns an RstRoot because it can hand back the input itself, as it does for an unknown
// policy; the cast turns that case into null.
RstDivide* make(VectorReader* in, int policy, int n)
{
    return dynamic_cast<RstDivide*>(RstDivide::create(in, policy, n));
}

} // namespace

TEST(RstDivide, OneBufferReadsInputOncePerLineForReadersInStep)
{
    VectorReader* in = VectorReader::gray(4, 6);
    RstDivide* d = make(in, RstDivide::POLICY_ONE_BUFFER, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(dynamic_cast<RstDivideOneBuffer*>(d), nullptr);
    RstRead* a = d->create_reader();
    RstRead* b = d->create_reader();
    for (int y = 0; y < 6; ++y) {
        EXPECT_EQ(read_line(a), gray_line(4, y));
        EXPECT_EQ(read_line(b), gray_line(4, y));
    }
    // Twelve lines were handed out for six reads: the first reader of each pair fetches the line
    // and the second gets the held copy.
    EXPECT_EQ(in->reads, 6);
    EXPECT_EQ(in->resets, 0);
    EXPECT_TRUE(read_line(a).empty());
    bool deleted = false;
    in->deleted = &deleted;
    d->end(); // the creator's hold: the readers keep the divide
    a->end();
    EXPECT_FALSE(deleted);
    b->end();
    EXPECT_TRUE(deleted);
}

TEST(RstDivide, NoBufferResetsInputForAReaderBehind)
{
    VectorReader* in = VectorReader::gray(3, 12);
    RstDivide* d = make(in, RstDivide::POLICY_NO_BUFFER, 8);
    ASSERT_NE(dynamic_cast<RstDivideNoBuffer*>(d), nullptr);
    RstRead* a = d->create_reader();
    RstRead* b = d->create_reader();
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(read_line(a), gray_line(3, y));
    EXPECT_EQ(in->resets, 0);
    EXPECT_EQ(read_line(b), gray_line(3, 0));
    EXPECT_EQ(in->resets, 1);
    // A continues where it stopped: the input is reset again and skipped forward.
    EXPECT_EQ(read_line(a), gray_line(3, 10));
    a->end();
    b->end();
}

TEST(RstDivide, NBufferServesRecentLinesFromItsList)
{
    VectorReader* in = VectorReader::gray(2, 20);
    RstDivide* d = make(in, RstDivide::POLICY_N_BUFFER, 8);
    ASSERT_NE(dynamic_cast<RstDivideNBuffer*>(d), nullptr);
    RstRead* a = d->create_reader();
    RstRead* b = d->create_reader();
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(read_line(a), gray_line(2, y));
    // B is 12 lines behind: line 0 is no longer held, so the input is reset.
    EXPECT_EQ(read_line(b), gray_line(2, 0));
    EXPECT_EQ(in->resets, 1);
    a->end();
    b->end();

    VectorReader* in2 = VectorReader::gray(2, 20);
    RstDivide* d2 = make(in2, RstDivide::POLICY_N_BUFFER, 8);
    RstRead* c = d2->create_reader();
    RstRead* e = d2->create_reader();
    for (int y = 0; y < 12; ++y)
        read_line(c);
    // Noted before the second reader starts, to show that its eight lines come from the list and
    // add no read.
    int reads = in2->reads;
    EXPECT_EQ(e->skip(4), 4); // line 4 is the oldest of the last 8 taken
    for (int y = 4; y < 12; ++y)
        EXPECT_EQ(read_line(e), gray_line(2, y));
    EXPECT_EQ(in2->reads, reads);
    EXPECT_EQ(in2->resets, 0);
    c->end();
    e->end();
}

// Readers that drift apart in every pattern still each get every line, whatever the policy.
TEST(RstDivide, ReadersDriftingApartGetEveryLine)
{
    struct Case {
        int policy;
        int n;
    };
    // Only policy 2 is tried with different n, once with a list much shorter than a burst of
    // reader 0 can outrun and once with a longer one.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 3}, {2, 8}, {3, 0}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy * 100 + c.n);
        VectorReader* in = VectorReader::gray(5, 30);
        RstDivide* d = make(in, c.policy, c.n);
        ASSERT_NE(d, nullptr);
        RstRead* r[3] = {d->create_reader(), d->create_reader(), d->create_reader()};
        int next[3] = {0, 0, 0};
        // Reader 0 runs ahead by bursts, reader 1 trails, reader 2 skips and resets midway.
        unsigned step = 0;
        bool reset_done = false;
        while (next[0] < 30 || next[1] < 30 || next[2] < 30) {
            ++step;
            // Every seventh step goes to reader 0, other multiples of 3 to reader 1 and the rest
            // to reader 2: steps 1 to 7 give 2, 2, 1, 2, 2, 1, 0.
            int k = static_cast<int>(step % 7 == 0 ? 0 : step % 3 == 0 ? 1 : 2);
            if (k == 0 && next[0] < 30) {
                for (int i = 0; i < 5 && next[0] < 30; ++i)
                    ASSERT_EQ(read_line(r[0]), gray_line(5, next[0]++));
                continue;
            }
            if (k == 2 && next[2] == 15 && !reset_done) {
                r[2]->reset();
                next[2] = 0;
                reset_done = true;
            }
            // The chosen reader and the one after it take a line each, so a 2 moves readers 2 and
            // 0, and a 1 moves readers 1 and 2. Once reader 0 is finished, a 0 comes here too and
            // moves reader 1 on.
            for (int j : {k, (k + 1) % 3}) {
                if (next[j] < 30) {
                    // ASSERT_EQ evaluates its arguments once, so the increment inside it counts
                    // one line.
                    ASSERT_EQ(read_line(r[j]), gray_line(5, next[j]++));
                }
            }
        }
        for (RstRead* x : r)
            EXPECT_TRUE(read_line(x).empty());
        for (RstRead* x : r)
            x->end();
    }
}

TEST(RstDivide, CreateChoosesPolicyAndRefusesNull)
{
    VectorReader* in = VectorReader::gray(2, 2);
    // For policy 2 the value of n decides the class: 0 gives no buffer and 1 gives the one-line
    // buffer.
    RstRoot* d = RstDivide::create(in, 2, 0);
    EXPECT_NE(dynamic_cast<RstDivideNoBuffer*>(d), nullptr);
    d->end();
    in = VectorReader::gray(2, 2);
    d = RstDivide::create(in, 2, 1);
    EXPECT_NE(dynamic_cast<RstDivideOneBuffer*>(d), nullptr);
    d->end();
    in = VectorReader::gray(2, 2);
    // An unknown policy returns the input undivided, so it is the input that has to be ended.
    EXPECT_EQ(RstDivide::create(in, 7, 0), in);
    in->end();

    RecordingStatus rec;
    EXPECT_EQ(RstDivide::create(nullptr, 0, 0), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstDivide::create()"));
    EXPECT_EQ(RstDivideNBuffer::create(nullptr, 3), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstDivideNBuffer::create()"));
    EXPECT_EQ(RstDivideReader::create(nullptr), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstDivideReader::create()"));

    // A line of this header would take 2147483647 * 6 = 12884901882 bytes, more than an int can
    // hold. Each policy refuses it and leaves the input with the test, so one input serves all
    // five.
    auto* huge = new VectorReader(rsttest::raster_header(0x7FFFFFFF, 1, 16, 3, nullptr), {});
    for (int policy = 0; policy <= 4; ++policy)
        EXPECT_EQ(RstDivide::create(huge, policy, 3), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstDivideFullBuffer::create()"));
    EXPECT_TRUE(rec.has(-2, "RstDividePageBuffer::create()"));
    huge->end();

    // The page buffer takes raw lines only; coded input is refused with -3.
    auto* coded = new VectorReader(rsttest::raster_header(8, 1, 1, 1, nullptr, RST_ENCODE_MH), {{1, 2, 3}});
    EXPECT_EQ(RstDividePageBuffer::create(coded), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstDividePageBuffer::create()"));
    // The failed create left the input alive and idle.
    bool deleted = false;
    coded->deleted = &deleted;
    coded->end();
    EXPECT_TRUE(deleted);
}

TEST(RstDivide, FullBufferEndsRawInputOnceComplete)
{
    VectorReader* in = VectorReader::gray(3, 5);
    bool deleted = false;
    in->deleted = &deleted;
    auto* d = dynamic_cast<RstDivideFullBuffer*>(make(in, RstDivide::POLICY_FULL_BUFFER, 0));
    ASSERT_NE(d, nullptr);
    RstRead* a = d->create_reader();
    RstRead* b = d->create_reader();
    for (int y = 0; y < 4; ++y)
        read_line(a);
    EXPECT_FALSE(deleted);
    // Handing out the fifth and last line is enough to end the input; no further read that finds
    // the end is needed.
    EXPECT_EQ(read_line(a), gray_line(3, 4));
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(d->input_live());
    // The input is gone by now, so the header has to come from what the divide kept.
    RstHeader h(*b);
    EXPECT_EQ(h.height, 5);
    EXPECT_EQ(b->skip(2), 2);
    EXPECT_EQ(read_line(b), gray_line(3, 2));
    EXPECT_EQ(b->skip(100), 2);
    EXPECT_TRUE(read_line(b).empty());
    a->end();
    b->end();
}

TEST(RstDivide, PageBufferReadsWholePageAtCreation)
{
    VectorReader* in = VectorReader::gray(4, 3);
    bool deleted = false;
    in->deleted = &deleted;
    RstDivide* d = make(in, RstDivide::POLICY_PAGE_BUFFER, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(deleted); // ended as soon as the page was held
    RstRead* a = d->create_reader();
    RstHeader h(*a);
    EXPECT_EQ(h.width, 4);
    EXPECT_EQ(a->skip(1), 1);
    EXPECT_EQ(read_line(a), gray_line(4, 1));
    EXPECT_EQ(a->skip(5), 1);
    EXPECT_TRUE(read_line(a).empty());
    // The rewind happens in the held page, since there is no input left to reset.
    a->reset();
    EXPECT_EQ(read_line(a), gray_line(4, 0));
    a->end();
}

// A page that does not arrive whole fails the create with a report: the input's own error when it
// reported one, otherwise -3 from the page buffer. The header's height alone never sizes the memory: a
// page of INT_MAX one-byte lines that ends after three fails without asking for gigabytes. The input stays
// alive for its holder.
TEST(RstDivide, PageBufferThatGetsNoWholePageReports)
{
    // The input always has three lines. A declared height above 3 makes the page fall short, and
    // fail_at 2 makes the third read fail.
    struct Case {
        const char* name;
        int declared_height;
        int fail_at;
        int code;
        const char* message;
    } cases[] = {
        {"short page", 5, -1, -3, "RstDividePageBuffer::initiate()"},
        {"huge header", 0x7FFFFFFF, -1, -3, "RstDividePageBuffer::initiate()"},
        {"input error", 5, 2, -11, "VectorReader::read()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus rec;
        RstHeader h = rsttest::gray_header(1, c.declared_height);
        std::vector<std::vector<unsigned char>> lines(3, std::vector<unsigned char>(1, 7));
        auto* in = new VectorReader(h, lines);
        in->fail_at = c.fail_at;
        bool deleted = false;
        in->deleted = &deleted;
        EXPECT_EQ(RstDividePageBuffer::create(in), nullptr);
        // Exactly one message: when the input has reported its own error, the page buffer adds no
        // -3 of its own.
        EXPECT_EQ(rec.messages.size(), 1u);
        EXPECT_TRUE(rec.has(c.code, c.message));
        EXPECT_EQ(rst_last_code(), c.code);
        EXPECT_FALSE(deleted);
        in->end();
        EXPECT_TRUE(deleted);
    }
}
