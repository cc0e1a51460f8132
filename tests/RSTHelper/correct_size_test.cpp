// Page-size correction in place.
#include "rastgate_fixture.h"

#include "RSTHelperCorrectSize.h"
#include "support/small_tmpfs.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rastgate_test;

namespace {

bool text_at(int x, int y, int) { return ((x / 3 + y / 5) % 4) == 0 || x == y; }

// Runs the correction with TMPDIR pointing at a folder of the test, which must be empty afterwards.
class CorrectSize : public Rastgate {
protected:
    void SetUp() override
    {
        Rastgate::SetUp();
        const char* old = std::getenv("TMPDIR");
        saved_ = old ? old : "";
        had_ = old != nullptr;
        ::mkdir(dir.path("tmp").c_str(), 0777);
        setenv("TMPDIR", dir.path("tmp").c_str(), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(entries(dir.path("tmp")), 0) << "temporary files left";
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // The page through ImageMagick as 8-bit gray or RGB rows.
    std::vector<Bytes> magick(const std::string& file, const char* type)
    {
        scan_test::ToolResult r = scan_test::run_tool({"convert", file, "-depth", "8", std::string(type) + ":" + dir.path("m")});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return pnm_rows(scan_test::read_file(dir.path("m")));
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(CorrectSize, BilevelPagesEqualCropSpliceAndNegate)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("tiffinfo");
    const int w = 203, h = 150;
    Bytes pbm = pnm("P4", w, h, text_at);
    struct Case {
        CORRECT_SIZE_PARAM param;
        std::vector<std::string> magick; // the same on the PBM page (white background)
    } cases[] = {
        {{193, 140, -5, -5, -4, -6, 0}, {"-crop", "193x140+5+4", "+repage"}},
        {{w + 12, h, 12, 0, 0, 0, 0}, {"-background", "white", "-splice", "12x0"}},
        {{w, h + 10, 0, 0, 10, 0, 0}, {"-background", "white", "-splice", "0x10"}},
        {{w, h + 7, 0, 0, 0, 7, 0}, {"-background", "white", "-gravity", "south", "-splice", "0x7"}},
        {{w, h, 0, 0, 0, 0, 1}, {"-negate"}},
        {{w - 3, h + 20, -3, 0, 0, 0, 0}, {"-crop", "200x150+3+0", "+repage", "-background", "white", "-extent", "200x170"}},
    };
    for (const Case& c : cases) {
        std::string page = convert_to(dir, pbm, "b.tif", {"-compress", "Group4", "-density", "300", "-units", "PixelsPerInch"});
        std::vector<std::string> argv{"convert", dir.path("b.tif.pnm")};
        argv.insert(argv.end(), c.magick.begin(), c.magick.end());
        argv.insert(argv.end(), {"-depth", "8", "pgm:" + dir.path("want.pgm")});
        ASSERT_EQ(scan_test::run_tool(argv).exit_code, 0);
        ASSERT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), &c.param), 0);
        std::vector<Bytes> got = magick(page, "pgm");
        std::vector<Bytes> want = pnm_rows(scan_test::read_file(dir.path("want.pgm")));
        EXPECT_TRUE(got == want) << c.magick[0] << " " << c.magick.size();
        scan_test::ToolResult info = scan_test::run_tool({"tiffinfo", page});
        EXPECT_NE(info.out.find("CCITT Group 4"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Image Width: " + std::to_string(c.param.width) + " Image Length: " +
                                std::to_string(c.param.height)),
                  std::string::npos)
            << info.out;
    }
}

TEST_F(CorrectSize, GrayAndColourPagesBecomeJpegs)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("djpeg");
    const int w = 64, h = 48;
    std::string page = convert_to(dir, pnm("P5", w, h, gray_at), "g.tif", {"-density", "200", "-units", "PixelsPerInch"});
    CORRECT_SIZE_PARAM top{w, h + 10, 0, 0, 10, 0, 0};
    std::vector<int> percents;
    static std::vector<int>* out;
    out = &percents;
    ASSERT_EQ(RSTHelperConvertImgForCorrectSize([](int p) { out->push_back(p); return 0; }, page.c_str(), &top), 0);
    ASSERT_EQ(percents.size(), std::size_t(h + 10));
    EXPECT_EQ(percents.back(), (h + 9) * 100 / (h + 10));
    RST_IMAGE_INFO info{};
    ASSERT_EQ(RSTHelperGetImageInfomation(page.c_str(), &info), 0);
    EXPECT_EQ(info.height, h + 10);
    EXPECT_EQ(info.x_dpi, 200);
    scan_test::ToolResult r = scan_test::run_tool({"djpeg", "-outfile", dir.path("d.pgm"), page});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::vector<Bytes> rows = pnm_rows(scan_test::read_file(dir.path("d.pgm")));
    double top_mean = 0;
    for (int y = 0; y < 8; ++y)
        for (unsigned char v : rows[std::size_t(y)])
            top_mean += v;
    EXPECT_GT(top_mean / (8 * w), 240); // white rows first

