// What every storage answers alike, whatever it is built on.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ByteArrayStorage.h"
#include "core/FileStorage.h"
#include "core/MemoryStorage.h"
#include "core/NestedStorage.h"
#include "core/StorageBuffer.h"
#include "support/oracle.h"

namespace {

std::vector<unsigned char> twenty_bytes()
{
    std::vector<unsigned char> v(20);
    for (int i = 0; i < 20; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<unsigned char>(100 + i);
    return v;
}

// The whole content of an output storage, read back through the input it makes.
std::vector<unsigned char> contents(OutputStorage& out)
{
    std::unique_ptr<InputStorage> in(out.create_input_storage());
    std::vector<unsigned char> v(static_cast<std::size_t>(in->size()));
    in->read(v.data(), static_cast<int>(v.size()));
    return v;
}

} // namespace

// seek_end answers the new position minus the size, and a seek before the start stops at 0, on every input
// storage and through every decorator that positions.
TEST(StorageContract, SeekEndAndNegativeSeek)
{
    scan_test::TempDir dir;
    const std::vector<unsigned char> data = twenty_bytes();
    scan_test::write_file(dir.path("d"), data);
    MemoryOutputStorage mem;
    mem.write(data.data(), 20);

    struct Case {
        std::string name;
        std::function<std::unique_ptr<InputStorage>(std::vector<std::unique_ptr<InputStorage>>&)> make;
    };
    const Case cases[] = {
        {"file", [&](auto&) { return std::make_unique<FileInputStorage>(dir.path("d")); }},
        {"memory", [&](auto&) { return std::unique_ptr<InputStorage>(mem.create_input_storage()); }},
        {"byte array", [&](auto&) { return std::make_unique<ByteArrayInputStorage>(data.data(), 20); }},
        {"buffer over byte array",
         [&](auto& keep) {
             keep.push_back(std::make_unique<ByteArrayInputStorage>(data.data(), 20));
             return std::make_unique<InputStorageBuffer>(keep.back().get(), 8);
         }},
        {"buffer over file",
         [&](auto& keep) {
             keep.push_back(std::make_unique<FileInputStorage>(dir.path("d")));
             return std::make_unique<InputStorageBuffer>(keep.back().get(), 8);
         }},
        {"window over file",
         [&](auto& keep) {
             keep.push_back(std::make_unique<FileInputStorage>(dir.path("d")));
             return std::make_unique<NestedInputStorage>(keep.back().get());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<InputStorage>> keep;
        std::unique_ptr<InputStorage> s = c.make(keep);
        ASSERT_EQ(s->size(), 20);
        EXPECT_EQ(s->seek(10), 10);
        EXPECT_EQ(s->get(), data[10]);
        EXPECT_EQ(s->seek_end(-4), -4);
        EXPECT_EQ(s->tell(), 16);
        EXPECT_EQ(s->get(), data[16]);
        EXPECT_EQ(s->seek_end(0), 0);
        EXPECT_EQ(s->get(), -1);
        EXPECT_EQ(s->seek(-5), 0);
        EXPECT_EQ(s->tell(), 0);
        EXPECT_EQ(s->get(), data[0]);
    }
}

// unput steps back one byte. Stepping back inside what was written keeps every byte, as a memory storage
// does; only the byte written last, still waiting in a write buffer, is dropped.
TEST(StorageContract, UnputInsideTheWrittenBytesKeepsThem)
{
    scan_test::TempDir dir;
    const unsigned char abcd[4] = {'A', 'B', 'C', 'D'};
    auto text = [](const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); };
    for (bool buffered : {false, true}) {
        for (bool file : {false, true}) {
            SCOPED_TRACE(std::string(buffered ? "buffered " : "") + (file ? "file" : "memory"));
            std::unique_ptr<OutputStorage> base;
            if (file)
                base = std::make_unique<FileOutputStorage>(dir.path("u"));
            else
                base = std::make_unique<MemoryOutputStorage>();
            std::unique_ptr<OutputStorage> top;
            if (buffered)
                top = std::make_unique<OutputStorageBuffer>(base.get(), 64);
            OutputStorage& s = buffered ? *top : *base;
            ASSERT_EQ(s.write(abcd, 4), 4);
            EXPECT_EQ(s.move(-2), -2);
            EXPECT_TRUE(s.unput());
            EXPECT_EQ(s.tell(), 1);
            EXPECT_EQ(text(contents(s)), "ABCD");
        }
    }
    MemoryOutputStorage mem;
    OutputStorageBuffer buffer(&mem, 64);
    buffer.write(abcd, 4);
    EXPECT_TRUE(buffer.unput());
    EXPECT_EQ(text(contents(buffer)), "ABC");
}

// A shared-position window that would start before the storage's start is refused: closed and empty, and
// its sizes cannot overflow.
TEST(StorageContract, SharedWindowRefusesANegativeStart)
{
    const std::vector<unsigned char> data = twenty_bytes();
    ByteArrayInputStorage in(data.data(), 20);
    in.seek(7);
    MovableInputStreamBound<MoveInMoveOutInputStorage> bad(&in, -0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_TRUE(bad.closed());
    EXPECT_EQ(bad.size(), 0);
    EXPECT_EQ(bad.tell(), 0);
    EXPECT_EQ(bad.get(), -1);
    unsigned char b[4];
    EXPECT_EQ(bad.read(b, 4), 0);
    EXPECT_EQ(bad.seek_end(0), 0);
    EXPECT_EQ(in.tell(), 7);
    MovableInputStreamBound<MoveInMoveOutInputStorage> good(&in, 18, 0x7FFFFFFF);
    EXPECT_FALSE(good.closed());
    EXPECT_EQ(good.size(), 0x7FFFFFFF - 18);
    EXPECT_EQ(good.read(b, 4), 2);
    EXPECT_EQ(b[0], data[18]);
    EXPECT_EQ(in.tell(), 7);
}
