#include "core/RstPushPullWriteBridge.h"
#include "core/RstReadProcessBridge.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/ByteArrayStorage.h"
#include "core/FileStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstPushWriteRaw.h"
#include "core/RstReadCode.h"
#include "core/RstReadRaw.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

using rsttest::gray_header;
using rsttest::read_line;
using rsttest::VectorReader;

namespace {

// A push writer that holds every line and writes them all at its end (as a whole-page encoder does).
class PageWriter : public RstPushWrite {
public:
    PageWriter(OutputStorage* s, int row, int buffer) : RstPushWrite(gray_header(row, 1), s, 0, buffer), row_(row) {}
    int write(const unsigned char* line) override
    {
        held_.insert(held_.end(), line, line + row_);
        return row_;
    }

protected:
    bool end_code() override
    {
        return output()->write(held_.data(), static_cast<int>(held_.size())) == static_cast<int>(held_.size());
    }

private:
    int row_;
    std::vector<unsigned char> held_;
};

// A reader class for the read-process bridge: raw 4 x 3 gray rows taken from the stream.
struct RawFromStream {
    static RstRead* create(InputStorage* s) { return RstReadRaw::create(s, gray_header(4, 3), 4, false, false); }
};

VectorReader* coded_source(const std::vector<unsigned char>& bytes, int block)
{
    RstHeader h;
    h.encode_type = RST_ENCODE_PACKBITS;
    return VectorReader::code_blocks(h, bytes, block);
}

} // namespace

TEST(RstPushPullWriteBridge, DrivesRawWriterLineByLine)
{
    MemoryOutputStorage mem;
    RstPushWriteRaw* w = RstPushWriteRaw::create(&mem, gray_header(5, 4), 5, false);
    auto* in = VectorReader::gray(5, 4);
    RstPushPullWriteBridge* b = RstPushPullWriteBridge::create(in, w, &mem);
    ASSERT_NE(b, nullptr);
    RstHeader h(*b);
    EXPECT_EQ(h.width, 5);
    int steps = 0;
    for (int n; (n = b->write()) > 0; ++steps)
        EXPECT_EQ(n, 5);
    EXPECT_EQ(steps, 4);
    b->end(); // ends the push writer too
    EXPECT_EQ(mem.size(), 20);
}

TEST(RstPushPullWriteBridge, WriterSilentUntilEnd)
{
    MemoryOutputStorage mem;
    auto* w = new PageWriter(&mem, 6, 0);
    ASSERT_TRUE(w->ensure_initiated());
    auto* in = VectorReader::gray(6, 10);
    RstPushPullWriteBridge* b = RstPushPullWriteBridge::create(in, w, &mem);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->write(), 0);
    EXPECT_EQ(in->position(), 10u); // every line consumed
    EXPECT_EQ(mem.size(), 0);
    b->end();
    EXPECT_EQ(mem.size(), 60);
}

// The push writer's own failure at its end is reported through the bridge's end; the chain is freed.
TEST(RstPushPullWriteBridge, WriterFailureAtEndIsReported)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    FileOutputStorage full("/dev/full");
    auto* w = new PageWriter(&full, 6, 8192);
    ASSERT_TRUE(w->ensure_initiated());
    auto* in = VectorReader::gray(6, 10);
    bool deleted = false;
    in->deleted = &deleted;
    RstPushPullWriteBridge* b = RstPushPullWriteBridge::create(in, w, &full);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->write(), 0);
    EXPECT_THROW(b->end(), RstStatus);
    EXPECT_EQ(rst_last_code(), -11);
    EXPECT_TRUE(deleted);
}

