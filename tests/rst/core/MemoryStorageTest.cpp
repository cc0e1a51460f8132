/*
 * Exercises the storages that live in memory: the growing chunked one, the one over a caller's
 * fixed array, and the one that joins several inputs into a single stream. The tests write or
 * supply known bytes, move about, and read them back to check clamping, zero filling and who keeps
 * the bytes alive. Chunks are shared between an output and the inputs made from it, while array
 * storages either copy a vector or work directly in the caller's memory. The position carries over
 * from check to check, so the order of calls matters.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/ByteArrayStorage.h"
#include "core/ConsecutiveInputStorage.h"
#include "core/MemoryStorage.h"

TEST(MemoryStorage, ChunksGrowAndAreSharedWithInputs)
{
    std::vector<unsigned char> data(8193);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 31 + 7);
    // One byte more than a chunk of 8192 holds, so the write must cross into a second chunk.
    auto out = std::make_unique<MemoryOutputStorage>(8192);
    EXPECT_EQ(out->write(data.data(), 8193), 8193);
    EXPECT_EQ(out->chunks()->chunk_count(), 2);
    EXPECT_EQ(out->size(), 8193);
    std::unique_ptr<InputStorage> in(out->create_input_storage());
    // The output and the input each hold a reference to the same chunks; nothing is copied, which
    // is why later writes show up in the input.
    EXPECT_EQ(out->chunks().use_count(), 2);
    std::vector<unsigned char> got(9000);
    EXPECT_EQ(in->read(got.data(), 9000), 8193);
    got.resize(8193);
    EXPECT_EQ(got, data);
    EXPECT_EQ(in->get(), -1);
    EXPECT_TRUE(in->eof());

    // Bytes written later become readable; the input outlives the output.
    unsigned char more[50];
    std::memset(more, 0xAB, 50);
    out->write(more, 50);
    EXPECT_EQ(in->size(), 8243);
    EXPECT_EQ(in->get(), 0xAB);
    // The input's own reference must now keep the chunks alive.
    out.reset();
    EXPECT_EQ(in->seek(8192), 8192);
    EXPECT_EQ(in->get(), data[8192]);
    EXPECT_EQ(in->move(-20000), -8193);
}

TEST(MemoryStorage, OutputPositioningAndSkip)
{
    MemoryOutputStorage out(4);
    unsigned char twelve[12];
    for (int i = 0; i < 12; ++i)
        twelve[i] = static_cast<unsigned char>(i + 1);
    out.write(twelve, 12);
    EXPECT_EQ(out.seek(5), 5);
    EXPECT_EQ(out.move(-20), -5);
    EXPECT_EQ(out.seek(5), 5);
    EXPECT_EQ(out.move(20), 7);
    EXPECT_EQ(out.seek(5), 5);
    // From 5 to 15: bytes 5 to 11 are kept, and 12 to 14 are added as zeros.
    EXPECT_EQ(out.skip(10), 10);
    EXPECT_EQ(out.size(), 15);
    EXPECT_EQ(out.seek_end(5), 0);
    // Steps back from 15 to 14, so the next put replaces the last zero rather than growing the
    // data.
    EXPECT_TRUE(out.unput());
    EXPECT_EQ(out.put(0x99), 0x99);
    std::unique_ptr<InputStorage> in(out.create_input_storage());
    std::vector<unsigned char> got(15);
    ASSERT_EQ(in->read(got.data(), 15), 15);
    std::vector<unsigned char> expect(twelve, twelve + 12);
    expect.insert(expect.end(), {0, 0, 0x99});
    EXPECT_EQ(got, expect);
    out.close();
    EXPECT_TRUE(out.closed());

    unsigned char seg[3] = {1, 2, 3};
    RstCountedPtr<MemoryStorageChunks> chunks(new MemoryStorageChunks(3, seg));
    MemoryInputStorage wrapped(chunks);
    EXPECT_EQ(wrapped.size(), 3);
    EXPECT_EQ(wrapped.skip(2), 2);
    EXPECT_EQ(wrapped.get(), 3);
}

TEST(ByteArrayStorage, OutputStaysInsideTheCallersArea)
{
    // The storage is given only four of the six bytes; the other two stay 9 unless a write
    // overruns.
    unsigned char area[6] = {9, 9, 9, 9, 9, 9};
    ByteArrayOutputStorage out(area, 4);
    const unsigned char six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(out.write(six, 6), 4);
    EXPECT_EQ(out.put(7), -1);
    EXPECT_EQ(out.size(), 4);
    EXPECT_EQ(out.skip(3), 0);
    EXPECT_EQ(area[4], 9);
    EXPECT_EQ(out.seek_end(100), 0); // clamped to the end of the data
    EXPECT_EQ(out.tell(), 4);
    EXPECT_EQ(out.seek_end(-100), -4);
    // Overwriting from the start works even though the area is full: 5 and 6 replace 1 and 2.
    EXPECT_EQ(out.write(six + 4, 2), 2);
    EXPECT_EQ(area[0], 5);

    unsigned char ten[10];
    std::memset(ten, 0x77, 10);
    ByteArrayOutputStorage o2(ten, 10);
    o2.write(six, 3);
    // The bound is the three bytes written so far, not the capacity of 10.
    EXPECT_EQ(o2.seek(8), 3);
    EXPECT_EQ(o2.seek(1), 1);
    EXPECT_EQ(o2.skip(4), 4); // 1..2 kept, 3..4 zero
    EXPECT_EQ(o2.size(), 5);
    EXPECT_EQ(ten[1], 2);
    EXPECT_EQ(ten[3], 0);
    EXPECT_EQ(ten[5], 0x77);
    std::unique_ptr<InputStorage> in(o2.create_input_storage());
    // An input made here spans the whole area of 10 bytes, not just the 5 written.
    EXPECT_EQ(in->size(), 10);
    o2.close();
    EXPECT_TRUE(o2.closed());
    EXPECT_EQ(o2.put(1), -1);
}

TEST(ByteArrayStorage, InputReadsInPlaceOrFromItsCopy)
{
    std::vector<unsigned char> v = {10, 20, 30, 40};
    // Built from a vector, the storage keeps its own copy, so changing v afterwards has no effect.
    // The pointer pair used further down reads in place and sees 99.
    ByteArrayInputStorage copy(v);
    v[0] = 99;
    EXPECT_EQ(copy.get(), 10);
    EXPECT_EQ(copy.seek_end(5), 0); // clamped: reads never see a negative count
    unsigned char b[8];
    EXPECT_EQ(copy.read(b, 8), 0);
    EXPECT_EQ(copy.read(b, -3), 0);
    EXPECT_EQ(copy.seek_end(-3), -3);
    EXPECT_EQ(copy.read(b, 8), 3);
    EXPECT_EQ(copy.seek(9), 4);
    EXPECT_EQ(copy.move(-9), -4);
    // move(-9) returned to 0, so skip(3) reaches 3, unget() steps to 2, and the next byte is 30.
    EXPECT_EQ(copy.skip(3), 3);
    EXPECT_TRUE(copy.unget());
    EXPECT_EQ(copy.get(), 30);

    ByteArrayInputStorage view(v.data(), v.data() + 4);
    EXPECT_EQ(view.get(), 99);
    view.close();
    EXPECT_TRUE(view.closed());
    EXPECT_EQ(view.get(), -1);

    ByteArrayInputStorage empty(std::vector<unsigned char>{});
    EXPECT_FALSE(empty.closed());
    EXPECT_TRUE(empty.eof());
}

TEST(ConsecutiveInputStorage, ReadsPartsAsOne)
{
    const unsigned char p1[] = {1, 2, 3};
    const unsigned char p2[] = {4, 5, 6, 7, 8};
    ByteArrayInputStorage a(p1, 3), b(p2, 5);
    b.seek(4); // rewound when reached
    // The null entry is passed over and adds nothing to the size: 3 + 5 = 8.
    ConsecutiveInputStorage c({&a, nullptr, &b});
    EXPECT_EQ(c.size(), 8);
    unsigned char buf[8];
    // Takes three bytes from the first part and three from the second. That buf[3] is 4 shows the
    // second was read from its start, despite the earlier seek(4).
    EXPECT_EQ(c.read(buf, 6), 6);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(c.tell(), 6);
    // Goes back across the join, from 6 in the second part to 1 in the first.
    EXPECT_EQ(c.move(-5), -5);
    EXPECT_EQ(c.tell(), 1);
    EXPECT_EQ(c.get(), 2);
    EXPECT_EQ(c.seek(7), 7);
    EXPECT_EQ(c.read(buf, 8), 1);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(c.read(buf, 8), 0);
    EXPECT_EQ(c.get(), -1);
    EXPECT_TRUE(c.eof());
    EXPECT_EQ(c.seek_end(-8), -8);
    EXPECT_EQ(c.get(), 1);
    EXPECT_EQ(c.move(100), 7);
    c.close();
    EXPECT_TRUE(c.closed());
    // Closing the joined storage leaves its parts open; they remain the caller's.
    EXPECT_FALSE(a.closed());

    ConsecutiveInputStorage none({});
    EXPECT_EQ(none.get(), -1);
    EXPECT_EQ(none.size(), 0);
    EXPECT_TRUE(none.eof());

    // Open yet without data: reads give 0 and rewind() still succeeds.
    EmptyInputStorage e;
    EXPECT_FALSE(e.closed());
    EXPECT_EQ(e.read(buf, 3), 0);
    EXPECT_TRUE(e.rewind());
}
