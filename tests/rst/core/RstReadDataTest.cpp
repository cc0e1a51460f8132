#include "core/RstReadData.h"

#include <gtest/gtest.h>

#include "core/BitReverse.h"
#include "core/ByteArrayStorage.h"
#include "core/FileStorage.h"
#include "core/MemoryStorage.h"
#include "core/StorageBuffer.h"
#include "support/oracle.h"

namespace {

class Source : public RstReadData {
public:
    using RstReadData::RstReadData;
    int read(unsigned char* line) override { return current()->read(line, 4); }
    void reset() override { current()->rewind(); }
};

} // namespace

// The decorator stack: a window only where the data do not span the storage, a read buffer only for
// storages that are neither in memory nor buffering themselves, a bit reversal on top when asked.
TEST(RstReadData, DecoratorStackFollowsTheStorage)
{
    scan_test::TempDir dir;
    std::vector<unsigned char> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    scan_test::write_file(dir.path("d"), bytes);
    RstHeader h;
    unsigned char line[4];
    {
        FileInputStorage file(dir.path("d"));
        auto* s = new Source(&file, h, false, 8192);
        ASSERT_TRUE(s->ensure_initiated());
        EXPECT_EQ(s->read(line), 4);
        EXPECT_EQ(file.tell(), 1000); // read ahead in one block
        s->end();
        EXPECT_EQ(file.tell(), 4); // the storage is left after the bytes consumed
    }
    {
        FileInputStorage file(dir.path("d"));
        file.seek(100);
        auto* s = new Source(&file, h, 10, true, 8192);
        ASSERT_TRUE(s->ensure_initiated());
        EXPECT_EQ(s->window().size(), 10);
        EXPECT_EQ(s->read(line), 4);
        EXPECT_EQ(line[0], rst_bit_reverse(100));
        EXPECT_EQ(s->read(line), 4);
        EXPECT_EQ(s->read(line), 2);
        EXPECT_EQ(s->read(line), 0);
        s->end();
    }
    {
        ByteArrayInputStorage arr(bytes.data(), 1000);
        arr.seek(10);
        auto* s = new Source(&arr, h, false, 8192);
        ASSERT_TRUE(s->ensure_initiated());
        EXPECT_EQ(s->read(line), 4);
        EXPECT_EQ(line[0], 10);
        EXPECT_EQ(arr.tell(), 14); // no read-ahead
        s->end();
        MemoryOutputStorage mem;
        mem.write(bytes.data(), 1000);
        std::unique_ptr<InputStorage> in(mem.create_input_storage());
        s = new Source(in.get(), h, false, 8192);
        ASSERT_TRUE(s->ensure_initiated());
        EXPECT_EQ(s->read(line), 4);
        EXPECT_EQ(in->tell(), 4);
        s->end();
    }
    {
        FileInputStorage file(dir.path("d"));
        InputStorageBuffer own(&file, 16);
        auto* s = new Source(&own, h, false, 4096);
        ASSERT_TRUE(s->ensure_initiated());
        EXPECT_EQ(own.buffer_size(), 4096);
        EXPECT_EQ(s->read(line), 4);
        EXPECT_EQ(own.tell(), 4);
        EXPECT_EQ(file.tell(), 1000); // through the storage's own buffer
        s->end();
    }
}
