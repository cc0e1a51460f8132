// The exports when one allocation fails, and when every allocation fails from one on, at every point of
// the call in turn (malloc, calloc, realloc and operator new alike, of the library and of the libraries
// beneath it): a result code, never an exception; the page as it was, no temporary file and no destination
// of a failed file transfer; a call that succeeds hands over what it hands over without a failure, and
// nothing is left on the heap. Also the run-line turn of the raster library beneath, whose failures a
// caller may record instead of unwinding.
//
// The program's allocation functions (support/alloc_hooks.h) count the allocations of the calling thread and
// make one of them fail.
#include "rastgate_fixture.h"

#include "core/RstRoot.h"
#include "core/RstStatus.h"
#include "geometry/RstRotate90RLE.h"
#include "rst/support/heap_in_use.h"
#include "rst/support/pipeline_util.h"
#include "support/alloc_hooks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using namespace rastgate_test;

namespace {

// Runs `call` once without a failure, then with each of its allocations failing in turn: once the one
// allocation alone, once it and every allocation after it (a shortage that lasts). `prepare` runs before each
// call; `check` sees each result with n, the allocation that failed (-1 for the run without a failure), and
// whether the failure lasted, while no allocation fails. Each run leaves the heap as the run without a
// failure leaves it: where a run changed it, a run without a failure follows (what the library keeps between
// calls, such as the structure of the last document, is then as after any good call) and must give the heap
// back; where it does not, the pair is made once more from there and must, as a static that the library makes
// once for the process, on the first path that needs it, is made only once while a leak comes with each. A call of
// more than `most` allocations is failed at every (count / most + 1)-th of them, and says so in the test's
// output and its "sampled" property.
template <class Prepare, class Call, class Check>
void every_allocation_fails(Prepare&& prepare, Call&& call, Check&& check, long most = 600)
{
    prepare();
    const long first = alloc_hooks::taken();
    const int whole = call();
    const long count = alloc_hooks::taken() - first;
    {
        SCOPED_TRACE("without a failure"); // and room for the trace of each run below
        check(whole, -1, false);
    }
    ASSERT_GT(count, 0);
    const long step = count / (most + 1) + 1;
    if (step > 1) {
        const std::string line = "sampled: one allocation in every " + std::to_string(step) + " of " +
                                 std::to_string(count) + " fails";
        std::printf("%s\n", line.c_str());
        ::testing::Test::RecordProperty("sampled", line);
    }
    const auto start = std::chrono::steady_clock::now();
    for (const bool lasting : {false, true}) {
        for (long n = 0; n < count; n += step) {
            const char* kind = lasting ? " and after (lasting)" : " alone";
            const std::string where = "allocation " + std::to_string(n) + " of " + std::to_string(count) + kind;
            // One run, with allocation n failing where n >= 0; false when an exception left the call.
            auto run = [&](long fail) {
                int result = -1;
                prepare();
                if (fail >= 0)
                    alloc_hooks::fail_from(fail, lasting);
                try {
                    result = call();
                } catch (...) {
                    alloc_hooks::stop_failing();
                    ADD_FAILURE() << "an exception left the call at " << where;
                    return false;
                }
                alloc_hooks::stop_failing();
                SCOPED_TRACE(where);
                if (fail < 0) {
                    EXPECT_EQ(result, whole) << "a good call after a failure";
                }
                check(result, fail, fail >= 0 && lasting);
                return true;
            };
            std::size_t heap = rsttest::heap_in_use();
            if (!run(n))
                continue;
            bool settled = rsttest::heap_in_use() == heap;
            for (int pair = 0; pair < 2 && !settled; ++pair) {
                if (pair == 1) {
                    heap = rsttest::heap_in_use();
                    if (!run(n))
                        break;
                }
                if (!run(-1))
                    break;
                settled = rsttest::heap_in_use() == heap;
            }
            EXPECT_TRUE(settled) << "bytes left on the heap at " << where << " (" << rsttest::heap_in_use()
                                 << ", " << heap << " before)";
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%ld allocations, each failed alone and lasting: %lld ms\n", count, static_cast<long long>(ms.count()));
}

// Removes the files in the folder (a run's leftovers, reported once).
void remove_entries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(path + "/" + e->d_name);
        ::closedir(d);
    }
    for (const std::string& name : names)
        ::unlink(name.c_str());
}

// How a case takes its page.
enum class Export { Memory, File, Correct, Bitmap, Preview, Info };

// A memory transfer from initialise to terminate, the rows in a buffer made beforehand; each block's
// geometry and rows are appended to `rows` within the capacity reserved for them (a failing allocation of
// the test's own would not be the library's).
int memory_transfer(const std::string& page, Bytes& buffer, Bytes& rows)
{
    HANDLE_MEM_XFER* handle = nullptr;
    int result = RSTHelperMemoryInitialize(no_progress, page.c_str(), &handle);
    if (result != 0) {
        EXPECT_EQ(handle, nullptr);
        return result;
    }
    MEM_XFER_BLOCK block{};
    int end = 0;
    while (result == 0 && !end) {
        result = RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &block, &end);
        const auto* geometry = reinterpret_cast<const unsigned char*>(&block);
        if (result != 0)
            break;
        if (rows.size() + sizeof block + std::size_t(block.bytes) > rows.capacity()) {
            ADD_FAILURE() << "more rows than the room reserved for them";
            break;
        }
        rows.insert(rows.end(), geometry, geometry + sizeof block);
        rows.insert(rows.end(), buffer.begin(), buffer.begin() + block.bytes);
    }
    RSTHelperMemoryTerminate(handle);
    return result;
}

