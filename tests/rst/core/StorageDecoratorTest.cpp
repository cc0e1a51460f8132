/*
 * Runs the storage decorators over small in-memory storages whose exact content is known. A
 * decorator sits on a storage it does not own and passes bytes through with one change: reversed
 * bits, a byte order, a limited range, a position of its own or a buffer. Most checks read two
 * positions, the decorator's and that of the storage below, because the difference shows what was
 * read ahead, is still pending or was put back. Output is judged by reading the memory storage
 * back with contents(), which sees just the bytes that have reached it.
 */
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "core/BitReverse.h"
#include "core/ByteArrayStorage.h"
#include "core/DataStream.h"
#include "core/MemoryStorage.h"
#include "core/NestedStorage.h"
#include "core/StorageBuffer.h"

namespace {

// The step of 13 gives 256 different values in a row, and i / 256 shifts the next block, so data
// read from a wrong block show up: byte 0 is 0 and byte 256 is 1.
std::vector<unsigned char> iota_bytes(int n)
{
    std::vector<unsigned char> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 13 + i / 256);
    return v;
}

// Reads the whole of a memory output storage.
std::vector<unsigned char> contents(MemoryOutputStorage& m)
{
    std::unique_ptr<InputStorage> in(m.create_input_storage());
    std::vector<unsigned char> v(in->size());
    in->read(v.data(), static_cast<int>(v.size()));
    return v;
}

} // namespace

TEST(BitReverse, ReversesEveryByteBothWays)
{
    const unsigned char src[] = {0x01, 0x80, 0x0F};
    ByteArrayInputStorage in(src, 3);
    BitReverseInput rin(&in);
    EXPECT_EQ(rin.get(), 0x80);
    unsigned char b[4] = {};
    EXPECT_EQ(rin.read(b, 4), 2);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0xF0);
    EXPECT_EQ(rin.get(), -1);
    // The failed get did not move the position, so stepping back lands on the last byte, 0x0F,
    // which reads as 0xF0 again.
    EXPECT_TRUE(rin.unget());
    EXPECT_EQ(rin.get(), 0xF0);
    rin.close();
    EXPECT_TRUE(rin.closed());
    EXPECT_FALSE(in.closed());

    MemoryOutputStorage m;
    BitReverseOutput rout(&m);
    // The answer is the byte as stored, 0x01 reversed to 0x80 = 128, not the byte passed in.
    EXPECT_EQ(rout.put(0x01), 128);
    std::vector<unsigned char> big(10000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(rout.write(big.data(), 10000), 10000);
    std::vector<unsigned char> got = contents(m);
    ASSERT_EQ(got.size(), 10001u);
    EXPECT_EQ(got[0], 0x80);
    // The single put byte takes index 0, so the block starts at index 1. Reversing a stored byte a
    // second time must give back its source.
    for (size_t i = 0; i < big.size(); ++i)
        ASSERT_EQ(rst_bit_reverse(got[i + 1]), big[i]) << i;

    unsigned char area[2];
    ByteArrayOutputStorage small(area, 2);
    BitReverseOutput rsmall(&small);
    // The area has room for two of the five bytes. The count tells how many were stored, and the
    // next put finds the area full.
    EXPECT_EQ(rsmall.write(big.data() + 1, 5), 2);
    EXPECT_EQ(rsmall.put(1), -1);
}

