// Pages whose data break off or end inside their rows: no transfer hands such rows over as good ones.
#include "rastgate_fixture.h"

#include <algorithm>
#include <sys/stat.h>

using namespace rastgate_test;

namespace {

int damaged_gray_at(int x, int y, int) { return (x * 7 + y * 13) & 0xFF; }
int damaged_rgb_at(int x, int y, int c) { return (x * 5 + y * 3 + c * 40) & 0xFF; }
bool bits_at(int x, int y, int) { return ((x / 7 + y / 5) % 3) == 0 || x == y; }

struct Memory {
    int result = 0, rows = 0;
    bool ended = false;
    Bytes bytes; // every row delivered, padding included
};

// The memory transfer of `file` in buffers of `block_rows` aligned rows, until the writer fails or ends. A
// failed transfer is asked once more: it must fail again and place nothing.
Memory memory_transfer(const std::string& file, int block_rows)
{
    Memory m;
    HANDLE_MEM_XFER* handle = nullptr;
    EXPECT_EQ(RSTHelperMemoryInitialize(no_progress, file.c_str(), &handle), 0) << file;
    if (!handle)
        return m;
    MEM_XFER_BLOCK block{};
    int end = 0;
    EXPECT_EQ(RSTHelperMemoryWriter(handle, nullptr, 0, &block, &end), 0); // learns the row size
    Bytes buffer(std::size_t(block.bytes_per_row) * std::size_t(block_rows));
    for (int call = 0; call < 100000 && !end; ++call) {
        m.result = RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &block, &end);
        m.rows += block.rows;
        m.bytes.insert(m.bytes.end(), buffer.begin(), buffer.begin() + block.bytes);
        if (m.result != 0)
            break;
    }
    m.ended = end != 0;
    if (m.result != 0) {
        EXPECT_EQ(RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &block, &end), m.result);
        EXPECT_EQ(block.rows, 0);
        EXPECT_EQ(block.y_offset, m.rows);
        EXPECT_EQ(end, 0);
    }
    RSTHelperMemoryTerminate(handle);
    return m;
}

// The first two thirds of the file: cut well inside its data.
Bytes cut(const std::string& path)
{
    Bytes file = scan_test::read_file(path);
    file.resize(file.size() * 2 / 3);
    return file;
}

// The bytes from the middle of what follows `from` on replaced by `with`.
Bytes damage(Bytes file, const Bytes& with, std::size_t from)
{
    std::size_t at = from + (file.size() - from) / 2;
    for (std::size_t i = 0; i < with.size() && at + i < file.size(); ++i)
        file[at + i] = with[i];
    return file;
}

std::string data_file(const char* name) { return std::string(SCAN_TEST_DATA) + "/rastgate/" + name; }

std::size_t start_of_scan(const Bytes& jpeg)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            return i;
    return 0;
}

