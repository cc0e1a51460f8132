// The size correction when one allocation fails, at every point of the call in turn: a result code, never
// an exception; the page as it was and no temporary file.
//
// This program's operator new counts the allocations of the calling thread and can make one of them fail.
#include "rastgate_fixture.h"

#include <cstdlib>
#include <dirent.h>
#include <new>
#include <sys/stat.h>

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

int entries(const std::string& path)
{
    int n = 0;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        ::closedir(d);
    }
    return n;
}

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

TEST_F(Rastgate, NoAllocationFailureLeavesAnExport)
{
    SCAN_REQUIRE_TOOL("convert");
    RSTHelperInitialize(nullptr); // the recording log allocates
    const std::string tmp = dir.path("tmp");
    ::mkdir(tmp.c_str(), 0777);
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved = old_tmpdir ? old_tmpdir : "";
    setenv("TMPDIR", tmp.c_str(), 1);

    // A page the correction refuses once it has made its temporary file and opened and probed the page: the
    // calls' own work around the pipeline, which the stage model's tests cover on their own.
    const Bytes pgm = pnm("P5", 60, 40, [](int x, int y, int) { return (x * 3 + y * 5) & 0xFF; });
    const std::string source = convert_to(dir, pgm, "g.gif", {});
    const Bytes page_file = scan_test::read_file(source);
    const std::string page = dir.path("page.gif");
    const CORRECT_SIZE_PARAM p{50, 50, -5, 0, 10, 0, 0};
    every_allocation_fails([&] { scan_test::write_file(page, page_file); },
                           [&] { return RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), &p); },
                           [&](int result, long n) {
                               if (result != 0) {
                                   EXPECT_EQ(scan_test::read_file(page), page_file) << n;
                               }
                               EXPECT_EQ(entries(tmp), 0) << n;
                           });

    if (old_tmpdir)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    RSTHelperInitialize(record_line);
}

} // namespace
