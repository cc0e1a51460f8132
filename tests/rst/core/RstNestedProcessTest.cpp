#include "core/RstNestedProcess.h"

#include <unistd.h>

#include "core/FileStorage.h"
#include "core/RstWriteCode.h"

#include <gtest/gtest.h>

#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

using rsttest::read_line;
using rsttest::VectorReader;

namespace {

// A consumer that only links its input (stands in for a strip writer).
class Consumer : public RstProcess {
public:
    explicit Consumer(RstRead* in, bool* deleted) : RstProcess(in), deleted_(deleted) {}
    ~Consumer() override { *deleted_ = true; }
    void header(RstHeader& out) override { upstream()->header(out); }
    int read(unsigned char* l) override { return upstream()->read(l); }
    void reset() override {}

private:
    bool* deleted_;
};

} // namespace

TEST(RstNestedProcess, RawHandsOutPiecesOfLines)
{
    VectorReader* in = VectorReader::gray(2, 100);
    RstNestedProcessRaw* p = RstNestedProcessRaw::create(in, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(read_line(p).empty()); // nothing before the first set_limit
    ASSERT_TRUE(p->set_limit(64));
    EXPECT_EQ(RstHeader(*p).height, 64);
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(read_line(p).at(0), static_cast<unsigned char>(y * 16));
    EXPECT_TRUE(read_line(p).empty());
    ASSERT_TRUE(p->set_limit(64));
    EXPECT_EQ(RstHeader(*p).height, 36);
    // Ten lines of the second piece, then a reset gives them back.
    for (int y = 0; y < 10; ++y)
        read_line(p);
    p->reset();
    EXPECT_EQ(read_line(p).at(0), static_cast<unsigned char>(64 * 16));
    EXPECT_EQ(p->skip(100), 35);
    EXPECT_TRUE(read_line(p).empty());
    EXPECT_FALSE(p->set_limit(64));
    p->end();
}

TEST(RstNestedProcess, RawResetOfFirstPieceGivesLinesBack)
{
    VectorReader* in = VectorReader::gray(2, 100);
    RstNestedProcessRaw* p = RstNestedProcessRaw::create(in, 200);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RstHeader(*p).height, 100); // lowered to the height
    p->set_limit(64);
    for (int i = 0; i < 10; ++i)
        read_line(p);
    p->reset();
    // The whole first piece again, then the rest of the image as the second.
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(read_line(p).at(0), static_cast<unsigned char>(y * 16)) << y;
    EXPECT_TRUE(read_line(p).empty());
    ASSERT_TRUE(p->set_limit(64));
    EXPECT_EQ(RstHeader(*p).height, 36);
    p->end();
}

// A read the input fails hands out no line: the piece still delivers all its lines afterwards, and a
// reset of the next piece skips exactly the lines handed out before it.
TEST(RstNestedProcess, RawFailedReadCountsNoLine)
{
    RecordingStatus rec;
    VectorReader* in = VectorReader::gray(2, 10);
    in->fail_at = 2;
    RstNestedProcessRaw* p = RstNestedProcessRaw::create(in, 4);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->set_limit(4));
    EXPECT_EQ(read_line(p).at(0), 0);
    EXPECT_EQ(read_line(p).at(0), 16);
    EXPECT_TRUE(read_line(p).empty());
    EXPECT_TRUE(rec.has(-11, "VectorReader::read()"));
    EXPECT_EQ(read_line(p).at(0), 32);
    EXPECT_EQ(read_line(p).at(0), 48);
    EXPECT_TRUE(read_line(p).empty());
    ASSERT_TRUE(p->set_limit(4));
    EXPECT_EQ(read_line(p).at(0), 64);
    p->reset();
    EXPECT_EQ(read_line(p).at(0), 64);
    p->end();
}