TEST_F(Rastgate, DamagedPagesFailEveryTransfer)
{
    SCAN_REQUIRE_TOOL("convert");
    const std::vector<std::string> dpi{"-units", "PixelsPerInch", "-density", "300"};
    auto with_dpi = [&](std::vector<std::string> options) {
        options.insert(options.end(), dpi.begin(), dpi.end());
        return options;
    };
    const Bytes gray = pnm("P5", 150, 150, damaged_gray_at), rgb = pnm("P6", 150, 150, damaged_rgb_at),
                bits = pnm("P4", 300, 200, bits_at);
    const std::string j444 = convert_to(dir, rgb, "444.jpg", with_dpi({"-sampling-factor", "1x1", "-quality", "90"}));
    const std::string j420 = convert_to(dir, rgb, "420.jpg", with_dpi({"-sampling-factor", "2x2", "-quality", "90"}));
    const std::string bmp = convert_to(dir, rgb, "c.bmp", {});
    const std::string gif = convert_to(dir, gray, "g.gif", {});
    const std::string png = convert_to(dir, rgb, "c.png", {});
    const std::string lzw = convert_to(dir, gray, "l.tif", with_dpi({"-compress", "LZW"}));
    const std::string g4 = convert_to(dir, bits, "b.tif", with_dpi({"-compress", "Group4"}));
    // Pages whose readers decode the whole image while they are made.
    const std::string png7 = convert_to(dir, rgb, "adam7.png", {"-interlace", "PNG"});
    const std::string gif4 = convert_to(dir, gray, "i.gif", {"-interlace", "GIF"});
    const std::string progressive = convert_to(dir, rgb, "p.jpg", with_dpi({"-interlace", "JPEG", "-quality", "90"}));
    const Bytes all_ones{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    const Bytes jpeg = scan_test::read_file(j444);
    const Bytes junk{0x13, 0xA7, 0x5C, 0xE2, 0x09, 0x6B, 0xD4, 0x31, 0x8F, 0x72, 0xC6, 0x2D, 0x94, 0xEB, 0x50, 0x1E};

    struct Case {
        std::string name;
        std::string intact;
        Bytes damaged;
        std::vector<int> conversions; // the file transfers that decode it (TIFF and JFIF pages only; a JPEG file
                                      // to TIFF keeps its stream, checked first)
        // Whether the rows before the damage can be told from it: bytes that happen to decode as valid
        // codes give rows that no decoder can tell from the page's.
        bool rows_known = true;
    } cases[] = {
        // A Huffman code no table holds (a run of one bits) in the middle of the scan.
        {"huffman.jpg", j444, damage(jpeg, all_ones, start_of_scan(jpeg)), {RSTHELPER_OUT_BMP, RSTHELPER_OUT_TIFF}},
        {"cut444.jpg", j444, cut(j444), {RSTHELPER_OUT_BMP, RSTHELPER_OUT_TIFF}},
        {"cut420.jpg", j420, cut(j420), {RSTHELPER_OUT_BMP, RSTHELPER_OUT_TIFF}},
        {"cut.bmp", bmp, cut(bmp), {}},
        {"cut.gif", gif, cut(gif), {}},
        {"cut.png", png, cut(png), {}},
        // Strips overwritten in their middle (the directories follow the data).
        {"lzw.tif", lzw, damage(scan_test::read_file(lzw), junk, 8), {RSTHELPER_OUT_BMP, RSTHELPER_OUT_JPEG}},
        {"g4.tif", g4, damage(scan_test::read_file(g4), junk, 8), {RSTHELPER_OUT_BMP}, false},
        // Zero bytes: no fax code begins with seven zero bits, so the line they reach is the first refused.
        {"g4-zeros.tif", g4, damage(scan_test::read_file(g4), Bytes(16, 0), 8), {RSTHELPER_OUT_BMP}},
        {"cut-adam7.png", png7, cut(png7), {}},
        {"cut-interlaced.gif", gif4, cut(gif4), {}},
        {"cut-progressive.jpg", progressive, cut(progressive), {RSTHELPER_OUT_BMP, RSTHELPER_OUT_TIFF}},
        // A T.85 page whose one stream is cut at 60 % (the strip's byte count says so).
        {"cut-jbig-t85.tif", data_file("jbig-t85.tif"), scan_test::read_file(data_file("cut-jbig-t85.tif")),
         {RSTHELPER_OUT_BMP}},
    };
    for (const Case& c : cases) {
        const std::string file = dir.path(c.name);
        scan_test::write_file(file, c.damaged);
        for (int block_rows : {1, 64}) {
            Memory intact = memory_transfer(c.intact, block_rows);
            EXPECT_EQ(intact.result, 0) << c.name;
            EXPECT_TRUE(intact.ended) << c.name;

            log_lines().clear();
            Memory m = memory_transfer(file, block_rows);
            EXPECT_EQ(m.result, 145) << c.name << " " << block_rows;
            EXPECT_FALSE(m.ended) << c.name;
            EXPECT_LT(m.rows, intact.rows) << c.name;
            // Every row delivered, in whichever block, is the intact page's row.
            ASSERT_LE(m.bytes.size(), intact.bytes.size()) << c.name;
            if (c.rows_known) {
                EXPECT_TRUE(std::equal(m.bytes.begin(), m.bytes.end(), intact.bytes.begin()))
                    << c.name << " " << block_rows;
            }
            EXPECT_TRUE(logged("[RSTHelperMemoryWriter]Error occurred! : RstStatus::Code = -11 : PLORB code = 145"))
                << c.name;
        }
        HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(RSTHelperNativeTransfer(no_progress, file.c_str(), &block), 145) << c.name;
        EXPECT_EQ(block, nullptr);
        block = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(RSTHelperPreviewTransfer(no_progress, file.c_str(), &block, 40, 40), 145) << c.name;
        EXPECT_EQ(block, nullptr);
        if (c.conversions.empty())
            continue;
        // Conversions fail and leave no destination.
        for (int format : c.conversions) {
            const std::string out = dir.path("out");
            EXPECT_EQ(RSTHelperFileTransfer(no_progress, file.c_str(), out.c_str(), format), 145) << c.name << format;
            struct stat st {};
            EXPECT_NE(::stat(out.c_str(), &st), 0) << c.name;
        }
        // The correction to the page's own size reads every row: it fails and leaves the page as it was.
        RST_IMAGE_INFO info{};
        ASSERT_EQ(RSTHelperGetImageInfomation(file.c_str(), &info), 0) << c.name;
        CORRECT_SIZE_PARAM same{info.width, info.height, 0, 0, 0, 0, 0};
        EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, file.c_str(), &same), 145) << c.name;
        EXPECT_EQ(scan_test::read_file(file), c.damaged) << c.name;
    }
}