TEST_F(Rastgate, NoAllocationFailureLeavesAnExport)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("img2pdf");
    RSTHelperInitialize(nullptr); // the recording log allocates
    const std::string tmp = dir.path("tmp");
    ::mkdir(tmp.c_str(), 0777);
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved = old_tmpdir ? old_tmpdir : "";
    setenv("TMPDIR", tmp.c_str(), 1);

    // Small pages: every allocation of a call fails in turn under the sanitizers.
    const Bytes gray = pnm("P5", 60, 40, [](int x, int y, int) { return (x * 3 + y * 5) & 0xFF; });
    const Bytes bits = pnm("P4", 60, 40, [](int x, int y, int) { return (x / 6 + y / 5) % 2; });
    const Bytes colour = pnm("P6", 48, 32, [](int x, int y, int c) { return (x * 5 + y * 3 + c * 80) & 0xFF; });
    const Bytes three = pnm("P6", 33, 17, [](int x, int, int c) { return (x % 3 == c) * 255; });
    // Twenty colours: an 8-bit palette (three would make a 2-bit one, which is refused).
    const Bytes twenty = pnm("P6", 33, 17, [](int x, int, int c) {
        return c == 0 ? x % 20 * 12 : c == 1 ? 255 - x % 20 * 12 : x % 20 * 7;
    });
    // At 150 dpi, which bitmaps need.
    auto made = [&](const Bytes& image, const std::string& name, std::vector<std::string> options) {
        options.insert(options.end(), {"-units", "PixelsPerInch", "-density", "150"});
        return convert_to(dir, image, name, options);
    };
    const std::string jpeg = made(colour, "c.jpg", {});
    const std::string g4 = made(bits, "b.tif", {"-compress", "Group4"});
    const scan_test::ToolResult to_pdf = scan_test::run_tool({"img2pdf", "-o", dir.path("c.pdf"), jpeg});
    ASSERT_EQ(to_pdf.exit_code, 0) << to_pdf.err;
    const std::string pdf = dir.path("c.pdf");
    const CORRECT_SIZE_PARAM p{50, 50, -5, 0, 10, 0, 0};
    // The damaged G4 page's own size (600 x 400): the correction reads every row, the damaged ones too.
    const CORRECT_SIZE_PARAM whole_g4{600, 400, 0, 0, 0, 0, 0};
    struct Case {
        std::string page;
        Export call;
        int arg = 0; // a file transfer's output format, a preview's box side
        const CORRECT_SIZE_PARAM* param = nullptr;
        int expected = 0; // the result without a failure
    };
    const std::string data = std::string(SCAN_TEST_DATA) + "/rastgate/";
    const std::string cut_png = data + "cut-interlaced.png", cut_t85 = data + "cut-jbig-t85.tif",
                      damaged_g4 = data + "tiff-g4-damaged.tif", jpeg_tiff = data + "jpeg-gray-150dpi.tif",
                      palette_png = data + "palette.png";
    const Case cases[] = {
        // A page the correction refuses once it has made its temporary file and opened and probed the page.
        {made(gray, "g.gif", {}), Export::Correct, 0, &p, RSTHELPER_ERR_ILLEGAL},
        // Palette pages through the colour map.
        {dir.path("g.gif"), Export::Memory},
        {made(three, "pal.bmp", {"-type", "Palette"}), Export::Memory},
        {made(twenty, "pal.tif", {"-type", "Palette", "-compress", "LZW"}), Export::Memory},
        // TIFF pages: coded and uncompressed strips, rows and files.
        {made(gray, "l.tif", {"-compress", "LZW"}), Export::Memory},
        {made(gray, "u.tif", {"-compress", "None", "-define", "tiff:rows-per-strip=8"}), Export::File,
         RSTHELPER_OUT_JPEG},
        {g4, Export::File, RSTHELPER_OUT_BMP},
        {made(bits, "f.tif", {"-compress", "Fax"}), Export::File, RSTHELPER_OUT_BMP},
        {jpeg, Export::File, RSTHELPER_OUT_TIFF},
        // Rows of PNG, JPEG and PDF pages.
        {made(colour, "c.png", {}), Export::Memory},
        {jpeg, Export::Memory},
        {pdf, Export::Memory},
        // Bitmaps, whole and reduced to a box.
        {g4, Export::Bitmap},
        {dir.path("c.png"), Export::Bitmap},
        {jpeg, Export::Preview, 16},
        {pdf, Export::Preview, 16},
        // Corrections of bilevel, gray and colour pages, and the reader chain of the page each replaces.
        {g4, Export::Correct, 0, &p},
        {made(gray, "g.jpg", {}), Export::Correct, 0, &p},
        {made(colour, "c.tif", {"-compress", "LZW"}), Export::Correct, 0, &p},
        {jpeg, Export::Correct, 0, &p},
        // A description.
        {pdf, Export::Info},
        // Pages whose data break off, through every export that reads their rows: the result of a damaged
        // page, or a failure's, never 0.
        {cut_png, Export::Memory, 0, nullptr, RSTHELPER_ERR_FILE},
        {cut_png, Export::Bitmap, 0, nullptr, RSTHELPER_ERR_FILE},
        {cut_png, Export::Preview, 16, nullptr, RSTHELPER_ERR_FILE},
        {cut_t85, Export::Memory, 0, nullptr, RSTHELPER_ERR_FILE},
        {cut_t85, Export::Bitmap, 0, nullptr, RSTHELPER_ERR_FILE},
        {cut_t85, Export::Preview, 16, nullptr, RSTHELPER_ERR_FILE},
        {cut_t85, Export::File, RSTHELPER_OUT_BMP, nullptr, RSTHELPER_ERR_FILE},
        {cut_t85, Export::Correct, 0, &p, RSTHELPER_ERR_FILE},
        {damaged_g4, Export::Memory, 0, nullptr, RSTHELPER_ERR_FILE},
        {damaged_g4, Export::File, RSTHELPER_OUT_BMP, nullptr, RSTHELPER_ERR_FILE},
        {damaged_g4, Export::Correct, 0, &whole_g4, RSTHELPER_ERR_FILE},
        // A correction refuses a file of two pages, and must not take the second for missing when an
        // allocation of its check fails.
        {data + "multipage-g4.tif", Export::Correct, 0, &p, RSTHELPER_ERR_ILLEGAL},
        // A JPEG-in-TIFF page corrected, and copied to a JPEG file, with its JFIF segment and resolution.
        {jpeg_tiff, Export::Correct, 0, &p},
        {jpeg_tiff, Export::File, RSTHELPER_OUT_JPEG},
        // Interlaced pages, through the GIF decoder's and libpng's allocations.
        {data + "interlaced.gif", Export::Memory},
        {data + "interlaced.png", Export::Memory},
        {data + "interlaced.png", Export::Bitmap},
        // A palette page whose probe maps its colours.
        {palette_png, Export::Bitmap},
        {palette_png, Export::Preview, 16},
    };
    const std::string out = dir.path("out");
    Bytes buffer(16384), rows;
    HGLOBAL block = nullptr;
    RST_IMAGE_INFO info{}, untouched{};
    std::memset(&untouched, 0x5A, sizeof untouched);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page + " as " + std::to_string(int(c.call)) + " " + std::to_string(c.arg));
        const Bytes page_file = scan_test::read_file(c.page);
        const std::string page = dir.path("page") + c.page.substr(c.page.rfind('.'));
        // What the call handed over: rows, the file written or replaced, the bitmap, the description.
        auto handed_over = [&] {
            switch (c.call) {
            case Export::Memory:
                return rows;
            case Export::File:
                return scan_test::read_file(out);
            case Export::Correct:
                return scan_test::read_file(page);
            case Export::Bitmap:
            case Export::Preview:
                return block ? take_dib(std::exchange(block, nullptr)).packed : Bytes{};
            default:
                return Bytes(reinterpret_cast<const unsigned char*>(&info),
                             reinterpret_cast<const unsigned char*>(&info) + sizeof info);
            }
        };
        Bytes whole;
        int whole_result = 0;
        every_allocation_fails(
            [&] {
                scan_test::write_file(page, page_file);
                ::unlink(out.c_str());
                remove_entries(tmp);
                rows.clear();
                rows.reserve(1 << 20);
                info = untouched;
            },
            [&] {
                switch (c.call) {
                case Export::Memory:
                    return memory_transfer(page, buffer, rows);
                case Export::File:
                    return RSTHelperFileTransfer(no_progress, page.c_str(), out.c_str(), c.arg);
                case Export::Correct:
                    return RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), c.param);
                case Export::Bitmap:
                    return RSTHelperNativeTransfer(no_progress, page.c_str(), &block);
                case Export::Preview:
                    return RSTHelperPreviewTransfer(no_progress, page.c_str(), &block, c.arg, c.arg);
                default:
                    return RSTHelperGetImageInfomation(page.c_str(), &info);
                }
            },
            [&](int result, long n, bool) {
                if (n < 0) {
                    // The run without a failure: what every run that succeeds must hand over.
                    whole_result = result;
                    whole = handed_over();
                    EXPECT_EQ(result, c.expected);
                    EXPECT_TRUE(result != 0 || !whole.empty());
                }
                if (result == 0 && n >= 0) {
                    EXPECT_EQ(whole_result, 0) << "a call that fails without a failure of allocation ended 0";
                    const Bytes got = handed_over();
                    EXPECT_TRUE(got == whole) << "other bytes (" << got.size() << " for " << whole.size() << ")";
                } else if (result != 0) {
                    EXPECT_TRUE(result == c.expected || result == RSTHELPER_ERR_NO_MEMORY ||
                                result == RSTHELPER_ERR_TEMP_NAME || result == RSTHELPER_ERR_FILE ||
                                result == RSTHELPER_ERR_FILE_OPEN || result == RSTHELPER_ERR_RASTER ||
                                result == RSTHELPER_ERR_ILLEGAL)
                        << result;
                    EXPECT_EQ(scan_test::read_file(page), page_file);
                    if (c.call == Export::File) {
                        EXPECT_NE(::access(out.c_str(), F_OK), 0) << "the destination of a failed transfer";
                    }
                    EXPECT_EQ(block, nullptr);
                    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
                }
                if (c.call != Export::Correct) {
                    EXPECT_EQ(scan_test::read_file(page), page_file);
                }
                EXPECT_EQ(entries(tmp), 0) << "files left in the temporary folder";
                if (block)
                    GlobalFree(std::exchange(block, nullptr));
            });
    }

    if (old_tmpdir)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    RSTHelperInitialize(record_line);
}