TEST(RstNestedProcess, CodeStopsAfterLimitInBlocksOfRowBytes)
{
    RstHeader h;
    h.encode_type = RST_ENCODE_MMR;
    std::vector<std::vector<unsigned char>> blocks;
    for (int b = 0; b < 3; ++b) {
        std::vector<unsigned char> v(8192);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<unsigned char>(b * 8192 + i);
        blocks.push_back(v);
    }
    auto* in = new VectorReader(h, blocks);
    in->set_row_bytes(8192); // a block reader
    RstNestedProcessCode* p = RstNestedProcessCode::create(in, 1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->row_bytes(), 8192);
    std::vector<unsigned char> buf(8192);
    EXPECT_EQ(p->read(buf.data()), 1000);
    EXPECT_EQ(buf[999], static_cast<unsigned char>(999));
    EXPECT_EQ(p->read(buf.data()), 0);
    EXPECT_EQ(p->skip(3), 0);
    // The next piece continues inside the held block and crosses into the next one.
    ASSERT_TRUE(p->set_limit(10000));
    EXPECT_EQ(p->read(buf.data()), 8192);
    EXPECT_EQ(buf[0], static_cast<unsigned char>(1000));
    EXPECT_EQ(buf[8191], static_cast<unsigned char>(9191));
    EXPECT_EQ(p->read(buf.data()), 1808);
    EXPECT_EQ(p->read(buf.data()), 0);
    // Past the end of the input the piece falls short.
    ASSERT_TRUE(p->set_limit(100000));
    int total = 0;
    for (int n; (n = p->read(buf.data())) > 0;)
        total += n;
    EXPECT_EQ(total, 3 * 8192 - 11000);
    p->end();
}

TEST(RstNestedProcess, EndingByCutterAlsoEndsPieceConsumer)
{
    VectorReader* in = VectorReader::gray(2, 10);
    bool in_deleted = false, cutter_deleted = false, piece_deleted = false;
    in->deleted = &in_deleted;
    RstNestedProcessRaw* p = RstNestedProcessRaw::create(in, 5);
    auto* cutter = new Consumer(p, &cutter_deleted);
    auto* piece = new Consumer(p, &piece_deleted);
    (void)piece;
    cutter->end();
    EXPECT_TRUE(cutter_deleted);
    EXPECT_TRUE(piece_deleted);
    EXPECT_TRUE(in_deleted);

    // Ended by the piece consumer, the nested process stays for the cutter.
    in = VectorReader::gray(2, 10);
    in_deleted = cutter_deleted = piece_deleted = false;
    in->deleted = &in_deleted;
    p = RstNestedProcessRaw::create(in, 5);
    cutter = new Consumer(p, &cutter_deleted);
    piece = new Consumer(p, &piece_deleted);
    piece->end();
    EXPECT_TRUE(piece_deleted);
    EXPECT_FALSE(in_deleted);
    cutter->end();
    EXPECT_TRUE(in_deleted);
}

TEST(RstNestedProcess, CreateRefusesNullAndZero)
{
    RecordingStatus rec;
    EXPECT_EQ(RstNestedProcessRaw::create(nullptr, 5), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstNestedProcessRaw::create()"));
    VectorReader* in = VectorReader::gray(2, 10);
    EXPECT_EQ(RstNestedProcessRaw::create(in, 0), nullptr);
    EXPECT_EQ(RstNestedProcessCode::create(nullptr, 5), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstNestedProcessCode::create()"));
    in->end();
}

// A strip writer that cannot flush at its end: the failure is reported and the whole chain still goes.
TEST(RstNestedProcess, PieceWriterFailingAtEndStillFreesChain)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    RstHeader h;
    h.encode_type = RST_ENCODE_MMR;
    auto* in = new VectorReader(h, {std::vector<unsigned char>(500, 1)});
    in->set_row_bytes(8192);
    bool in_deleted = false, cutter_deleted = false;
    in->deleted = &in_deleted;
    RstNestedProcessCode* p = RstNestedProcessCode::create(in, 300);
    auto* cutter = new Consumer(p, &cutter_deleted);
    FileOutputStorage full("/dev/full");
    RstWriteCode* strip = RstWriteCode::create(p, &full, false);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->write(), 300); // held in the writer's buffer
    EXPECT_THROW(cutter->end(), RstStatus);
    EXPECT_EQ(rst_last_code(), -11);
    EXPECT_TRUE(cutter_deleted);
    EXPECT_TRUE(in_deleted);
}