    // A colour page with 5 white columns on the left, through the JPEG it now is.
    std::string colour = convert_to(dir, pnm("P6", w, h, [](int, int, int) { return 0; }), "c.tif", {});
    CORRECT_SIZE_PARAM left{w + 5, h, 5, 0, 0, 0, 0};
    ASSERT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, colour.c_str(), &left), 0);
    ASSERT_EQ(scan_test::run_tool({"djpeg", "-outfile", dir.path("d.ppm"), colour}).exit_code, 0);
    rows = pnm_rows(scan_test::read_file(dir.path("d.ppm")));
    ASSERT_EQ(rows.size(), std::size_t(h));
    EXPECT_GT(rows[20][3], 200);           // the padding is white
    EXPECT_LT(rows[20][3 * 20], 40);       // the page is black
}

TEST_F(CorrectSize, RefusalsLeaveThePageAndNoTemporaryFile)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("tiffcp");
    std::string page = convert_to(dir, pnm("P4", 80, 60, text_at), "b.tif", {"-compress", "Group4", "-density", "300", "-units", "PixelsPerInch"});
    Bytes before = scan_test::read_file(page);
    struct Case {
        CORRECT_SIZE_PARAM param;
        int result;
    } cases[] = {
        {{0, 60, 0, 0, 0, 0, 0}, 174},  {{80, -1, 0, 0, 0, 0, 0}, 174}, {{80, 60, 0, 0, 40, 30, 0}, 174},
        {{80, 60, 90, 0, 0, 0, 0}, 174}, {{80, 60, -80, 0, 0, 0, 0}, 173},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), &c.param), c.result);
        EXPECT_EQ(scan_test::read_file(page), before);
    }
    CORRECT_SIZE_PARAM fine{70, 50, -5, -5, -5, -5, 0};
    EXPECT_EQ(RSTHelperConvertImgForCorrectSize([](int p) { return p >= 50 ? 7 : 0; }, page.c_str(), &fine), 7);
    EXPECT_EQ(scan_test::read_file(page), before);
    log_lines().clear();
    EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), nullptr), 174);
    EXPECT_TRUE(logged("[RSTHelperConvertImgForCorrectSize]Error occurred! : CORRECT_SIZE_PARAM is illegal."));
    EXPECT_EQ(scan_test::read_file(page), before);

    // Two pages: refused, untouched.
    ASSERT_EQ(scan_test::run_tool({"tiffcp", page, page, dir.path("two.tif")}).exit_code, 0);
    Bytes two = scan_test::read_file(dir.path("two.tif"));
    EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, dir.path("two.tif").c_str(), &fine), 174);
    EXPECT_EQ(scan_test::read_file(dir.path("two.tif")), two);

    EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, dir.path("none.tif").c_str(), &fine), 172);
    EXPECT_TRUE(logged("[RSTHelperConvertImgForCorrectSize]Error occurred! : FileBase::file_open_error"));
    std::string gif = convert_to(dir, pnm("P5", 20, 10, gray_at), "g.gif", {});
    EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, gif.c_str(), &fine), 174);

    // No temporary folder: 144 and the line, nothing else done.
    setenv("TMPDIR", dir.path("gone").c_str(), 1);
    EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), &fine), 144);
    EXPECT_TRUE(logged("[_RSTHelperGetTempFileName]Error occurred! : GetTempFileName(); : 3 = GetLastError();"));
    setenv("TMPDIR", dir.path("tmp").c_str(), 1);
    EXPECT_EQ(scan_test::read_file(page), before);
}

