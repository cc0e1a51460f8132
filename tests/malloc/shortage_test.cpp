// The exports when memory runs out at the C level: malloc, calloc or realloc of the library, of the C
// library and of libpng and zlib beneath it fail, once at each point of a call in turn and for good from
// each point on. A call that ends 0 hands over what it hands over without a failure; a call that fails
// leaves the page as it was, no destination of a file transfer and no temporary file; nothing is left on
// the heap either way.
#include "RSTHelper/rastgate_fixture.h"
#include "malloc/allocation_shortage.h"
#include "platform/files.h"
#include "platform/text.h"
#include "rst/support/pipeline_util.h"

#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstStatus.h"
#include "tarvel/RstJBIG.h"
#include "codec/RstJBIGOption.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace rastgate_test;

namespace {

// How a case takes its page.
enum class Export { Memory, File, Correct, Bitmap, Preview };

const char* export_name(Export e)
{
    switch (e) {
    case Export::Memory: return "memory";
    case Export::File: return "file";
    case Export::Correct: return "correction";
    case Export::Bitmap: return "bitmap";
    default: return "preview";
    }
}

// A memory transfer from initialise to terminate; each block's geometry and rows are appended to `rows`
// within the capacity reserved for them, so that the test itself allocates nothing while it runs.
int memory_transfer(const std::string& page, Bytes& buffer, Bytes& rows)
{
    HANDLE_MEM_XFER* handle = nullptr;
    int result = RSTHelperMemoryInitialize(no_progress, page.c_str(), &handle);
    if (result != 0)
        return result;
    MEM_XFER_BLOCK block{};
    int end = 0;
    while (result == 0 && !end) {
        result = RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &block, &end);
        if (result != 0)
            break;
        if (rows.size() + sizeof block + std::size_t(block.bytes) > rows.capacity()) {
            result = -1;
            break;
        }
        const auto* geometry = reinterpret_cast<const unsigned char*>(&block);
        rows.insert(rows.end(), geometry, geometry + sizeof block);
        rows.insert(rows.end(), buffer.begin(), buffer.begin() + block.bytes);
    }
    RSTHelperMemoryTerminate(handle);
    return result;
}

class Shortage : public Rastgate {
protected:
    void SetUp() override
    {
        Rastgate::SetUp();
        RSTHelperInitialize(nullptr); // the recording log allocates
        const char* old = std::getenv("TMPDIR");
        saved_ = old ? old : "";
        had_ = old != nullptr;
        // A temporary folder whose path is longer than any string kept without an allocation.
        tmp_ = dir.path("temporary-files-of-the-correction");
        ::mkdir(tmp_.c_str(), 0777);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override
    {
        shortage::disarm();
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        RSTHelperInitialize(record_line);
    }

    struct Case {
        std::string page;
        Export call;
        int arg = 0; // a file transfer's output format, a preview's box side
        int whole_result = 0;
    };

    // Runs the case without a failure, then with each allocation failing in turn (Mode::One) and with
    // every allocation failing from each point on (Mode::Lasting). A call of more allocations than
    // `limit` fails every k-th of them, and says so.
    void run(const Case& c, long limit = 3000)
    {
        SCOPED_TRACE(c.page + " through the " + export_name(c.call) + " export " + std::to_string(c.arg));
        const Bytes page_file = scan_test::read_file(c.page);
        const std::string page = dir.path("page") + c.page.substr(c.page.rfind('.'));
        const std::string out = dir.path("out");
        const CORRECT_SIZE_PARAM param{50, 40, -5, 0, 6, 0, 0};
        Bytes buffer(16384), rows;
        HGLOBAL block = nullptr;
        auto prepare = [&] {
            scan_test::write_file(page, page_file);
            ::unlink(out.c_str());
            rows.clear();
            rows.reserve(1 << 20);
        };
        auto call = [&] {
            switch (c.call) {
            case Export::Memory:
                return memory_transfer(page, buffer, rows);
            case Export::File:
                return RSTHelperFileTransfer(no_progress, page.c_str(), out.c_str(), c.arg);
            case Export::Correct:
                return RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), &param);
            case Export::Bitmap:
                return RSTHelperNativeTransfer(no_progress, page.c_str(), &block);
            default:
                return RSTHelperPreviewTransfer(no_progress, page.c_str(), &block, c.arg, c.arg);
            }
        };
        // What the call handed over: rows, the file written or replaced, the bitmap.
        auto handed_over = [&] {
            switch (c.call) {
            case Export::Memory:
                return rows;
            case Export::File:
                return scan_test::read_file(out);
            case Export::Correct:
                return scan_test::read_file(page);
            default:
                return block ? take_dib(std::exchange(block, nullptr)).packed : Bytes{};
            }
        };