TEST(DataStream, ByteOrdersAndShortReads)
{
    const unsigned char src[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    ByteArrayInputStorage in(src, 7);
    DataInput big(&in, 0);
    uint16_t v16 = 0;
    EXPECT_TRUE(big.read16(&v16));
    EXPECT_EQ(v16, 0x1234);
    EXPECT_EQ(big.set_byte_order(1), 0);
    EXPECT_EQ(big.byte_order(), 1);
    uint32_t v32 = 0;
    EXPECT_TRUE(big.read32(&v32));
    // Byte order 1 takes the lowest byte first, so 56 78 9A BC becomes 0xBC9A7856.
    EXPECT_EQ(v32, 0xBC9A7856u);
    EXPECT_EQ(big.tell(), 6);
    EXPECT_FALSE(big.read32(&v32)); // only one byte left
    EXPECT_EQ(big.seek(0), 0);
    int16_t s16 = 0;
    big.read(s16);
    EXPECT_EQ(s16, 0x3412);
    EXPECT_EQ(DataInput(&in, 7).byte_order(), 0); // any code but 1 is big-endian

    std::vector<unsigned char> raw(src, src + 7);
    // The DataInput above moved the shared storage, so it has to go back to 0 before the stream
    // reads from it.
    in.seek(0);
    DataInputStream stream(&in, 0);
    int32_t s32 = 0;
    stream.read(s32);
    EXPECT_EQ(static_cast<uint32_t>(s32), 0x12345678u);

    MemoryOutputStorage m;
    DataOutput le(&m, 1);
    EXPECT_TRUE(le.write16(0x1234));
    EXPECT_TRUE(le.write32(0x0A0B0C0D));
    le.set_byte_order(0);
    EXPECT_TRUE(le.write16(0xABCD1234)); // only the low 16 bits
    EXPECT_TRUE(le.write32(-2));
    // The first six bytes are the two values written lowest byte first. After the switch, 0x1234
    // goes out as 12 34 and -2 as FF FF FF FE.
    std::vector<unsigned char> expect = {0x34, 0x12, 0x0D, 0x0C, 0x0B, 0x0A, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(contents(m), expect);
    unsigned char area[3];
    // Three bytes hold one 16-bit value and half of the next, so the second write fails.
    ByteArrayOutputStorage full(area, 3);
    DataOutput d(&full, 1);
    EXPECT_TRUE(d.write16(1));
    EXPECT_FALSE(d.write16(1));
}

TEST(NestedStorage, BoundAndWindow)
{
    std::vector<unsigned char> data = iota_bytes(300);
    ByteArrayInputStorage in(data.data(), 300);

    InputStreamBound<> bound(&in, 5);
    unsigned char b[32];
    EXPECT_EQ(bound.read(b, 3), 3);
    // Three of the five bytes are gone, so a skip of 10 moves by the 2 that are left and the
    // storage stops at 5.
    EXPECT_EQ(bound.skip(10), 2);
    EXPECT_EQ(bound.get(), -1);
    EXPECT_EQ(in.tell(), 5);
    bound.close();
    EXPECT_TRUE(bound.closed());
    EXPECT_FALSE(in.closed());

    in.seek(100);
    // The window starts where the storage stands, so its position 0 is storage position 100 and
    // its end is 110.
    NestedInputStorage w(&in, 10);
    EXPECT_EQ(w.tell(), 0);
    EXPECT_EQ(w.size(), 10);
    EXPECT_EQ(w.read(b, 20), 10);
    EXPECT_EQ(0, std::memcmp(b, data.data() + 100, 10));
    EXPECT_TRUE(w.eof());
    EXPECT_EQ(w.get(), -1);
    EXPECT_EQ(w.seek(4), 4);
    EXPECT_EQ(in.tell(), 104);
    EXPECT_EQ(w.move(2), 2);
    // A move is cut at the window's edges and answers the distance really moved: from 6 back to 0
    // is -6, then from 0 to the end is 10.
    EXPECT_EQ(w.move(-50), -6);
    EXPECT_EQ(w.move(50), 10);
    EXPECT_EQ(w.seek_end(-3), -3);
    EXPECT_EQ(w.get(), data[107]);
    EXPECT_TRUE(w.unget());
    EXPECT_TRUE(w.rewind());
    EXPECT_EQ(in.tell(), 100);
    // The storage has bytes before 100, but the window's start is a hard limit for stepping back.
    EXPECT_FALSE(w.unget());
    EXPECT_TRUE(w.to_end());
    EXPECT_EQ(in.tell(), 110);

    // The to-end form, and a window longer than what is left.
    in.seek(290);
    NestedInputStorage rest(&in);
    EXPECT_EQ(rest.size(), 10);
    in.seek(295);
    // The window asks for 50 bytes where the storage has 5 left, so the read comes back short.
    NestedInputStorage longer(&in, 50);
    EXPECT_EQ(longer.read(b, 32), 5);
}

TEST(NestedStorage, MoveInMoveOutViewsShareOneStorage)
{
    std::vector<unsigned char> data = iota_bytes(100);
    ByteArrayInputStorage in(data.data(), 100);
    in.seek(50);
    // These views keep their own positions and put the storage back after each call, so it must
    // still stand at 50 whichever view was read.
    MoveInMoveOutInputStorage a(&in, 0);
    MoveInMoveOutInputStorage b(&in, 20);
    unsigned char buf[4];
    for (int i = 0; i < 3; ++i) {
        // A pass moves a by 1 + 4 bytes and b by 4, so a reads at 0, 5, 10 and b at 20, 24, 28.
        EXPECT_EQ(a.get(), data[i * 5]);
        EXPECT_EQ(in.tell(), 50);
        EXPECT_EQ(b.read(buf, 4), 4);
        EXPECT_EQ(buf[0], data[20 + i * 4]);
        EXPECT_EQ(in.tell(), 50);
        a.skip(4);
    }
    // The copy starts at b's position, 20 + 3 * 4 = 32, and from then on moves by itself.
    MoveInMoveOutInputStorage copy(b);
    EXPECT_EQ(copy.tell(), b.tell());
    EXPECT_EQ(copy.seek(99), 99);
    EXPECT_EQ(copy.get(), data[99]);
    EXPECT_EQ(copy.get(), -1);
    EXPECT_EQ(copy.move(10), 10); // not clamped; the next read shows it
    EXPECT_EQ(copy.get(), -1);
    EXPECT_EQ(in.tell(), 50);
    EXPECT_TRUE(copy.to_end());
    EXPECT_EQ(copy.tell(), 100);

    // Windows with their own positions over one storage, read in any order.
    MovableInputStreamBound<MoveInMoveOutInputStorage> w1(&in, 10, 20);
    MovableInputStreamBound<MoveInMoveOutInputStorage> w2(&in, 60, 65);
    EXPECT_EQ(w1.size(), 10);
    EXPECT_EQ(w2.read(buf, 4), 4);
    EXPECT_EQ(buf[0], data[60]);
    EXPECT_EQ(w1.get(), data[10]);
    EXPECT_EQ(w2.read(buf, 4), 1);
    // Window position 9 is storage position 19, the last byte before the end.
    EXPECT_EQ(w1.seek(9), 9);
    EXPECT_EQ(w1.get(), data[19]);
    EXPECT_EQ(w1.get(), -1);
    EXPECT_EQ(in.tell(), 50);
}

TEST(StorageBuffer, InputBufferReadsAcrossRefills)
{
    std::vector<unsigned char> data = iota_bytes(20000);
    ByteArrayInputStorage in(data.data(), 20000);
    InputStorageBuffer buf(&in, 8192);
    std::vector<unsigned char> got(3000);
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(buf.read(got.data(), 3000), 3000);
        ASSERT_EQ(0, std::memcmp(got.data(), data.data() + at, 3000)) << i;
        at += 3000;
    }
    EXPECT_EQ(buf.tell(), 9000);
    EXPECT_EQ(in.tell(), 16384); // third request: 2192 buffered bytes, then a refill
    // The second block covers 8192 to 16383. Position 8500 lies inside it, so the storage does not
    // move, while position 100 further down needs a new read.
    EXPECT_EQ(buf.move(-500), -500); // inside the window
    EXPECT_EQ(in.tell(), 16384);
    EXPECT_EQ(buf.get(), data[8500]);
    EXPECT_EQ(buf.seek(100), 100); // behind the window
    EXPECT_EQ(buf.get(), data[100]);
    EXPECT_EQ(buf.seek_end(-1), -1); // the new position minus the size, as every storage answers
    EXPECT_EQ(buf.tell(), 19999);
    EXPECT_EQ(buf.get(), data[19999]);
    EXPECT_EQ(buf.get(), -1);
    EXPECT_TRUE(buf.eof());
    EXPECT_TRUE(buf.rewind());
    std::vector<unsigned char> all(25000);
    EXPECT_EQ(buf.read(all.data(), 25000), 20000); // larger than the buffer: straight through
    EXPECT_EQ(buf.skip(5), 0);
    // The long read bypassed the buffer, yet stepping back one byte must still work afterwards.
    EXPECT_TRUE(buf.unget());
    EXPECT_EQ(buf.get(), data[19999]);

    in.rewind();
    {
        InputStorageBuffer b2(&in, 8192);
        for (int i = 0; i < 10; ++i)
            b2.get();
        // Closing gives the read-ahead back: the storage moves to 10, the bytes really consumed,
        // and a later get carries on from there.
        b2.close();
        EXPECT_EQ(in.tell(), 10);
        EXPECT_EQ(b2.get(), data[10]);
    }
    in.seek(10);
    InputStorageBuffer tiny(&in, 16);
    EXPECT_EQ(tiny.set_buffer_size(4096), 4096);
    EXPECT_EQ(tiny.get(), data[10]);
    // The buffer now holds bytes read ahead. Growing it must neither lose nor repeat any, so the
    // next byte is data[11].
    EXPECT_EQ(tiny.set_buffer_size(8192), 8192);
    EXPECT_EQ(tiny.get(), data[11]);
}

TEST(StorageBuffer, OutputBufferFlushesInOrder)
{
    std::vector<unsigned char> a = iota_bytes(40);
    {
        MemoryOutputStorage m;
        OutputStorageBuffer buf(&m, 16);
        buf.write(a.data(), 10);
        // Going back to 2 with 10 bytes pending makes the next 3 + 20 bytes replace the old tail,
        // which leaves 2 + 23 = 25 bytes.
        EXPECT_EQ(buf.seek(2), 2);
        buf.write(a.data() + 10, 3);
        buf.write(a.data() + 13, 20);
        EXPECT_TRUE(buf.flush());
        std::vector<unsigned char> expect(a.begin(), a.begin() + 2);
        expect.insert(expect.end(), a.begin() + 10, a.begin() + 33);
        EXPECT_EQ(contents(m), expect);
    }
    {
        MemoryOutputStorage m;
        OutputStorageBuffer buf(&m, 16);
        buf.write(a.data(), 10);
        EXPECT_EQ(buf.move(-8), -8);
        EXPECT_EQ(m.size(), 0); // still pending
        buf.write(a.data() + 10, 20);
        EXPECT_EQ(buf.tell(), 22);
        EXPECT_EQ(buf.flushed_size(), 22);
        std::vector<unsigned char> expect(a.begin(), a.begin() + 2);
        expect.insert(expect.end(), a.begin() + 10, a.begin() + 30);
        EXPECT_EQ(contents(m), expect);
    }
    {
        MemoryOutputStorage m;
        {
            OutputStorageBuffer buf(&m, 16);
            // Skipping past the end of an output writes zeros, hence the four leading zero bytes.
            // The unput then takes back the pending 8.
            EXPECT_EQ(buf.skip(4), 4);
            EXPECT_EQ(buf.put(7), 7);
            EXPECT_EQ(buf.put(8), 8);
            EXPECT_TRUE(buf.unput());
            EXPECT_EQ(buf.tell(), 5);
        } // the destructor flushes
        EXPECT_EQ(contents(m), (std::vector<unsigned char>{0, 0, 0, 0, 7}));
    }
}

TEST(StorageBuffer, OutputSkipKeepsExistingBytes)
{
    // Existing data in the storage, in the pending window, and past both.
    std::vector<unsigned char> a = iota_bytes(64);
    // With 4 the skip of 10 is longer than the whole buffer, with 256 everything stays in one
    // pending window, and 16 lies between. The result must be the same.
    for (int cap : {4, 16, 256}) {
        MemoryOutputStorage m;
        m.write(a.data(), 30);
        m.rewind();
        OutputStorageBuffer buf(&m, cap);
        buf.write(a.data() + 40, 3);  // 0..2 replaced
        EXPECT_EQ(buf.skip(10), 10);  // 3..12 kept
        buf.write(a.data() + 50, 2);  // 13..14 replaced
        buf.move(-5);                 // back into the data
        EXPECT_EQ(buf.skip(3), 3);    // kept
        // The position here is 3 + 10 + 2 - 5 + 3 = 13. The end is still 30, set by the bytes
        // already in the storage and not by the pending ones.
        EXPECT_EQ(buf.seek_end(0), 0);
        EXPECT_EQ(buf.tell(), 30);
        EXPECT_EQ(buf.skip(6), 6);    // 30..35 zeros
        buf.put(0xEE);
        ASSERT_TRUE(buf.flush());
        std::vector<unsigned char> expect(a.begin(), a.begin() + 30);
        std::copy(a.begin() + 40, a.begin() + 43, expect.begin());
        std::copy(a.begin() + 50, a.begin() + 52, expect.begin() + 13);
        expect.resize(36, 0);
        expect.push_back(0xEE);
        EXPECT_EQ(contents(m), expect) << "capacity " << cap;
    }
}

TEST(StorageBuffer, OutputFailuresSurfaceAsShortCounts)
{
    unsigned char area[10];
    ByteArrayOutputStorage full(area, 10);
    std::vector<unsigned char> a = iota_bytes(20);
    // The buffer accepts bytes before the storage has taken them, so a full storage shows up late,
    // at a flush or at a write too big to buffer.
    OutputStorageBuffer buf(&full, 8);
    EXPECT_EQ(buf.write(a.data(), 6), 6);
    EXPECT_EQ(buf.write(a.data() + 6, 6), 6); // flush of the first 6 succeeds; 6 more pending
    EXPECT_FALSE(buf.flush());                // only 4 fit
    // After the failed flush the position falls back to what the storage took, 6 + 4 = 10.
    EXPECT_EQ(buf.tell(), 10);
    EXPECT_EQ(full.tell(), 10);
    EXPECT_EQ(buf.write(a.data(), 20), 0);
}

TEST(StorageBuffer, PlainAndMovableStreamBuffers)
{
    std::vector<unsigned char> data = iota_bytes(100);
    ByteArrayInputStorage in(data.data(), 100);
    {
        // The plain buffer reports the storage's position and cannot go back past its window.
        InputStreamBuffer plain(&in, 16);
        EXPECT_EQ(plain.get(), data[0]);
        EXPECT_EQ(plain.tell(), 16);
        // One byte has been consumed from the window, so going back 5 is cut to 1.
        EXPECT_EQ(plain.move(-5), -1);
        EXPECT_EQ(plain.get(), data[0]);
        unsigned char b[20];
        // The window gives 15 bytes and a second block of 16 the other 5, which leaves the
        // position at 21.
        EXPECT_EQ(plain.read(b, 20), 20);
        EXPECT_EQ(plain.move(-30), -5); // back to the window start at 16
        EXPECT_EQ(plain.get(), data[16]);
        EXPECT_TRUE(plain.rewind());
        EXPECT_EQ(plain.get(), data[0]);
        plain.close();
        EXPECT_TRUE(plain.closed());
        EXPECT_EQ(plain.get(), -1);
    }
    in.rewind();
    {
        MovableInputStreamBuffer movable(&in, 16);
        unsigned char b[20];
        EXPECT_EQ(movable.read(b, 20), 20);
        EXPECT_EQ(movable.tell(), 20);
        // The movable buffer does go back to 2, a distance of 18 bytes that its 16-byte buffer
        // cannot hold.
        EXPECT_EQ(movable.move(-18), -18);
        EXPECT_EQ(movable.get(), data[2]);
        EXPECT_EQ(movable.seek(50), 50); // forwarded; the window follows the storage
        EXPECT_EQ(movable.get(), data[50]);
        movable.close();
        EXPECT_EQ(in.tell(), 51);
        EXPECT_FALSE(movable.closed());
    }
}

TEST(NestedStorage, BoundsOverSharedViewsAndShortValueReads)
{
    std::vector<unsigned char> data = iota_bytes(40);
    ByteArrayInputStorage in(data.data(), 40);
    in.seek(30);
    InputStreamBound<MoveInMoveOutInputStorage> bound(&in, 3);
    EXPECT_EQ(bound.get(), data[30]);
    // The bound reads through a view with its own position, so rewinding the storage does not
    // disturb it. One of its 3 bytes is used, and the next read gets 2.
    in.rewind();
    unsigned char b[8];
    EXPECT_EQ(bound.read(b, 8), 2);
    EXPECT_EQ(b[0], data[31]);
    EXPECT_EQ(in.tell(), 0);

    // A value cut short by the end of the data is a failed read in either byte order; the byte that came
    // is consumed.
    for (int order : {1, 0}) {
        in.seek(39);
        DataInput d(&in, order);
        uint16_t v = 0;
        EXPECT_FALSE(d.read16(&v)) << order;
        EXPECT_EQ(in.tell(), 40) << order;
    }
}