// A progressive page with bytes left over before one of its restart markers: they are passed over with a
// warning that marks no row as lost, so every row export delivers the whole page. The same page cut where
// its decoder's input buffer held a byte more than the cut left is delivered by none, and read by none
// past its end.
TEST_F(Rastgate, ProgressivePagesDamagedAtARestartMarker)
{
    const std::string extra = std::string(SCAN_TEST_DATA) + "/jpeg/progressive-restart/extra_bytes_before_rst0.jpg";
    for (int block_rows : {1, 64}) {
        const Memory m = memory_transfer(extra, block_rows);
        EXPECT_EQ(m.result, 0) << block_rows;
        EXPECT_TRUE(m.ended);
        EXPECT_EQ(m.rows, 33);
    }
    HGLOBAL block = nullptr;
    ASSERT_EQ(RSTHelperNativeTransfer(no_progress, extra.c_str(), &block), 0);
    EXPECT_EQ(take_dib(block).rows.size(), 33u);
    ASSERT_EQ(RSTHelperPreviewTransfer(no_progress, extra.c_str(), &block, 40, 40), 0);
    GlobalFree(block);

    const std::string cut = dir.path("cut.jpg");
    Bytes whole = scan_test::read_file(std::string(SCAN_TEST_DATA) + "/jpeg/progressive-restart/sat_17x33_2x2_q100.jpg");
    whole.resize(1710);
    scan_test::write_file(cut, whole);
    EXPECT_EQ(memory_transfer(cut, 64).result, 145);
    block = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(RSTHelperNativeTransfer(no_progress, cut.c_str(), &block), 145);
    EXPECT_EQ(RSTHelperPreviewTransfer(no_progress, cut.c_str(), &block, 40, 40), 145);
}