// Sizes the chosen writer cannot hold are refused before a row is made (a width of 2^31 - 1 took minutes
// and two 2 GB rows before, and a bilevel height of 2^31 - 1 about as long); the largest it holds is
// written. The progress callback counts the rows made.
TEST_F(CorrectSize, PagesTheWriterCannotHoldAreRefusedAtOnce)
{
    SCAN_REQUIRE_TOOL("convert");
    const std::vector<std::string> dpi{"-density", "300", "-units", "PixelsPerInch"};
    std::vector<std::string> g4 = dpi;
    g4.insert(g4.end(), {"-compress", "Group4"});
    const std::string gray = convert_to(dir, pnm("P5", 40, 30, gray_at), "g.tif", dpi);
    const std::string bits = convert_to(dir, pnm("P4", 40, 30, text_at), "b.tif", g4);
    struct Case {
        const std::string& page;
        CORRECT_SIZE_PARAM param;
        int result, width, height;
    } cases[] = {
        {gray, {2147483647, 30, 0, 0, 0, 0, 0}, 174, 40, 30},
        {gray, {65536, 30, 0, 0, 0, 0, 0}, 174, 40, 30},
        {gray, {40, 65536, 0, 0, 0, 0, 0}, 174, 40, 30},
        {gray, {65535, 4, 0, 0, 0, 0, 0}, 0, 65535, 4},
        {bits, {2147483647, 30, 0, 0, 0, 0, 0}, 174, 40, 30},
        {bits, {524288, 30, 0, 0, 0, 0, 0}, 174, 40, 30},
        {bits, {1, 2147483647, 0, 0, 0, 0, 0}, 174, 40, 30},
        {bits, {40, 524288, 0, 0, 0, 0, 0}, 174, 40, 30},
        {bits, {524287, 4, 0, 0, 0, 0, 0}, 0, 524287, 4},
        {bits, {1, 524287, 0, 0, 0, 0, 0}, 0, 1, 524287},
    };
    static std::uint64_t rows;
    for (const Case& c : cases) {
        log_lines().clear();
        rows = 0;
        EXPECT_EQ(RSTHelperConvertImgForCorrectSize([](int) { return int(++rows & 0); }, c.page.c_str(), &c.param),
                  c.result)
            << c.page << " " << c.param.width << " x " << c.param.height;
        if (c.result != 0) {
            EXPECT_TRUE(logged("[RSTHelperConvertImgForCorrectSize]Error occurred! : CORRECT_SIZE_PARAM is illegal."));
            EXPECT_EQ(rows, 0u) << c.param.width << " x " << c.param.height;
        } else {
            EXPECT_EQ(rows, std::uint64_t(c.param.height));
        }
        RST_IMAGE_INFO info{};
        ASSERT_EQ(RSTHelperGetImageInfomation(c.page.c_str(), &info), 0);
        EXPECT_EQ(info.width, c.width) << c.page;
        EXPECT_EQ(info.height, c.height) << c.page;
    }
}
// The correction in a child process whose files may not grow past `limit` bytes (writes beyond fail with
// EFBIG instead of a signal), as on a disk that is full from there on; the child's exit status is the
// result, 255 when it did not exit by itself.
int correct_under_size_limit(const std::string& page, const CORRECT_SIZE_PARAM& p, rlim_t limit = 8 * 1024)
{
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), &p));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// A temporary disk of 16 KiB: a real one where the test may mount a file system, and everywhere the same
// room as a limit on the size of files.
TEST_F(CorrectSize, FullTemporaryDiskGives145)
{
    SCAN_REQUIRE_TOOL("convert");
    scan_test::SmallTmpfs disk(16 * 1024);
    const int in_tmp = entries(dir.path("tmp")); // the disk's own folder is made there
    auto noise = [](int x, int y, int) { return (x * 7919 + y * 104729) % 251; };
    const std::string pages[] = {
        convert_to(dir, pnm("P5", 400, 300, noise), "g.tif", {"-density", "300", "-units", "PixelsPerInch"}),
        convert_to(dir, pnm("P4", 400, 300, [&](int x, int y, int c) { return noise(x, y, c) < 125; }), "b.tif",
                   {"-compress", "Group4", "-density", "300", "-units", "PixelsPerInch"}),
    };
    const CORRECT_SIZE_PARAM p{400, 300, 0, 0, 0, 0, 0};
    for (const std::string& page : pages) {
        const Bytes before = scan_test::read_file(page);
        if (disk.mounted()) {
            setenv("TMPDIR", disk.path().c_str(), 1);
            EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), &p), 145) << page;
            EXPECT_EQ(entries(disk.path()), 0);
            setenv("TMPDIR", dir.path("tmp").c_str(), 1);
            EXPECT_EQ(scan_test::read_file(page), before);
        }
        EXPECT_EQ(correct_under_size_limit(page, p, 16 * 1024), 145) << page;
        EXPECT_EQ(entries(dir.path("tmp")), in_tmp) << page;
        EXPECT_EQ(scan_test::read_file(page), before) << page;
    }
}