        prepare();
        shortage::reset_taken();
        const int whole_result = call();
        const long count = shortage::taken();
        ASSERT_EQ(whole_result, c.whole_result);
        const Bytes whole = handed_over();
        ASSERT_TRUE(whole_result != 0 || !whole.empty());
        ASSERT_GT(count, 0);
        const long step = count / limit + 1;
        if (step > 1)
            std::printf("[ sampled  ] %s through the %s export: %ld allocations, every %ld-th fails\n",
                        c.page.c_str(), export_name(c.call), count, step);

        for (shortage::Mode mode : {shortage::Mode::One, shortage::Mode::Lasting}) {
            const char* how = mode == shortage::Mode::One ? "one failure" : "lasting shortage";
            for (long n = 0; n < count; n += step) {
                prepare();
                const std::size_t heap = shortage::heap_in_use();
                shortage::arm(n, mode);
                const int result = call();
                const bool failed = shortage::failed();
                shortage::disarm();
                if (result == 0) {
                    EXPECT_TRUE(handed_over() == whole) << "other bytes after " << how << " at allocation " << n;
                } else {
                    EXPECT_TRUE(result == c.whole_result || result == RSTHELPER_ERR_NO_MEMORY ||
                                result == RSTHELPER_ERR_TEMP_NAME || result == RSTHELPER_ERR_FILE ||
                                result == RSTHELPER_ERR_FILE_OPEN || result == RSTHELPER_ERR_RASTER)
                        << result << " after " << how << " at allocation " << n;
                    EXPECT_TRUE(failed || result == c.whole_result) << result << " at " << n;
                    EXPECT_EQ(scan_test::read_file(page), page_file) << how << " at allocation " << n;
                    EXPECT_NE(::access(out.c_str(), F_OK), 0) << how << " at allocation " << n;
                    EXPECT_EQ(block, nullptr) << how << " at allocation " << n;
                }
                if (c.call != Export::Correct) {
                    EXPECT_EQ(scan_test::read_file(page), page_file) << how << " at allocation " << n;
                }
                EXPECT_EQ(entries(tmp_), 0) << "temporary file left after " << how << " at allocation " << n;
                if (block)
                    GlobalFree(std::exchange(block, nullptr));
                rows.clear();
                EXPECT_EQ(shortage::heap_in_use(), heap) << "bytes left on the heap after " << how
                                                         << " at allocation " << n << " of " << count;
                if (HasFailure())
                    return;
            }
        }
    }

    std::string tmp_;
    std::string saved_;
    bool had_ = false;
};

// Pages at 150 dpi, as bitmaps need.
std::string made(const scan_test::TempDir& dir, const Bytes& image, const std::string& name,
                 std::vector<std::string> options)
{
    options.insert(options.end(), {"-units", "PixelsPerInch", "-density", "150"});
    return convert_to(dir, image, name, options);
}

const Bytes& gray_page()
{
    static const Bytes page = pnm("P5", 60, 40, [](int x, int y, int) { return (x * 3 + y * 5) & 0xFF; });
    return page;
}

const Bytes& bilevel_page()
{
    static const Bytes page = pnm("P4", 60, 40, [](int x, int y, int) { return (x / 6 + y / 5) % 2; });
    return page;
}

const Bytes& colour_page()
{
    static const Bytes page = pnm("P6", 48, 32, [](int x, int y, int c) { return (x * 5 + y * 3 + c * 80) & 0xFF; });
    return page;
}

} // namespace

// A page of two pages is refused whatever fails while the correction looks for the second: it is never
// replaced by its first page.
TEST_F(Shortage, TwoPagesAreNeverCutToOne)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("tiffcp");
    const std::string one = made(dir, bilevel_page(), "one.tif", {"-compress", "Group4"});
    ASSERT_EQ(scan_test::run_tool({"tiffcp", one, one, dir.path("two.tif")}).exit_code, 0);
    run({dir.path("two.tif"), Export::Correct, 0, RSTHELPER_ERR_ILLEGAL});
}

// A gray JPEG-in-TIFF page (abbreviated strips over the tables of the page) corrected into a JPEG and
// transferred to one: the JFIF segment with the resolution is there, or the call fails; its rows come
// whole, and nothing leaks where the tables of the strips cannot all be made.
TEST_F(Shortage, JpegPagesKeepTheirJfifSegment)
{
    SCAN_REQUIRE_TOOL("convert");
    const std::string page = made(dir, gray_page(), "g.tif", {"-compress", "JPEG"});
    run({page, Export::Correct});
    run({page, Export::File, RSTHELPER_OUT_JPEG});
    run({page, Export::Memory});
}

// Interlaced pages store their rows before they deliver them: a store that cannot grow, in the GIF decoder
// or inside libpng, fails the transfer rather than delivering a page of one colour.
TEST_F(Shortage, InterlacedPagesFailRatherThanGoBlank)
{
    SCAN_REQUIRE_TOOL("convert");
    run({made(dir, colour_page(), "i.gif", {"-interlace", "GIF"}), Export::Memory});
    run({made(dir, colour_page(), "i.png", {"-interlace", "PNG"}), Export::Memory});
    run({dir.path("i.png"), Export::Bitmap});
}