// Pages damaged where a restart marker is due or between scans (`restart-damage/`): an EOI in a restart marker's
// place with the stream's data behind it is read as the restart, and so is a restart marker of a progressive page
// whose number a bit error moved two back; zero bytes, and random bytes, between the scans of a progressive page
// after whole data are passed over. Each has a warning that marks no row as lost, so every row export delivers the whole page's rows.
// Where data were lost, no export delivers the rows the loss may reach.
TEST_F(Rastgate, PagesDamagedWhereARestartMarkerIsDue)
{
    const auto restart_page = [](const char* name) {
        return std::string(SCAN_TEST_DATA) + "/jpeg/restart-damage/" + name;
    };
    enum Damage { eoi, number_two_off, zeros, junk };
    struct Kept {
        const char* whole;
        std::size_t at; // the restart marker's second byte; for junk, the marker after the first scan's data
        Damage damage;  // the restart marker made an EOI, its number moved by 2 (bit 1 flipped), 16 zero bytes before
                        // the EOI, or random bytes (the file `junk`) before the marker after the first scan's data
        const char* junk = nullptr;
    };
    for (const Kept e : {Kept{"baseline_rst.jpg", 2873, eoi}, Kept{"progressive_rst.jpg", 3314, eoi},
                         Kept{"progressive_420_rst_2b.jpg", 11356, number_two_off}, Kept{"progressive_rst.jpg", 0, zeros},
                         Kept{"randgap_prog_whole.jpg", 11943, junk, "randgap_db1171.bin"},
                         Kept{"randgap_prog_whole.jpg", 11943, junk, "randgap_c4_1884.bin"}}) {
        const std::string whole = restart_page(e.whole);
        Bytes bytes = scan_test::read_file(whole);
        if (e.damage == eoi || e.damage == number_two_off) {
            ASSERT_EQ(bytes[e.at - 1], 0xFF) << e.whole;
            ASSERT_TRUE(bytes[e.at] >= 0xD0 && bytes[e.at] <= 0xD7) << e.whole;
            bytes[e.at] = e.damage == eoi ? 0xD9 : static_cast<unsigned char>(bytes[e.at] ^ 0x02);
        } else if (e.damage == zeros) {
            ASSERT_EQ(bytes[bytes.size() - 1], 0xD9);
            bytes.insert(bytes.end() - 2, 16, 0);
        } else {
            ASSERT_EQ(bytes[e.at], 0xFF) << e.whole;
            const Bytes random = scan_test::read_file(restart_page(e.junk));
            bytes.insert(bytes.begin() + static_cast<long>(e.at), random.begin(), random.end());
        }
        const char* const kind[] = {"eoi-", "number-", "zeros-", "junk-"};
        const std::string page = dir.path(std::string(kind[e.damage]) + (e.junk ? e.junk : "") + e.whole);
        scan_test::write_file(page, bytes);
        for (int block_rows : {1, 64}) {
            const Memory intact = memory_transfer(whole, block_rows);
            const Memory m = memory_transfer(page, block_rows);
            EXPECT_EQ(m.result, 0) << e.whole << " " << block_rows;
            EXPECT_TRUE(m.ended) << e.whole;
            EXPECT_EQ(m.bytes, intact.bytes) << e.whole << " " << block_rows;
        }
        HGLOBAL block = nullptr;
        ASSERT_EQ(RSTHelperNativeTransfer(no_progress, whole.c_str(), &block), 0) << e.whole;
        const Dib intact = take_dib(block);
        ASSERT_EQ(RSTHelperNativeTransfer(no_progress, page.c_str(), &block), 0) << e.whole;
        EXPECT_EQ(take_dib(block).rows, intact.rows) << e.whole;
        ASSERT_EQ(RSTHelperPreviewTransfer(no_progress, whole.c_str(), &block, 40, 40), 0) << e.whole;
        const Dib intact_preview = take_dib(block);
        ASSERT_EQ(RSTHelperPreviewTransfer(no_progress, page.c_str(), &block, 40, 40), 0) << e.whole;
        EXPECT_EQ(take_dib(block).rows, intact_preview.rows) << e.whole;
    }
    // Pages whose data were lost where rows above the damage may be reached: refinement data that end early
    // at a restart marker; an interval decoded from the zero bytes behind an EOI in the last restart marker's
    // place; an interval lost with its marker, after which the first scan was decoded an interval off; a scan
    // swallowed by a segment that damage formed. No export delivers the rows the loss may reach.
    struct Lost {
        const char* name;
        int rows; // rows the loss cannot reach
    };
    for (const Lost lost : {Lost{"progressive_rst_refinement_cut_short.jpg", 32}, Lost{"baseline_eoi_at_last_rst_zero_tail.jpg", 64},
                            Lost{"progressive_interval_lost_with_marker.jpg", 0},
                            Lost{"progressive_big_rst_segment_formed.jpg", 0}}) {
        const std::string page = restart_page(lost.name);
        for (int block_rows : {1, 64}) {
            const Memory m = memory_transfer(page, block_rows);
            EXPECT_EQ(m.result, 145) << lost.name << " " << block_rows;
            EXPECT_LE(m.rows, lost.rows) << lost.name << " " << block_rows;
        }
        HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(RSTHelperNativeTransfer(no_progress, page.c_str(), &block), 145) << lost.name;
        EXPECT_EQ(RSTHelperPreviewTransfer(no_progress, page.c_str(), &block, 40, 40), 145) << lost.name;
    }
}

// A file transfer to the page file's own format copies the file as it is, without decoding it: a page whose data
// break off is copied with 0. A JPEG page without a resolution is refused by the conversions before any row.
TEST_F(Rastgate, TransfersToTheFilesOwnFormatCopyItAsItIs)
{
    for (const char* name : {"jpeg-cut.jpg", "tiff-g4-damaged.tif"}) {
        const std::string page = data_file(name);
        const std::string copy = dir.path(std::string("copy-") + name);
        const bool jpeg = std::string(name).ends_with(".jpg");
        EXPECT_EQ(RSTHelperFileTransfer(no_progress, page.c_str(), copy.c_str(),
                                        jpeg ? RSTHELPER_OUT_JPEG : RSTHELPER_OUT_TIFF),
                  0)
            << name;
        EXPECT_EQ(scan_test::read_file(copy), scan_test::read_file(page)) << name;
    }
    const std::string cut = data_file("jpeg-cut.jpg");
    for (int format : {RSTHELPER_OUT_BMP, RSTHELPER_OUT_TIFF}) {
        const std::string out = dir.path("out");
        EXPECT_EQ(RSTHelperFileTransfer(no_progress, cut.c_str(), out.c_str(), format), 173) << format;
        struct stat st {};
        EXPECT_NE(::stat(out.c_str(), &st), 0) << format;
    }
}

} // namespace
