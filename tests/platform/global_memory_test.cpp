#include "globalmem.h"

#include "platform/handles.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(GlobalMemory, LockSizeUnlockFree)
{
    HGLOBAL block = GlobalAlloc(GHND, 1000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 1000u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    std::memset(bytes, 0xAB, 1000);
    EXPECT_EQ(GlobalLock(block), bytes); // the block stays where it is
    EXPECT_NE(GlobalUnlock(block), 0);
    EXPECT_EQ(GlobalUnlock(block), 0);
    EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GlobalUnlock(block), 0);
    EXPECT_EQ(platform::GetLastError(), 158u);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalMemory, DeadAndForeignHandlesAreRefused)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(GlobalFree(block), nullptr);
    int not_a_block = 0;
    for (HGLOBAL h : {block, static_cast<HGLOBAL>(&not_a_block)}) {
        EXPECT_EQ(GlobalLock(h), nullptr);
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GlobalSize(h), 0u);
        EXPECT_EQ(GlobalUnlock(h), 0);
        EXPECT_EQ(GlobalFree(h), h);
    }
}

TEST(GlobalMemory, SizeLimitAndCap)
{
    struct Case {
        size_t cap;
        size_t bytes;
        bool given;
    } cases[] = {
        {0, 0, true},           {0, 0x80000000u, false}, {0, SIZE_MAX, false},
        {4096, 4096, true},     {4096, 4097, false},
    };
    for (const Case& c : cases) {
        GlobalMemorySetCap(c.cap);
        platform::SetLastError(0);
        HGLOBAL block = GlobalAlloc(GHND, c.bytes);
        EXPECT_EQ(block != nullptr, c.given) << c.cap << " " << c.bytes;
        if (!c.given) {
            EXPECT_EQ(platform::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
        }
        GlobalFree(block);
    }
    EXPECT_EQ(GlobalMemorySetCap(0), 4096u);
    EXPECT_EQ(GlobalAlloc(0x8000u, 4), nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
