// The exports when one allocation fails, at every point of the call in turn: a result code, never an
// exception; the page as it was, no temporary file and no destination of a failed file transfer.
//
// This program's operator new counts the allocations of the calling thread and can make one of them fail.
#include "rastgate_fixture.h"

#include <cstdlib>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local long g_fail_in = -1; // allocations left before the one that fails; -1: none fails
thread_local long g_taken = 0;

void* take(std::size_t n, bool nothrow)
{
    if (g_fail_in == 0) {
        g_fail_in = -1;
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    if (g_fail_in > 0)
        --g_fail_in;
    ++g_taken;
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

// Runs `call` once to count its allocations, then once for each of (up to about 400 of) them with that
// allocation failing; `prepare` runs before each call, `check` sees each result.
template <class Prepare, class Call, class Check>
void every_allocation_fails(Prepare&& prepare, Call&& call, Check&& check)
{
    prepare();
    g_taken = 0;
    call();
    const long count = g_taken;
    ASSERT_GT(count, 0);
    const long step = count / 400 + 1;
    for (long n = 0; n < count; n += step) {
        int result = -1;
        prepare();
        g_fail_in = n;
        try {
            result = call();
        } catch (...) {
            g_fail_in = -1;
            ADD_FAILURE() << "an exception left the export at allocation " << n << " of " << count;
            continue;
        }
        g_fail_in = -1;
        check(result, n);
    }
}

// How a case takes its page.
enum class Export { Memory, File, Correct };

// A memory transfer from initialise to terminate, the rows in a buffer made beforehand (a failing
// allocation of the test's own would not be the library's).
int memory_transfer(const std::string& page, std::vector<unsigned char>& buffer)
{
    HANDLE_MEM_XFER* handle = nullptr;
    int result = RSTHelperMemoryInitialize(no_progress, page.c_str(), &handle);
    if (result != 0) {
        EXPECT_EQ(handle, nullptr);
        return result;
    }
    MEM_XFER_BLOCK block{};
    int end = 0;
    while (result == 0 && !end)
        result = RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &block, &end);
    RSTHelperMemoryTerminate(handle);
    return result;
}

TEST_F(Rastgate, NoAllocationFailureLeavesAnExport)
{
    SCAN_REQUIRE_TOOL("convert");
    RSTHelperInitialize(nullptr); // the recording log allocates
    const std::string tmp = dir.path("tmp");
    ::mkdir(tmp.c_str(), 0777);
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved = old_tmpdir ? old_tmpdir : "";
    setenv("TMPDIR", tmp.c_str(), 1);

    const Bytes gray = pnm("P5", 60, 40, [](int x, int y, int) { return (x * 3 + y * 5) & 0xFF; });
    const Bytes bits = pnm("P4", 60, 40, [](int x, int y, int) { return (x / 6 + y / 5) % 2; });
    const Bytes colour = pnm("P6", 48, 32, [](int x, int y, int c) { return (x * 5 + y * 3 + c * 80) & 0xFF; });
    const Bytes three = pnm("P6", 33, 17, [](int x, int, int c) { return (x % 3 == c) * 255; });
    const CORRECT_SIZE_PARAM p{50, 50, -5, 0, 10, 0, 0};
    struct Case {
        std::string page;
        Export call;
        int out_format; // of a file transfer
        const CORRECT_SIZE_PARAM* param = nullptr;
    };
    const Case cases[] = {
        // A page the correction refuses once it has made its temporary file and opened and probed the page.
        {convert_to(dir, gray, "g.gif", {}), Export::Correct, 0, &p},
        // Palette pages through the colour map.
        {dir.path("g.gif"), Export::Memory, 0},
        {convert_to(dir, three, "pal.bmp", {"-type", "Palette"}), Export::Memory, 0},
        {convert_to(dir, three, "pal.tif", {"-type", "Palette", "-compress", "LZW"}), Export::Memory, 0},
        // TIFF pages: coded and uncompressed strips, rows and files.
        {convert_to(dir, gray, "l.tif", {"-compress", "LZW"}), Export::Memory, 0},
        {convert_to(dir, gray, "u.tif", {"-compress", "None", "-define", "tiff:rows-per-strip=8"}), Export::File,
         RSTHELPER_OUT_JPEG},
        {convert_to(dir, bits, "b.tif", {"-compress", "Group4"}), Export::File, RSTHELPER_OUT_BMP},
        // The correction of a JPEG page, and the reader chain of the page it replaces.
        {convert_to(dir, colour, "c.jpg", {}), Export::Correct, 0, &p},
    };
    const std::string out = dir.path("out");
    std::vector<unsigned char> buffer(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const Bytes page_file = scan_test::read_file(c.page);
        const std::string page = dir.path("page") + c.page.substr(c.page.rfind('.'));
        every_allocation_fails(
            [&] {
                scan_test::write_file(page, page_file);
                ::unlink(out.c_str());
            },
            [&] {
                switch (c.call) {
                case Export::Memory:
                    return memory_transfer(page, buffer);
                case Export::File:
                    return RSTHelperFileTransfer(no_progress, page.c_str(), out.c_str(), c.out_format);
                default:
                    return RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), c.param);
                }
            },
            [&](int result, long n) {
                EXPECT_TRUE(result == 0 || result == RSTHELPER_ERR_NO_MEMORY || result == RSTHELPER_ERR_TEMP_NAME ||
                            result == RSTHELPER_ERR_FILE || result == RSTHELPER_ERR_FILE_OPEN ||
                            result == RSTHELPER_ERR_RASTER || result == RSTHELPER_ERR_ILLEGAL)
                    << result << " at " << n;
                if (result != 0 || c.call != Export::Correct)
                    EXPECT_EQ(scan_test::read_file(page), page_file) << n;
                if (result != 0 && c.call == Export::File)
                    EXPECT_NE(::access(out.c_str(), F_OK), 0) << n;
                EXPECT_EQ(entries(tmp), 0) << n;
            });
    }

    if (old_tmpdir)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    RSTHelperInitialize(record_line);
}

} // namespace
