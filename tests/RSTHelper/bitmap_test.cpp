// Descriptions, bitmaps and previews of pages made by independent tools.
#include "rastgate_fixture.h"

#include "globalmem.h"

#include <cmath>

using namespace rastgate_test;

namespace {

// A page of 3 x 5 pixel blocks with every fourth block inked, crossed by a diagonal. The pixel at
// x == y gives each row its own position to match, so rows that are shifted, swapped or upside
// down do not compare equal. A true value means ink, which is black in a PBM file.
bool text_at(int x, int y, int) { return ((x / 3 + y / 5) % 4) == 0 || x == y; }

TEST_F(Rastgate, DescriptionsEqualTheTools)
{
    SCAN_REQUIRE_TOOL("convert");
    struct Case {
        std::string file;
        // Filled in the order width, height, x and y dpi, x and y pixels per metre, bits per
        // sample, samples per pixel. The GIF is made without a density and expects 0 for all four
        // resolutions; its colours come as one 8-bit palette sample, not three.
        RST_IMAGE_INFO want;
    } cases[] = {
        {convert_to(dir, pnm("P5", 37, 23, gray_at), "g.tif", {"-density", "300", "-units", "PixelsPerInch"}),
         {37, 23, 300, 300, 11811, 11811, 8, 1}},
        {convert_to(dir, pnm("P6", 20, 9, rgb_at), "c.tif", {"-density", "200x100", "-units", "PixelsPerInch"}),
         {20, 9, 200, 100, 7874, 3937, 8, 3}},
        {convert_to(dir, pnm("P4", 70, 50, text_at), "b.tif",
                    {"-compress", "Group4", "-density", "600", "-units", "PixelsPerInch"}),
         {70, 50, 600, 600, 23622, 23622, 1, 1}},
        {convert_to(dir, pnm("P6", 16, 16, rgb_at), "c.gif", {}), {16, 16, 0, 0, 0, 0, 8, 1}},
    };
    for (const Case& c : cases) {
        RST_IMAGE_INFO info{};
        ASSERT_EQ(RSTHelperGetImageInfomation(c.file.c_str(), &info), 0) << c.file;
        // The comparison covers the whole structure, pixels per metre included, while the message
        // leaves those two out: a failure whose printed numbers all look right points at x_ppm or
        // y_ppm.
        EXPECT_EQ(std::memcmp(&info, &c.want, sizeof info), 0)
            << c.file << ": " << info.width << "x" << info.height << " " << info.x_dpi << "/" << info.y_dpi << " "
            << info.bits_per_sample << "x" << info.samples_per_pixel;
    }

    // Eight different non-zero values, so that a failing call which clears or half fills the
    // structure shows up in the comparisons below.
    RST_IMAGE_INFO untouched{1, 2, 3, 4, 5, 6, 7, 8}, info = untouched;
    EXPECT_EQ(RSTHelperGetImageInfomation(dir.path("missing.tif").c_str(), &info), 172);
    EXPECT_TRUE(logged("[RSTHelperGetImageInfomation]Error occurred! : FileBase::file_open_error"));
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
    scan_test::write_file(dir.path("x.txt"), std::string("not an image at all, just some words"));
    // A file that opens but is no image gives 173, apart from the 172 of a file that cannot be
    // opened; callers can tell the two by the code alone.
    EXPECT_EQ(RSTHelperGetImageInfomation(dir.path("x.txt").c_str(), &info), 173);
    EXPECT_TRUE(logged("[RSTHelperGetImageInfomation]Error occurred! : RstStatus::Code = -3 : PLORB code = 173"));
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);

    // The conversion divides by 0.0254 and drops the fraction towards zero: 96 dpi is 3779.53 and
    // gives 3779, not 3780, and -1 is -39.37 and gives -39.
    for (auto [dpi, ppm] : {std::pair{200, 7874}, {300, 11811}, {600, 23622}, {96, 3779}, {0, 0}, {-1, -39}})
        EXPECT_EQ(RSTHelperDPIToPPM(dpi), ppm) << dpi;
}