// A palette PNG through the probe and the bitmap exports: the header the probe made is released whatever
// fails after it.
TEST_F(Shortage, PalettePngsLeaveNothingBehind)
{
    SCAN_REQUIRE_TOOL("convert");
    const Bytes twenty = pnm("P6", 33, 17, [](int x, int, int c) {
        return c == 0 ? x % 20 * 12 : c == 1 ? 255 - x % 20 * 12 : x % 20 * 7;
    });
    const std::string page = made(dir, twenty, "p.png", {"-type", "Palette", "-define", "png:color-type=3"});
    run({page, Export::Bitmap});
    run({page, Export::Preview, 16});
}

// Corrections of a bilevel and a colour page: the temporary file goes, also when every allocation fails
// from some point on and the temporary folder's path is long.
TEST_F(Shortage, CorrectionsLeaveNoTemporaryFile)
{
    SCAN_REQUIRE_TOOL("convert");
    run({made(dir, bilevel_page(), "b.tif", {"-compress", "Group4"}), Export::Correct});
    run({made(dir, colour_page(), "c.jpg", {}), Export::Correct});
}

// The platform's removal of a file allocates nothing: it removes a file of a long path, in the narrow and
// the wide form, while no allocation succeeds.
TEST(ShortageCleanup, FilesAreRemovedWithoutMemory)
{
    scan_test::TempDir dir;
    const std::string narrow = dir.path("a-temporary-file-of-a-long-name.tmp");
    const std::string wide = dir.path("another-temporary-file-\u00e9.tmp");
    const std::u16string wide16 = platform::utf8_to_utf16(wide);
    scan_test::write_file(narrow, "x");
    scan_test::write_file(wide, "x");
    BOOL removed_narrow = FALSE, removed_wide = FALSE;
    shortage::arm(0, shortage::Mode::Lasting);
    try {
        removed_narrow = platform::DeleteFileA(narrow.c_str());
        removed_wide = platform::DeleteFileW(wide16.c_str());
    } catch (...) {
    }
    shortage::disarm();
    EXPECT_TRUE(removed_narrow);
    EXPECT_TRUE(removed_wide);
    EXPECT_NE(::access(narrow.c_str(), F_OK), 0);
    EXPECT_NE(::access(wide.c_str(), F_OK), 0);
}

namespace {

// Records the errors reported instead of unwinding, and allocates nothing while it does.
class QuietObserver : public RstObserver {
public:
    int notify(const void*, const int& code, const char*) override
    {
        if (errors++ == 0)
            first = code;
        return code;
    }
    int errors = 0;
    int first = RST_OK;
};

} // namespace

// A JBIG colour page whose plane store cannot grow for its lines: the reader reports the failure as the
// error it is, never blank lines under success.
TEST(ShortageJbig, PlaneStoreThatCannotGrowIsAnError)
{
    // Three bit planes of 300 lines in one stripe (rows of whole bytes): the store of the planes grows past
    // its first 256 lines.
    const int width = 40, height = 300;
    const RstHeader h = rsttest::raster_header(width, height, 1, 3, rst_color_type_rgb());
    const std::size_t row = std::size_t(h.line_bytes());
    Bytes src(row * height);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 37 / 5);
    MemoryOutputStorage out;
    const RstEncodeJBIGT43Option option(128, 0, 300, 0);
    RstPushWrite* w = RstPushWriteT43::create(&out, h, &option);
    ASSERT_NE(w, nullptr);
    for (int y = 0; y < height; ++y)
        ASSERT_GT(w->write(src.data() + y * row), 0);
    w->end();
    std::unique_ptr<InputStorage> written(out.create_input_storage());
    Bytes code(std::size_t(written->size()));
    written->read(code.data(), int(code.size()));

    QuietObserver observer;
    RstObserver* saved = RstStatusHolder::instance()->set_observer(&observer);
    Bytes got(src.size());
    // Reads the page with allocation n failing (-1: none); the errors it reported.
    auto read = [&](long n) {
        observer = QuietObserver();
        std::fill(got.begin(), got.end(), 0xEE);
        ByteArrayInputStorage in(code.data(), int(code.size()));
        shortage::reset_taken();
        if (n >= 0)
            shortage::arm(n, shortage::Mode::One);
        if (RstRead* r = RstReadJBIGT43::create(&in)) {
            for (int y = 0; y < height; ++y)
                r->read(got.data() + y * row);
            r->end();
        }
        shortage::disarm();
        return observer.errors;
    };
    ASSERT_EQ(read(-1), 0);
    ASSERT_EQ(got, src);
    const long count = shortage::taken();
    for (long n = 0; n < count; ++n) {
        const int errors = read(n);
        EXPECT_TRUE(errors > 0 || got == src) << "other lines without an error after allocation " << n;
        if (errors > 0) {
            EXPECT_EQ(observer.first, RST_NO_MEMORY) << n;
        }
    }
    RstStatusHolder::instance()->set_observer(saved);
}
