// Code readers and writers over file and memory storages.
#include <gtest/gtest.h>

#include "core/ByteArrayStorage.h"
#include "core/FileStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstReadCode.h"
#include "core/RstWriteCode.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "support/oracle.h"

namespace {

// What a shell command prints, as bytes; exit_code receives its status.
std::vector<unsigned char> shell_output(const std::string& command, int* exit_code = nullptr)
{
    // The command runs through sh -c so that pipelines work; the status is then that of the last
    // command in the pipe.
    scan_test::ToolResult r = scan_test::run_tool({"sh", "-c", command});
    if (exit_code)
        *exit_code = r.exit_code;
    return std::vector<unsigned char>(r.out.begin(), r.out.end());
}

} // namespace


namespace {

RstHeader code_header() { return rsttest::raster_header(1728, 100, 1, 1, nullptr, RST_ENCODE_MMR); }

// A generator with a fixed seed: equal sizes give equal bytes, and a shorter pattern is the start
// of a longer one. Bits 16 to 23 are taken because the low byte of such a sequence repeats every
// 256 steps, which would let data shifted by a whole block pass as right.
std::vector<unsigned char> pattern(std::size_t n)
{
    std::vector<unsigned char> v(n);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

// Copies a code stream with RstWriteCode into a file; the bytes written.
std::vector<unsigned char> copy_to_file(RstRead* reader, const std::string& path, bool* buffered = nullptr)
{
    {
        // The inner block destroys the storage before the file is read back.
        FileOutputStorage out(path);
        RstWriteCode* w = RstWriteCode::create(reader, &out, false);
        EXPECT_NE(w, nullptr);
        if (!w)
            return {};
        // Once something is stacked on the storage, current() is no longer the storage itself.
        if (buffered)
            *buffered = w->current() != w->storage();
        // write() moves one block and returns its size. It gives 0 at the end of the input and on
        // failure alike, so the status has to be checked after the loop.
        while (w->write() > 0) {
        }
        EXPECT_EQ(w->status(), RST_OK);
        w->end();
    }
    return scan_test::read_file(path);
}

} // namespace

// A code reader over a file storage positioned inside the file, to its end and by byte length, copied by
// RstWriteCode, equals what tail -c gives for the same bytes; offsets and lengths cross several 8 KiB
// block boundaries.
TEST(RstCodeStream, CopyOfFileTailMatchesTail)
{
    scan_test::TempDir dir;
    const std::string src = dir.path("src.bin");
    scan_test::write_file(src, pattern(5 * 8192 + 1234));
    struct Case {
        int offset;
        int length; // -1: to the end
    };
    // The file has 42194 bytes. Offset 5 * 8192 + 1234 is exactly its end and must give an empty
    // copy, as must length 0. A length of 8192 + 1 needs a full block and then a block of one
    // byte. Offset 4 * 8192 with 5000 stops short of the end, where 9426 bytes remain.
    const Case cases[] = {{0, -1}, {100, -1}, {8191, -1}, {8192, -1}, {3 * 8192 + 7, -1}, {5 * 8192 + 1234, -1},
                          {100, 3 * 8192}, {8193, 8192 + 1}, {777, 0}, {4 * 8192, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        FileInputStorage in(src);
        ASSERT_EQ(in.seek(c.offset), c.offset);
        RstReadCode* r = c.length < 0 ? RstReadCode::create(&in, code_header(), false)
                                      : RstReadCode::create(&in, code_header(), c.length, false);
        ASSERT_NE(r, nullptr);
        bool buffered = false;
        std::vector<unsigned char> got = copy_to_file(r, dir.path("out.bin"), &buffered);
        EXPECT_TRUE(buffered); // a file storage is written through an 8192-byte buffer
        // tail counts bytes from 1, so offset 100 becomes +101.
        std::string cmd = "tail -c +" + std::to_string(c.offset + 1) + " '" + src + "'";
        if (c.length >= 0)
            cmd += " | head -c " + std::to_string(c.length);
        int rc = 0;
        std::vector<unsigned char> want = shell_output(cmd, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(got, want);
    }
}

TEST(RstCodeStream, ReadCodeBlocksSkipAndReset)
{
    std::vector<unsigned char> data = pattern(1000);
    ByteArrayInputStorage in(data.data(), 1000);
    in.seek(100);
    RstReadCode* r = RstReadCode::create(&in, code_header(), false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->row_bytes(), 8192);
    std::vector<unsigned char> buf(8192);
    // The storage stood at byte 100 of 1000 when the reader was created, so one short block of 900
    // is all there is.
    EXPECT_EQ(r->read(buf.data()), 900);
    EXPECT_EQ(buf[0], data[100]);
    EXPECT_EQ(r->read(buf.data()), 0);
    // reset() goes back to where the storage stood at creation, byte 100, and not to its start.
    r->reset();
    EXPECT_EQ(r->read(buf.data()), 900);
    EXPECT_EQ(r->skip(0), 0);
    {
        RecordingStatus rec;
        // Both skips return 0, so only the recorded -5 shows that a skip of 1 is refused.
        EXPECT_EQ(r->skip(1), 0);
        EXPECT_TRUE(rec.has(-5, "RstReadCode::skip()"));
    }
    r->end();

    // Blocks of a given size, bit reversed.
    in.seek(0);
    // An int before the header is the block size; an int after it, as in the file tail test, is
    // the byte length.
    RstReadCode* b = RstReadCode::create(&in, 300, code_header(), true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->row_bytes(), 300);
    EXPECT_EQ(b->read(buf.data()), 300);
    EXPECT_EQ(b->read(buf.data()), 300);
    EXPECT_EQ(b->read(buf.data()), 300);
    // Reverses one byte by arithmetic: the product holds five copies of it, the mask picks each
    // bit once from a suitable copy, and the remainder by 1023 adds up the 10-bit groups. For 0x01
    // only bit 17 survives, and 2^17 % 1023 is 0x80.
    EXPECT_EQ(buf[0], static_cast<unsigned char>(((data[600] * 0x0202020202ULL & 0x010884422010ULL) % 1023)));
    EXPECT_EQ(b->read(buf.data()), 100);
    EXPECT_EQ(b->read(buf.data()), 0);
    b->end();

    // The record form.
    RstReadCodeParams p;
    p.header = code_header();
    p.count = 10;
    // With this flag the count limits the whole stream to 10 bytes, so the second read gives 0
    // although the storage holds more.
    p.is_byte_length = true;
    in.seek(5);
    RstReadCode* c = RstReadCode::create(&in, p);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->read(buf.data()), 10);
    EXPECT_EQ(c->read(buf.data()), 0);
    c->end();
}

TEST(RstCodeStream, CreateRefusesUnusableStorage)
{
    RecordingStatus rec;
    EXPECT_EQ(RstReadCode::create(nullptr, code_header(), false), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReadCode::create()"));
    FileInputStorage closed;
    EXPECT_EQ(RstReadCode::create(&closed, code_header(), 10, false), nullptr);
    EXPECT_EQ(RstReadCode::create(&closed, 100, code_header(), false), nullptr);
    rec.messages.clear();
    std::vector<unsigned char> data(10);
    ByteArrayInputStorage in(data.data(), 10);
    RstReadCode* r = RstReadCode::create(&in, code_header(), false);
    EXPECT_EQ(RstWriteCode::create(r, nullptr, false), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstWriteCode::create()"));
    unsigned char area[4];
    ByteArrayOutputStorage out(area, 4);
    out.close();
    EXPECT_EQ(RstWriteCode::create(r, &out, false), nullptr);
    EXPECT_EQ(RstWriteCode::create(nullptr, &out, false), nullptr);
    // The failed creates left the reader with its holder.
    r->end();
}

TEST(RstCodeStream, WriteCodeToMemoryIsUnbuffered)
{
    std::vector<unsigned char> data = pattern(20000);
    ByteArrayInputStorage in(data.data(), 20000);
    RstReadCode* r = RstReadCode::create(&in, code_header(), false);
    MemoryOutputStorage out;
    RstWriteCode* w = RstWriteCode::create(r, &out, true);
    ASSERT_NE(w, nullptr);
    // Only the bit reversal is stacked on a memory storage.
    EXPECT_EQ(w->write(), 8192);
    // The full block is in the storage right after the first write, so nothing is held back.
    EXPECT_EQ(out.size(), 8192);
    while (w->write() > 0) {
    }
    w->end();
    std::unique_ptr<InputStorage> back(out.create_input_storage());
    std::vector<unsigned char> got(20000);
    ASSERT_EQ(back->read(got.data(), 20000), 20000);
    // The step of 997 samples 21 bytes spread over all three blocks (8192, 8192 and 3616 bytes).
    for (std::size_t i = 0; i < got.size(); i += 997) {
        unsigned char b = data[i], rev = 0;
        for (int k = 0; k < 8; ++k)
            if (b & (1 << k))
                rev |= static_cast<unsigned char>(0x80 >> k);
        ASSERT_EQ(got[i], rev);
    }
}

// On a full device the last buffered bytes cannot be written: end reports the failure.
TEST(RstCodeStream, WriteCodeToFullDeviceReportsFailure)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::vector<unsigned char> data = pattern(3000);
    ByteArrayInputStorage in(data.data(), 3000);
    RstReadCode* r = RstReadCode::create(&in, code_header(), false);
    FileOutputStorage out("/dev/full");
    RstWriteCode* w = RstWriteCode::create(r, &out, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write(), 3000); // buffered
    EXPECT_EQ(w->write(), 0);
    // The 3000 bytes first go to the device when end() flushes the buffer, so the failure can only
    // surface here, as an exception.
    EXPECT_THROW(w->end(), RstStatus);
    EXPECT_EQ(rst_last_code(), -11);

    RecordingStatus rec;
    std::vector<unsigned char> big = pattern(20000);
    ByteArrayInputStorage in2(big.data(), 20000);
    RstReadCode* r2 = RstReadCode::create(&in2, code_header(), false);
    RstWriteCode* w2 = RstWriteCode::create(r2, &out, false);
    EXPECT_EQ(w2->write(), 0); // a whole block bypasses the buffer and fails at once
    EXPECT_EQ(w2->status(), -11);
    EXPECT_TRUE(rec.has(-11, "RstWriteCode::write() - can't write."));
    // No exception this time: write() has already reported the failure and the block never entered
    // the buffer.
    w2->end();
}