TEST_F(Rastgate, BitmapsHoldThePixelsBottomUp)
{
    SCAN_REQUIRE_TOOL("convert");
    // A width of 37 is a multiple of neither 4 nor 8, so no depth has rows that end on a 4-byte
    // boundary: 37 bytes are padded to 40, 111 to 112, and 37 bits take 5 bytes with 3 bits to
    // spare.
    const int w = 37, h = 23;
    struct Case {
        std::string file;
        int bits;
        // Only the first entries of the palette, 4 bytes each with the last one 0. It stays empty
        // for 24 bits, where there is no palette and the comparison of an empty range holds.
        Bytes palette_start;
        std::vector<Bytes> rows; // top-down as the bitmap must hold them
    };
    std::vector<Case> cases;
    {
        Bytes gray = pnm("P5", w, h, gray_at);
        std::vector<Bytes> rows;
        for (int y = 0; y < h; ++y) {
            Bytes r;
            for (int x = 0; x < w; ++x)
                r.push_back(static_cast<unsigned char>(gray_at(x, y, 0)));
            rows.push_back(r);
        }
        cases.push_back({convert_to(dir, gray, "g.tif", {"-density", "300", "-units", "PixelsPerInch"}), 8,
                         {0, 0, 0, 0, 1, 1, 1, 0}, rows});
    }
    {
        std::vector<Bytes> rows;
        for (int y = 0; y < h; ++y) {
            Bytes r;
            // Channels are taken from 2 down to 0 because a 24-bit bitmap stores blue, green, red,
            // while the source pixels are red, green, blue.
            for (int x = 0; x < w; ++x)
                for (int c = 2; c >= 0; --c)
                    r.push_back(static_cast<unsigned char>(rgb_at(x, y, c)));
            rows.push_back(r);
        }
        cases.push_back({convert_to(dir, pnm("P6", w, h, rgb_at), "c.tif",
                                    {"-density", "300", "-units", "PixelsPerInch"}),
                         24, {}, rows});
    }
    for (const char* compression : {"Group4", "RLE"}) {
        // A set PBM bit is black; the bitmap's palette is black then white.
        std::vector<Bytes> rows;
        for (int y = 0; y < h; ++y) {
            Bytes r(std::size_t((w + 7) / 8), 0);
            // Only pixels without ink set a bit, since index 1 is white here. The leftmost pixel
            // is the high bit: x = 10 falls in byte 1 with the mask 0x80 >> 2 = 0x20.
            for (int x = 0; x < w; ++x)
                if (!text_at(x, y, 0))
                    r[std::size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            rows.push_back(r);
        }
        cases.push_back({convert_to(dir, pnm("P4", w, h, text_at), std::string("b") + compression + ".tif",
                                    {"-compress", compression, "-density", "300", "-units", "PixelsPerInch"}),
                         1, {0, 0, 0, 0, 255, 255, 255, 0}, rows});
    }
    for (const Case& c : cases) {
        // A handle that is not null on entry, so the test does not depend on the caller having
        // cleared it.
        HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
        std::vector<int> percents;
        // The callback must not capture anything if it is to convert to a plain function pointer,
        // so it reaches the vector of the current case through a static pointer, which is set
        // again on each pass.
        static std::vector<int>* seen;
        seen = &percents;
        auto record = [](int p) {
            seen->push_back(p);
            return 0;
        };
        ASSERT_EQ(RSTHelperNativeTransfer(record, c.file.c_str(), &block), 0) << c.file;
        Dib d = take_dib(block);
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_EQ(d.bit_count, c.bits) << c.file;
        EXPECT_EQ(d.x_ppm, 11811);
        // One bit needs 2 colours and 8 bits carry the full 256, for gray pages too; 24 bits have
        // none.
        EXPECT_EQ(d.colors, c.bits == 1 ? 2u : c.bits == 8 ? 256u : 0u);
        EXPECT_TRUE(std::equal(c.palette_start.begin(), c.palette_start.end(), d.palette.begin())) << c.file;
        if (c.bits == 1) // the bits past the width carry nothing
            for (Bytes& r : d.rows)
                r.back() &= static_cast<unsigned char>(0xFF << (8 - w % 8));
        EXPECT_EQ(d.rows, c.rows) << c.file;
        // The callback runs once per row, and the percentage counts the row just finished: the
        // first of 23 rows reports 100 / 23 = 4 and the last exactly 100.
        ASSERT_EQ(percents.size(), std::size_t(h));
        EXPECT_EQ(percents.front(), 100 / h);
        EXPECT_EQ(percents.back(), 100);
        EXPECT_TRUE(logged("[_RSTHelperWriteDIB() Start]"));
        EXPECT_TRUE(logged("[_RSTHelperWriteDIB() End]"));
        if (scan_test::oracle_available("identify")) {
            scan_test::write_file(dir.path("out.bmp"), bmp_file(d));
            scan_test::ToolResult r = scan_test::run_tool({"identify", "-regard-warnings", dir.path("out.bmp")});
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
    }
}

TEST_F(Rastgate, JpegBitmapsFollowDjpeg)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("djpeg");
    const int w = 40, h = 24;
    for (const char* magic : {"P5", "P6"}) {
        std::string name = std::string("j") + magic + ".jpg";
        std::string file = convert_to(dir, pnm(magic, w, h, rgb_at), name,
                                      {"-quality", "90", "-density", "200", "-units", "PixelsPerInch"});
        // The -nosmooth switch makes djpeg repeat the chroma samples instead of interpolating
        // them, so the reference has to be made with it for the colour page to stay within the
        // tolerance below.
        scan_test::ToolResult r = scan_test::run_tool({"djpeg", "-nosmooth", "-outfile", dir.path("d.pnm"), file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::vector<Bytes> want = pnm_rows(scan_test::read_file(dir.path("d.pnm")));
        HGLOBAL block = nullptr;
        ASSERT_EQ(RSTHelperNativeTransfer(no_progress, file.c_str(), &block), 0) << name;
        Dib d = take_dib(block);
        const int channels = magic[1] == '6' ? 3 : 1;
        EXPECT_EQ(d.bit_count, 8 * channels);
        EXPECT_EQ(d.x_ppm, 7874);
        ASSERT_EQ(d.rows.size(), want.size());
        int worst = 0;
        for (std::size_t y = 0; y < want.size(); ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    // The bitmap holds blue first and djpeg writes red first, so the channel is
                    // mirrored within the pixel: red of x = 2 is byte 8 here and byte 6 there.
                    // Gray has one channel and needs no swap.
                    int ours = d.rows[y][std::size_t(x * channels + (channels == 3 ? 2 - c : 0))];
                    worst = std::max(worst, std::abs(ours - int(want[y][std::size_t(x * channels + c)])));
                }
        // Two JPEG decoders may round differently, so up to 3 levels are allowed, but for the
        // worst single sample and not for the mean.
        EXPECT_LE(worst, 3) << name;
    }
}

TEST_F(Rastgate, PreviewsReduceIntoTheBox)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("pnmtotiff");
    // The worked example: 7200 x 5100 bilevel at 300 dpi into 1024 x 768.
    std::string page = convert_to(dir, pnm("P4", 7200, 5100, [](int x, int y, int) { return (x / 40 + y / 40) % 2; }),
                                  "big.tif", {"-compress", "Group4", "-density", "300", "-units", "PixelsPerInch"});
    HGLOBAL block = nullptr;
    ASSERT_EQ(RSTHelperPreviewTransfer(no_progress, page.c_str(), &block, 1024, 768), 0);
    Dib d = take_dib(block);
    EXPECT_EQ(d.width, 1024);
    // The width is the tighter side, 1024 / 7200 against 768 / 5100, and the height follows it:
    // 5100 * 1024 / 7200 = 725.33, cut to 725.
    EXPECT_EQ(d.height, 725);
    // A reduced bilevel page turns into 8-bit gray, because the mean of black and white pixels has
    // no place in one bit.
    EXPECT_EQ(d.bit_count, 8);
    EXPECT_EQ(d.colors, 256u);
    // 1024 * 725 bytes; a width divisible by 4 needs no padding.
    EXPECT_EQ(d.image_size, 742400u);
    // The resolution stays that of the page at 300 dpi; it is not scaled down with the pixels.
    EXPECT_EQ(d.x_ppm, 11811);
    EXPECT_EQ(d.y_ppm, 11811);
    // A checkerboard of 40-pixel squares averages to mid gray.
    double sum = 0;
    for (const Bytes& r : d.rows)
        for (unsigned char v : r)
            sum += v;
    EXPECT_NEAR(sum / (1024.0 * 725), 127.5, 8);

    struct Case {
        int width, height;
        // One side of 0 is enough to switch the reduction off: in the first case the height of 100
        // is ignored too.
        unsigned box_w, box_h;
        // Fractions are cut, not rounded: 3000 x 2000 into 1000 x 1000 gives a height of 666.67,
        // so 666.
        int want_w, want_h;
        const char* magic;
    } cases[] = {
        {300, 200, 0, 100, 300, 200, "P5"},     // a box of 0 gives the full page
        {300, 200, 300, 200, 300, 200, "P6"},   // fits: not scaled
        {10, 20000, 100, 100, 1, 100, "P4"},    // the width raised to 1
        {3000, 2000, 1000, 1000, 1000, 666, "P4"},
        {640, 480, 160, 160, 160, 120, "P5"},
        {640, 480, 160, 160, 160, 120, "P6"},
    };
    for (const Case& c : cases) {
        // Squares of 0 and 200 with 20 more for each channel, at most 240, so no sample leaves the
        // range of a byte.
        auto pattern = [](int x, int y, int ch) { return ((x / 8 + y / 8) % 2) * 200 + ch * 20; };
        Bytes image = pnm(c.magic, c.width, c.height, pattern);
        std::string file = c.magic[1] == '4' ? g4_tiff(dir, image, "p.tif") : convert_to(dir, image, "p.tif", {});
        block = nullptr;
        ASSERT_EQ(RSTHelperPreviewTransfer(no_progress, file.c_str(), &block, c.box_w, c.box_h), 0);
        Dib p = take_dib(block);
        EXPECT_EQ(p.width, c.want_w) << c.width << "x" << c.height;
        EXPECT_EQ(p.height, c.want_h) << c.width << "x" << c.height;
        // Of the cases above only the two reduced from 640 x 480 get here. The means run over all
        // samples together, so the blue-first order of the bitmap does not matter, but they also
        // would not reveal swapped channels.
        if (c.want_w != c.width && c.magic[1] != '4') {
            // Means of the reduction close to ImageMagick's box filter.
            scan_test::ToolResult r = scan_test::run_tool(
                {"convert", file, "-filter", "box", "-resize",
                 std::to_string(c.want_w) + "x" + std::to_string(c.want_h) + "!", "-depth", "8",
                 c.magic[1] == '6' ? "ppm:" + dir.path("r.ppm") : "pgm:" + dir.path("r.ppm")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            std::vector<Bytes> want = pnm_rows(scan_test::read_file(dir.path("r.ppm")));
            double a = 0, b = 0;
            for (std::size_t y = 0; y < want.size(); ++y)
                for (std::size_t i = 0; i < want[y].size(); ++i) {
                    a += p.rows[y][i];
                    b += want[y][i];
                }
            EXPECT_NEAR(a / double(want.size() * want[0].size()), b / double(want.size() * want[0].size()), 2.0);
        }
    }
}

TEST_F(Rastgate, BitmapFailures)
{
    SCAN_REQUIRE_TOOL("convert");
    std::string file = convert_to(dir, pnm("P5", 64, 64, gray_at), "g.tif", {});
    HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
    // A non-zero return from the callback stops the transfer and becomes its result as it is. The
    // handle, set to 1 before, must come back null, and the closing log line must be absent, which
    // holds only while no transfer in this test has finished before.
    EXPECT_EQ(RSTHelperNativeTransfer([](int p) { return p >= 50 ? 7 : 0; }, file.c_str(), &block), 7);
    EXPECT_EQ(block, nullptr);
    EXPECT_FALSE(logged("[_RSTHelperWriteDIB() End]"));

    // The bitmap needs 40 bytes of header, 1024 of palette and 64 * 64 = 4096 of rows, 5160 in
    // all, so a cap of 1000 makes the allocation fail with 131.
    GlobalMemorySetCap(1000);
    block = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(RSTHelperNativeTransfer(no_progress, file.c_str(), &block), 131);
    // Put back before the checks, so that the small cap does not reach later calls.
    GlobalMemorySetCap(0);
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(logged("[_RSTHelperCreateDIB]Error occurred! : GlobalAlloc(GHDN, " + std::to_string(40 + 1024 + 4096) +
                       ");"));

    EXPECT_EQ(RSTHelperNativeTransfer(no_progress, dir.path("none.tif").c_str(), &block), 172);
    EXPECT_TRUE(logged("[_RSTHelperCreateDIB]Error occurred! : FileBase::file_open_error"));
    scan_test::write_file(dir.path("x.bin"), std::string(100, 'x'));
    EXPECT_EQ(RSTHelperPreviewTransfer(no_progress, dir.path("x.bin").c_str(), &block, 10, 10), 173);
    // Content that is not an image is logged under a different function name than a file that will
    // not open, although both calls are transfers.
    EXPECT_TRUE(logged("[_RSTHelperSetBitmapInfoHeader]Error occurred! : RstStatus::Code = -3 : PLORB code = 173"));
    EXPECT_EQ(block, nullptr);

    // Truncated pages fail: a bitmap is never made of rows the file did not hold.
    Bytes whole = scan_test::read_file(file);
    // The cuts fall in the middle of the file, near its start and just past the 8-byte TIFF
    // header. The code may differ between them, so the test asks only for a failure and a null
    // handle. The file must be longer than 200 bytes for the copy to stay in range.
    for (std::size_t keep : {whole.size() / 2, std::size_t(200), std::size_t(12)}) {
        scan_test::write_file(dir.path("t.tif"), Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)));
        block = nullptr;
        EXPECT_NE(RSTHelperNativeTransfer(no_progress, dir.path("t.tif").c_str(), &block), 0) << keep;
        EXPECT_EQ(block, nullptr);
    }
}

// Files whose data end long before their rows do, compressed or not: every transfer fails at once, without
// a bitmap of the rows the header promised.
TEST_F(Rastgate, FilesThatEndBeforeTheirRowsNeverMakeABitmap)
{
    SCAN_REQUIRE_TOOL("convert");
    const auto cut = [&](const std::string& file, const std::string& name, std::size_t keep) {
        Bytes whole = scan_test::read_file(file);
        scan_test::write_file(dir.path(name), Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)));
        return dir.path(name);
    };
    const Bytes gray = pnm("P5", 150, 150, gray_at);
    const std::string gif = convert_to(dir, gray, "g.gif", {});
    const std::string lzw = convert_to(dir, gray, "l.tif", {"-compress", "LZW"});
    // A 4-bit BMP of 37 x 16,777,205 rows in 169 bytes; an interlaced GIF of 65535 x 65535 in 28 bytes.
    Bytes bmp{'B', 'M', 169, 0, 0, 0, 0, 0, 0, 0, 118, 0, 0, 0, 40, 0, 0, 0, 37, 0, 0, 0, 0xF5, 0xFF, 0xFF, 0,
              1, 0, 4, 0};
    // The rows start at 118 = 14 + 40 + 16 * 4. A row of 37 four-bit pixels takes 20 bytes with
    // padding, so 51 bytes hold two full rows and part of a third.
    bmp.resize(118 + 51, 0);
    scan_test::write_file(dir.path("tall.bmp"), bmp);
    // The same 51 bytes of rows under a height of 2^20 that a bitmap may have: the 42 MB block is made.
    bmp[22] = 0x00, bmp[23] = 0x00, bmp[24] = 0x10;
    scan_test::write_file(dir.path("cut.bmp"), bmp);
    // A bottom-up RLE8 BMP of 16 x 8 whose code ends after 3 rows.
    Bytes rle{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0, 1, 0, 8, 0, 1, 0,
              0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0};
    // Each group is a run of 16 equal pixels, one full row, followed by the two zeros that end a
    // line. No end-of-bitmap code follows, so the data simply stop.
    for (unsigned char value : {0, 40, 80})
        rle.insert(rle.end(), {16, value, 0, 0});
    scan_test::write_file(dir.path("rle.bmp"), rle);
    const Bytes huge_gif{'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, ',', 0, 0, 0,
                         0, 0xFF, 0xFF, 0xFF, 0xFF, 0x40, 2, 2, 0x4C, 0x01, 0};
    scan_test::write_file(dir.path("huge.gif"), huge_gif);
    const std::string files[] = {cut(gif, "cut.gif", scan_test::read_file(gif).size() / 3),
                                 cut(lzw, "cut.tif", scan_test::read_file(lzw).size() / 3), dir.path("tall.bmp"),
                                 dir.path("cut.bmp"), dir.path("rle.bmp"), dir.path("huge.gif")};
    for (const std::string& file : files) {
        // A box of 0 asks for the full page and 64 for a reduced one, so both ways of making rows
        // meet the early end.
        for (unsigned box : {0u, 64u}) {
            HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
            EXPECT_NE(RSTHelperPreviewTransfer(no_progress, file.c_str(), &block, box, box), 0) << file << " " << box;
            EXPECT_EQ(block, nullptr);
        }
    }
}