// Counts the errors reported and returns each code, as a caller does that records reports instead of
// unwinding.
class CountingObserver : public RstObserver {
public:
    int notify(const void*, const int& code, const char*) override
    {
        ++errors;
        last = code;
        return code;
    }
    int errors = 0;
    int last = 0;
};

// A turn of run lines whose runs cannot all be stored: the first allocation that fails ends the create with
// one -1 and no reader, never a reader whose lines lost their runs.
TEST(RstRotate90RLE, AFailedAllocationEndsTheTurnWithOneReport)
{
    // Lines of 75 runs each: every output line of the half turn outgrows the first store of its runs.
    const int width = 300, height = 3;
    std::vector<Bytes> lines;
    for (int y = 0; y < height; ++y) {
        std::vector<std::int32_t> runs;
        for (int x = y; x + 1 < width; x += 4)
            runs.insert(runs.end(), {x, x + 1});
        runs.insert(runs.end(), {-1, -1});
        const auto* b = reinterpret_cast<const unsigned char*>(runs.data());
        lines.emplace_back(b, b + 4 * runs.size());
    }
    const RstHeader h = rsttest::raster_header(width, height, 1, 1, nullptr, RST_ENCODE_RLE);
    auto* observer = new CountingObserver;
    RstObserver* saved = RstStatusHolder::instance()->set_observer(observer);
    Bytes line(1 << 16);
    constexpr int kThrown = 1;
    for (int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        RstRead* source = nullptr;
        RstRead* turned = nullptr;
        int errors_before = 0;
        std::vector<Bytes> whole;
        every_allocation_fails(
            [&] {
                source = new rsttest::VectorReader(h, lines);
                errors_before = observer->errors;
            },
            [&] {
                try {
                    turned = RstRotate90RLE::create(source, angle);
                } catch (const std::bad_alloc&) {
                    return kThrown;
                }
                return turned ? 0 : -1;
            },
            [&](int result, long n, bool) {
                if (result != 0) {
                    // Either the create failed after one report or no memory was thrown before anything was made.
                    EXPECT_EQ(observer->errors - errors_before, result == kThrown ? 0 : 1) << n;
                    if (result != kThrown) {
                        EXPECT_EQ(observer->last, RST_NO_MEMORY) << n;
                    }
                    source->end();
                    return;
                }
                EXPECT_EQ(observer->errors, errors_before) << n;
                std::vector<Bytes> got;
                for (int y = 0; y < RstHeader(turned).height; ++y) {
                    const int size = turned->read(line.data());
                    got.emplace_back(line.begin(), line.begin() + std::max(size, 0));
                }
                turned->end();
                if (n < 0)
                    whole = got;
                else
                    EXPECT_TRUE(got == whole) << "lines that lost their runs after a failure at allocation " << n;
            });
    }
    delete RstStatusHolder::instance()->set_observer(saved);
}

// A stage that counts the stages alive.
class CountedStage : public RstRoot {
public:
    explicit CountedStage(int& alive) : alive_(alive) { ++alive_; }
    ~CountedStage() override { --alive_; }
    void header(RstHeader&) override {}

private:
    int& alive_;
};

// Ending a stage of many inputs, and a source of many users, allocates nothing: no allocation that fails
// there can stop the end and leave the chain alive.
TEST(RstRoot, EndingManyLinksAllocatesNothing)
{
    for (int links : {1, 16, 17, 40}) {
        SCOPED_TRACE(links);
        int alive = 0;
        auto* stage = new CountedStage(alive);
        for (int i = 0; i < links; ++i)
            stage->link(new CountedStage(alive));
        auto* source = new CountedStage(alive);
        for (int i = 0; i < links; ++i)
            (new CountedStage(alive))->link(source);
        const long taken = alloc_hooks::taken();
        stage->end();
        source->end();
        EXPECT_EQ(alloc_hooks::taken(), taken);
        EXPECT_EQ(alive, 0);
    }
}

} // namespace