TEST(RstPushPullWriteBridge, FailedCreateLeavesWriterWithCaller)
{
    RecordingStatus rec;
    MemoryOutputStorage mem;
    RstPushWriteRaw* w = RstPushWriteRaw::create(&mem, gray_header(5, 4), 5, false);
    EXPECT_EQ(RstPushPullWriteBridge::create(nullptr, w, &mem), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstPushPullWriteBridge::create()"));
    auto* in = VectorReader::gray(5, 4);
    EXPECT_EQ(RstPushPullWriteBridge::create(in, nullptr, &mem), nullptr);
    w->end();
    in->end();
}

TEST(RstReadProcessBridge, DecodesCopiedStreamAndEndsSource)
{
    std::vector<unsigned char> stream(12);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<unsigned char>(i + 1);
    VectorReader* src = coded_source(stream, 5);
    bool deleted = false;
    src->deleted = &deleted;
    RstRead* r = RstReadProcessBridge<RawFromStream>::create(src);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(read_line(r), (std::vector<unsigned char>{1, 2, 3, 4}));
    EXPECT_EQ(read_line(r), (std::vector<unsigned char>{5, 6, 7, 8}));
    EXPECT_EQ(read_line(r), (std::vector<unsigned char>{9, 10, 11, 12}));
    EXPECT_TRUE(read_line(r).empty());
    r->end();

    // A given memory storage keeps the copied stream for its owner.
    MemoryOutputStorage keep;
    src = coded_source(stream, 8192);
    r = RstReadProcessBridge<RawFromStream>::create(
        src,
        [](InputStorage* s) -> RstRead* { return RstReadRaw::create(s, gray_header(2, 6), 2, true, false); },
        &keep);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(keep.size(), 12);
    EXPECT_EQ(read_line(r), (std::vector<unsigned char>{11, 12}));
    r->end();
}

// A decoder that cannot be made leaves the source alive for its holder.
TEST(RstReadProcessBridge, FailedDecoderLeavesSourceAlive)
{
    RecordingStatus rec;
    std::vector<unsigned char> stream(12, 1);
    VectorReader* src = coded_source(stream, 4);
    bool deleted = false;
    src->deleted = &deleted;
    RstRead* r = RstReadProcessBridge<RawFromStream>::create(src, [](InputStorage*) -> RstRead* { return nullptr; });
    EXPECT_EQ(r, nullptr);
    EXPECT_FALSE(deleted);
    src->end();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(RstReadProcessBridge<RawFromStream>::create(nullptr), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReadProcessBridge<Reader>::create()"));
}

// A source that reports an error part-way and returns 0 has not ended its stream: no reader is made over
// the truncated copy, the source is not ended, and its report stays the last code.
TEST(RstReadProcessBridge, SourceFailingMidCopyFailsTheBridge)
{
    RecordingStatus rec;
    std::vector<unsigned char> stream(12, 1);
    VectorReader* src = coded_source(stream, 4);
    src->fail_at = 1;
    bool deleted = false;
    src->deleted = &deleted;
    bool made = false;
    RstRead* r = RstReadProcessBridge<RawFromStream>::create(src, [&](InputStorage*) -> RstRead* {
        made = true;
        return nullptr;
    });
    EXPECT_EQ(r, nullptr);
    EXPECT_FALSE(made);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(rst_last_code(), -11);
    EXPECT_EQ(rec.messages.size(), 1u);
    src->end();
    EXPECT_TRUE(deleted);
}

TEST(RstInputCreatingRead, OwnsACopyOfAByteVector)
{
    std::vector<unsigned char> bytes = {1, 2, 3, 4, 5, 6};
    using CopyingRawRead = RstInputCreatingRead<ByteArrayInputStorage, RstReadRaw>;
    RstRead* r = CopyingRawRead::create(bytes, gray_header(3, 2), 3, false, false);
    ASSERT_NE(r, nullptr);
    bytes.assign(6, 0);
    EXPECT_EQ(read_line(r), (std::vector<unsigned char>{1, 2, 3}));
    r->end();
    // A reader that cannot be made: the storage made for it is freed (AddressSanitizer checks).
    RecordingStatus rec;
    EXPECT_EQ(CopyingRawRead::create(bytes, gray_header(3, 2), 0, false, false), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReadRaw::create()"));
}