// The page's own folder cannot take the corrected copy: 145 with the line of the call that failed, the page
// as it was. The folder is a full file system where the test may mount one, and one it may not write in
// where it runs without root.
TEST_F(CorrectSize, PageFolderThatRefusesTheCopyGives145)
{
    SCAN_REQUIRE_TOOL("convert");
    const Bytes page_file = scan_test::read_file(convert_to(
        dir, pnm("P4", 200, 150, text_at), "b.tif", {"-compress", "Group4", "-density", "300", "-units", "PixelsPerInch"}));
    const CORRECT_SIZE_PARAM p{200, 160, 0, 0, 10, 0, 0};
    int ways = 0, in_tmp = 0;
    auto correct = [&](const std::string& page, const std::string& call) {
        ++ways;
        log_lines().clear();
        EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, page.c_str(), &p), 145) << call;
        const std::string line = "[RSTHelperConvertImgForCorrectSize]Error occurred! : " + call + "; : ";
        bool found = false;
        for (const std::string& l : log_lines())
            found = found || l.rfind(line, 0) == 0;
        EXPECT_TRUE(found) << call;
        EXPECT_EQ(scan_test::read_file(page), page_file) << call;
        EXPECT_EQ(entries(dir.path("tmp")), in_tmp);
    };
    scan_test::SmallTmpfs disk(64 * 1024);
    in_tmp = entries(dir.path("tmp")); // the disk's own folder is made there
    if (disk.mounted()) {
        const std::string page = disk.path("page.tif");
        scan_test::write_file(page, page_file);
        // The rest of the disk filled up.
        const Bytes chunk(4096, 0x55);
        if (FILE* f = std::fopen(disk.path("filler").c_str(), "wb")) {
            while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
            }
            std::fclose(f);
        }
        correct(page, "CopyFile()");
        EXPECT_EQ(entries(disk.path()), 2); // the page and the filler: no copy left beside the page
    }
    if (::geteuid() != 0) {
        const std::string folder = dir.path("locked");
        ::mkdir(folder.c_str(), 0777);
        const std::string page = folder + "/page.tif";
        scan_test::write_file(page, page_file);
        ::chmod(folder.c_str(), 0555);
        correct(page, "GetTempFileName()");
        ::chmod(folder.c_str(), 0777);
    }
    EXPECT_GT(ways, 0);
}

TEST_F(CorrectSize, TemporaryFileThatCannotGrowGives145)
{
    SCAN_REQUIRE_TOOL("convert");
    auto noise = [](int x, int y, int) { return (x * 7919 + y * 104729) % 251; };
    const std::string pages[] = {
        convert_to(dir, pnm("P4", 800, 600, [&](int x, int y, int c) { return noise(x, y, c) < 125; }), "b.tif",
                   {"-compress", "Group4", "-density", "300", "-units", "PixelsPerInch"}),
        convert_to(dir, pnm("P5", 800, 600, noise), "g.tif", {"-density", "300", "-units", "PixelsPerInch"}),
    };
    for (const std::string& page : pages) {
        const Bytes before = scan_test::read_file(page);
        // Cut to the page's own size and padded: the failure comes while rows are written or at the end.
        for (const CORRECT_SIZE_PARAM& p : {CORRECT_SIZE_PARAM{800, 600, 0, 0, 0, 0, 0},
                                            CORRECT_SIZE_PARAM{800, 700, 0, 0, 0, 100, 0}}) {
            EXPECT_EQ(correct_under_size_limit(page, p), 145) << page << " " << p.height;
            EXPECT_EQ(entries(dir.path("tmp")), 0) << page;
            EXPECT_EQ(scan_test::read_file(page), before) << page;
        }
    }
}

TEST(CorrectSizeBits, ShiftAndInvert)
{
    struct Case {
        std::vector<unsigned char> source;
        std::uint32_t width;
        unsigned shift;
        unsigned char fill;
        std::vector<unsigned char> want;
    } cases[] = {
        {{0xFF, 0xF0}, 12, 0, 0x00, {0xFF, 0xF0}},
        {{0xFF, 0xFF}, 12, 0, 0x00, {0xFF, 0xF0}},          // unused bits take the fill
        {{0xFF, 0xF0}, 12, 4, 0x00, {0x0F, 0xFF}},         // tail + shift = 8: no byte more
        {{0xAA}, 8, 3, 0xFF, {0xF5, 0x5F}},
        {{0x80, 0x80}, 10, 7, 0x00, {0x01, 0x01, 0x00}},    // tail + shift > 8: one byte more
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> source = c.source, out(c.want.size(), 0x5A);
        _RSTHelperShiftBits(source.data(), c.width, out.data(), c.shift, c.fill, std::uint32_t(source.size()));
        EXPECT_EQ(out, c.want) << c.width << " " << c.shift;
    }
    unsigned char bits[3] = {0x0F, 0xF0, 0x55};
    _RSTHelperInvertBits(bits, 13);
    EXPECT_EQ(bits[0], 0xF0);
    EXPECT_EQ(bits[1], 0x08);
    EXPECT_EQ(bits[2], 0x55);
}

} // namespace