TEST_F(Rastgate, RowsThatDifferFromTheDescription)
{
    // A palette page, a 4-bit gray page and a 16-bit BMP: the bitmap describes the rows it holds.
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("identify");
    std::string files[] = {
        convert_to(dir, pnm("P6", 33, 17, [](int x, int, int c) { return (x % 3 == c) * 255; }), "pal.tif",
                   {"-type", "Palette"}),
        convert_to(dir, pnm("P5", 33, 17, gray_at), "g4.tif", {"-depth", "4"}),
        convert_to(dir, pnm("P6", 33, 17, rgb_at), "c16.bmp", {"-define", "bmp:subtype=RGB565"}),
        convert_to(dir, pnm("P6", 33, 17, [](int x, int, int) { return (x % 2) * 255; }), "two.gif", {}),
    };
    for (const std::string& file : files) {
        for (unsigned box : {0u, 16u}) {
            HGLOBAL block = nullptr;
            int result = RSTHelperPreviewTransfer(no_progress, file.c_str(), &block, box, box);
            // A refusal is accepted for these formats, but only with 173 and a null handle;
            // whatever is accepted must pass the checks below.
            if (result != 0) {
                EXPECT_EQ(block, nullptr);
                EXPECT_EQ(result, 173) << file;
                continue;
            }
            Dib d = take_dib(block);
            // 33 x 17 into 16 x 16 is limited by the width, so a reduced page is exactly 16 wide.
            EXPECT_EQ(d.width, box ? 16 : 33) << file;
            EXPECT_TRUE(d.bit_count == 1 || d.bit_count == 8 || d.bit_count == 24) << file;
            scan_test::write_file(dir.path("out.bmp"), bmp_file(d));
            // The bitmap is written out as a file and read by a separate tool, which catches a
            // header or palette that does not fit the rows even where the depth is not known
            // beforehand.
            scan_test::ToolResult r = scan_test::run_tool({"identify", "-regard-warnings", dir.path("out.bmp")});
            EXPECT_EQ(r.exit_code, 0) << file << r.err;
        }
    }
}

} // namespace
