// Calls that need a process of their own: what the first call into the library meets is made once for the
// process, so this program holds nothing else.
//
// This program's operator new can make the status holder's allocation fail once.
#include "RSTHelper/rastgate_fixture.h"

#include "core/RstStatus.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Set: the next allocation of a status holder's size fails (once).
std::atomic<bool> g_fail_holder{false};

void* take(std::size_t n, bool nothrow)
{
    if (n == sizeof(RstStatusHolder) && g_fail_holder.exchange(false)) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n ? n : 1);
    if (!p && !nothrow)
        throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(std::size_t n) { return take(n, false); }
void* operator new[](std::size_t n) { return take(n, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace rastgate_test;

namespace {

std::string data_file(const char* name) { return std::string(SCAN_TEST_DATA) + "/rastgate/" + name; }

// The process's first call cannot make the status holder: that call fails as out of memory, and the holder is
// made on the next one, so that a damaged page after it still fails every transfer.
TEST_F(Rastgate, AFirstCallThatCannotMakeTheStatusHolderFailsAndTheNextMakesIt)
{
    const std::string damaged = data_file("tiff-g4-damaged.tif");
    HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
    g_fail_holder = true;
    EXPECT_EQ(RSTHelperNativeTransfer(no_progress, damaged.c_str(), &block), 131);
    ASSERT_FALSE(g_fail_holder) << "the status holder was made before the first call";
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(logged("[_RSTHelperCreateDIB]Error occurred! : RstStatus::Code = -1 : PLORB code = 131"));

    for (int call = 0; call < 2; ++call) {
        block = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(RSTHelperNativeTransfer(no_progress, damaged.c_str(), &block), 145) << call;
        EXPECT_EQ(block, nullptr);
        const std::string out = dir.path("out.bmp");
        EXPECT_EQ(RSTHelperFileTransfer(no_progress, damaged.c_str(), out.c_str(), RSTHELPER_OUT_BMP), 145) << call;
    }
    // A page that is whole still is.
    block = nullptr;
    ASSERT_EQ(RSTHelperNativeTransfer(no_progress, data_file("tiff-g4-intact.tif").c_str(), &block), 0);
    ASSERT_NE(block, nullptr);
    GlobalFree(block);
}

} // namespace
