// Reading pages as lines: a corpus made with tiffcp from a gray, a palette, an RGB and a bilevel picture in
// every coding and layout the reader knows, each read back equal to libtiff's own scanlines; clean refusals
// of what it does not read; the predictor stages; pages the TIFF writer makes read back equal.
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "core/ByteArrayStorage.h"
#include "core/FileStorage.h"
#include "codec/RstPushWriteCCITT.h"
#include "core/MemoryStorage.h"
#include "tiff/RstPushWriteTIFF.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "rst/tiff/tiff_build.h"
#include "rst/tarvel/jpeg_test_support.h"
#include "rst/tiff/tiff_test_support.h"
#include "support/oracle.h"
#include "formats/RstReadLZW23.h"
#include "formats/RstReadTIFF.h"
#include "rst/tarvel/lzw_test_support.h"

using tiff_test::Bytes;

namespace {

struct Picture {
    const char* name;
    int width, height;
    std::uint16_t bits, samples, photometric;
};

const Picture pictures[] = {
    {"gray", 61, 23, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"palette", 37, 19, 8, 1, PHOTOMETRIC_PALETTE},
    {"rgb", 29, 17, 8, 3, PHOTOMETRIC_RGB},
    {"bilevel", 203, 41, 1, 1, PHOTOMETRIC_MINISWHITE},
    {"min-is-black bilevel", 77, 21, 1, 1, PHOTOMETRIC_MINISBLACK},
    {"gray16", 13, 9, 16, 1, PHOTOMETRIC_MINISBLACK},
};

// Writes the picture uncompressed with libtiff: smooth gradients with some noise, so every coding has work.
void write_source(const std::string& path, const Picture& p)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<std::uint16_t> map(3 * 256);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        for (int i = 0; i < 256; ++i) {
            map[i] = static_cast<std::uint16_t>(i * 257);
            map[256 + i] = static_cast<std::uint16_t>((255 - i) * 257);
            map[512 + i] = static_cast<std::uint16_t>((i * 7 % 256) * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    tmsize_t row = TIFFScanlineSize(t);
    std::vector<unsigned char> line(static_cast<std::size_t>(row));
    std::uint32_t seed = 7;
    for (int y = 0; y < p.height; ++y) {
        for (tmsize_t i = 0; i < row; ++i) {
            seed = seed * 1103515245u + 12345u;
            unsigned noise = (seed >> 16) & 7;
            line[static_cast<std::size_t>(i)] =
                p.bits == 1 ? static_cast<unsigned char>(((i + y) % 5 == 0) ? 0xF0 : ((seed >> 20) % 3 == 0 ? 0x18 : 0))
                            : static_cast<unsigned char>(i * 3 + y * 5 + noise);
        }
        ASSERT_GE(TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    TIFFClose(t);
}

// Every line our reader gives for a page; ok false when the reader could not be made or ended early.
struct OurPage {
    bool made = false;
    RstHeader header;
    Bytes lines;
    int count = 0;
};

OurPage read_ours(const Bytes& file, int page = 1, bool keep_rle = false)
{
    OurPage out;
    ByteArrayInputStorage storage(file);
    std::unique_ptr<RstReadTIFFHeader> tags(RstReadTIFF::private_header(&storage, page, 3));
    if (!tags)
        return out;
    RstEndPtr<RstRead> reader(RstReadTIFF::create(&storage, tags.get(), keep_rle));
    if (!reader)
        return out;
    out.made = true;
    reader->header(out.header);
    std::vector<unsigned char> line(static_cast<std::size_t>(std::max(reader->row_bytes(), 1)));
    while (int n = reader->read(line.data())) {
        out.lines.insert(out.lines.end(), line.begin(), line.begin() + n);
        ++out.count;
    }
    return out;
}

} // namespace

// tiffcp's codings the reader decodes, in both byte orders and three strip layouts, against libtiff.
TEST(RstReadTIFF, TiffcpCorpusEqualsLibtiff)
{
    RecordingStatus rec;
    scan_test::TempDir dir;
    struct Coding {
        const char* arg;
        bool bilevel_only;
    };
    const Coding codings[] = {{"none", false}, {"packbits", false}, {"lzw", false},       {"lzw:2", false},
                              {"g3:1d", true}, {"g3:2d:fill", true}, {"g4", true}};
    int compared = 0;
    for (const Picture& p : pictures) {
        std::string source = dir.path(std::string(p.name) + ".tif");
        write_source(source, p);
        for (const Coding& c : codings) {
            if ((c.bilevel_only && p.bits != 1) || (std::string(c.arg) == "lzw:2" && p.bits == 1))
                continue;
            for (const char* order : {"-B", "-L"})
                for (const char* rows : {"", "1", "7"})
                    for (bool reversed : {false, true}) {
                        if (reversed && p.bits != 1)
                            continue;
                        std::string out = dir.path("out.tif");
                        std::vector<std::string> args = {"tiffcp", "-c", c.arg, order};
                        if (*rows) {
                            args.push_back("-r");
                            args.push_back(rows);
                        }
                        if (reversed) {
                            args.push_back("-f");
                            args.push_back("lsb2msb");
                        }
                        args.push_back(source);
                        args.push_back(out);
                        std::string what = std::string(p.name) + " " + c.arg + " " + order + " r" + rows +
                                           (reversed ? " lsb2msb" : "");
                        ASSERT_EQ(scan_test::run_tool(args).exit_code, 0) << what;
                        tiff_test::LibTiffPage theirs = tiff_test::read_with_libtiff(out);
                        ASSERT_TRUE(theirs.ok) << what;
                        RecordingStatus refusals;
                        OurPage ours = read_ours(scan_test::read_file(out));
                        if (p.bits == 16 && std::string(c.arg) == "lzw:2") {
                            // No predictor stage for 16-bit samples: refused rather than delivered as
                            // differences.
                            EXPECT_FALSE(ours.made) << what;
                            EXPECT_TRUE(refusals.has(-50, "RstReadTIFFOneIFD::create()")) << what;
                            continue;
                        }
                        ASSERT_TRUE(ours.made) << what;
                        EXPECT_TRUE(refusals.observed.empty()) << what;
                        EXPECT_EQ(ours.count, p.height) << what;
                        EXPECT_EQ(ours.header.width, p.width) << what;
                        EXPECT_TRUE(ours.lines == theirs.lines) << what;
                        ++compared;
                    }
        }
    }
    EXPECT_GT(compared, 100);
}

// A three-page file: every page reads; page 4 is refused quietly (-206).
TEST(RstReadTIFF, PagesOfAMultiPageFile)
{
    RecordingStatus rec;
    scan_test::TempDir dir;
    std::vector<std::string> args = {"tiffcp"};
    for (int i = 0; i < 3; ++i) {
        std::string path = dir.path("p" + std::to_string(i) + ".tif");
        write_source(path, pictures[i]);
        args.push_back(path);
    }
    args.push_back(dir.path("all.tif"));
    ASSERT_EQ(scan_test::run_tool(args).exit_code, 0);
    Bytes file = scan_test::read_file(dir.path("all.tif"));
    for (int i = 0; i < 3; ++i) {
        OurPage ours = read_ours(file, i + 1);
        tiff_test::LibTiffPage theirs = tiff_test::read_with_libtiff(dir.path("all.tif"), i);
        ASSERT_TRUE(ours.made) << i;
        EXPECT_TRUE(ours.lines == theirs.lines) << i;
    }
    ByteArrayInputStorage storage(file);
    // A page past the last is reported, never taken for a file of another format.
    EXPECT_EQ(RstReadTIFF::private_header(&storage, 4, 3), nullptr);
    ASSERT_EQ(rec.observed.size(), 1u);
    EXPECT_TRUE(rec.has(RST_PAGE_BEYOND_LAST, "RstReadTIFF::private_header()"));
}

// What the reader does not read ends in a clear status before a line is read.
TEST(RstReadTIFF, CleanRefusals)
{
    scan_test::TempDir dir;
    std::string gray = dir.path("gray.tif"), rgb = dir.path("rgb.tif");
    write_source(gray, pictures[0]);
    write_source(rgb, pictures[2]);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        // A tiled page has no StripOffsets: its directory fails the strip checks.
        {"tiles", {"-t", "-w", "16", "-l", "16"}, -13},
        {"deflate", {"-c", "zip"}, -305},
        {"planar 2", {"-p", "separate"}, -50},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        std::vector<std::string> args = {"tiffcp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(std::string(c.name) == "planar 2" ? rgb : gray);
        args.push_back(dir.path("out.tif"));
        ASSERT_EQ(scan_test::run_tool(args).exit_code, 0) << c.name;
        OurPage ours = read_ours(scan_test::read_file(dir.path("out.tif")));
        EXPECT_TRUE(!ours.made || ours.count == 0) << c.name;
        EXPECT_TRUE(rec.has_code(c.code)) << c.name << " " << (rec.messages.empty() ? 0 : rec.messages.back().code) << " " << (rec.messages.empty() ? "" : rec.messages.back().message);
    }
    // Not a TIFF file: -12 from create without a tag set.
    RecordingStatus rec;
    Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    ByteArrayInputStorage storage(text);
    EXPECT_EQ(RstReadTIFF::create(&storage, static_cast<const RstReadTIFFHeader*>(nullptr)), nullptr);
    EXPECT_TRUE(rec.has(-12, "RstReadTIFF::create()"));
}

// Predictor 2 undone for 1-bit and 8-bit pixels, as coded rows given straight to the stages.
TEST(RstReadTIFF, PredictorStages)
{
    RecordingStatus rec;
    struct Case {
        int width, bits, samples;
        Bytes coded, decoded;
    };
    const Case cases[] = {
        {16, 1, 1, {0xC0, 0x00}, {0x80, 0x00}},
        {16, 1, 1, {0x01, 0x00}, {0x01, 0xFF}},
        {2, 8, 3, {10, 20, 30, 1, 2, 3}, {10, 20, 30, 11, 22, 33}},
        {2, 8, 1, {250, 10}, {250, 4}},
        {2, 8, 4, {1, 2, 3, 4, 1, 1, 1, 1}, {1, 2, 3, 4, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        RstHeader h = rsttest::raster_header(c.width, 1, c.bits, c.samples,
                                             c.samples == 1 ? rst_color_type_gray() : rst_color_type_rgb());
        if (c.samples == 4)
            h.color_type = rst_color_type_cmyk();
        RstEndPtr<RstRead> r(RstUndiffHorizontal::create(new rsttest::VectorReader(h, {c.coded})));
        ASSERT_TRUE(r);
        Bytes line(c.coded.size());
        EXPECT_EQ(r->read(line.data()), static_cast<int>(line.size()));
        EXPECT_EQ(line, c.decoded);
    }
    RstHeader wide = rsttest::raster_header(2, 1, 16, 1, rst_color_type_gray());
    RstEndPtr<RstRead> input(new rsttest::VectorReader(wide, {Bytes(4, 0)}));
    EXPECT_EQ(RstUndiffHorizontal::create(input.get()), nullptr);
    EXPECT_TRUE(rec.has(-3, "RstUndiffHorizontal::create()"));
}

// The malformed files of the fuzz corpus (made by fuzz/make_tiff_read_seeds.py) each end in their status.
TEST(RstReadTIFF, MalformedCorpus)
{
    struct Case {
        const char* file;
        int code; // expected among the reports; 1: the page reads
    };
    const Case cases[] = {
        {"bad_ifd_loop", 1},           {"bad_subifd_loop", 1},         {"bad_subifd_self", 1},
        {"bad_entry_count_0", -13},    {"bad_entry_count_1025", -13},
        // Values that would follow the directory and run past the end: a file cut short, no TIFF to tell.
        {"bad_huge_count", -12},
        {"bad_huge_width", -50},       {"bad_huge_length", -50},       {"bad_short_strip_row_counts", -13},
        {"bad_too_many_strip_offsets", 1}, {"bad_zero_resolution", 100}, {"bad_short_colormap", 1},
        {"bad_bits_0", -50},           {"bad_bits_33", -50},           {"bad_planar_2", -50},
        {"bad_bigtiff", -50},          {"bad_offsets_outside", -11},   {"bad_samples_many", -50},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        Bytes file = scan_test::read_file(std::string(SCAN_SOURCE_DIR) + "/fuzz/corpus/tiff_read/" + c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        OurPage ours;
        if (c.code == -12) {
            ByteArrayInputStorage storage(file);
            EXPECT_EQ(RstReadTIFF::create(&storage, static_cast<const RstReadTIFFHeader*>(nullptr)), nullptr);
            EXPECT_TRUE(rec.has(-12, "RstReadTIFF::create()"));
            continue;
        }
        ours = read_ours(file);
        if (c.code == 1) {
            EXPECT_TRUE(ours.made) << c.file;
            EXPECT_EQ(ours.count, 4) << c.file;
        } else {
            EXPECT_TRUE(rec.has_code(c.code)) << c.file;
        }
    }
}

// The seeds of JPEG and JBIG pages (made by fuzz/make_tiff_read_seeds.py with tiffcp, cjpeg and jbigkit)
// read whole, with warnings at most (repairs of tiffcp's RowsPerStrip above ImageLength, a JFIF stream
// without dpi).
TEST(RstReadTIFF, CodedSeedsRead)
{
    struct Case {
        const char* file;
        int lines;
    };
    const Case cases[] = {{"bilevel_jbig_t85", 12}, {"gray_jbig_t43", 8}, {"gray_old_jpeg", 8},
                          {"rgb_jpeg_r-B", 6},      {"rgb_jpeg-L", 6},    {"gray_jpeg-B", 9}};
    for (const Case& c : cases) {
        RecordingStatus rec;
        OurPage ours = read_ours(scan_test::read_file(std::string(SCAN_SOURCE_DIR) + "/fuzz/corpus/tiff_read/" + c.file));
        EXPECT_TRUE(ours.made) << c.file;
        EXPECT_EQ(ours.count, c.lines) << c.file;
        for (const auto& m : rec.messages)
            EXPECT_GT(m.code, 0) << c.file << " " << m.message;
    }
}

// Every page the TIFF writer writes reads back equal to its source: each coding, both fill orders, both
// byte orders, pages of known length and pages whose length is patched at the end.
TEST(RstReadTIFF, WriterPagesReadBack)
{
    RecordingStatus rec;
    scan_test::TempDir dir;
    const int width = 333, height = 120;
    Bytes page = tiff_test::bilevel_page(width, height, 99);
    int compared = 0;
    for (int encode : {0, 1, 2, 3, 10})
        for (std::uint32_t fill : {1u, 2u})
            for (std::uint32_t order : {0x4949u, 0x4D4Du})
                for (int declared : {height, 0}) {
                    RstWriteTIFFOption option(200, 200, encode, 50, nullptr);
                    option.fill_order = fill;
                    option.byte_order = order;
                    std::string path = dir.path("w.tif");
                    ASSERT_TRUE(tiff_test::write_page(path, page, width, declared, height, &option));
                    OurPage ours = read_ours(scan_test::read_file(path));
                    std::string what = std::to_string(encode) + " fill " + std::to_string(fill) + " order " +
                                       std::to_string(order) + " declared " + std::to_string(declared);
                    ASSERT_TRUE(ours.made) << what;
                    EXPECT_EQ(ours.count, height) << what;
                    EXPECT_TRUE(ours.lines == page) << what;
                    ++compared;
                }
    // Gray and RGB pages, uncompressed.
    for (int samples : {1, 3}) {
        RstHeader h = samples == 1 ? rsttest::gray_header(45, 13) : rsttest::rgb_header(45, 13);
        Bytes lines(static_cast<std::size_t>(45 * samples * 13));
        for (std::size_t i = 0; i < lines.size(); ++i)
            lines[i] = static_cast<unsigned char>(i * 11);
        MemoryOutputStorage out;
        RstWriteTIFFOption option(300, 300, 0, 5, nullptr);
        RstPushWrite* w = RstPushWriteTIFF::create(&out, h, &option);
        ASSERT_NE(w, nullptr);
        for (int y = 0; y < 13; ++y)
            w->write(&lines[static_cast<std::size_t>(y * 45 * samples)]);
        w->end();
        Bytes file(static_cast<std::size_t>(out.size()));
        InputStorage* in = out.create_input_storage();
        in->seek(0);
        in->read(file.data(), static_cast<int>(file.size()));
        delete in;
        OurPage ours = read_ours(file);
        ASSERT_TRUE(ours.made) << samples;
        EXPECT_TRUE(ours.lines == lines) << samples;
        ++compared;
    }
    EXPECT_EQ(compared, 42);
    EXPECT_TRUE(rec.observed.empty());
}

// ImageMagick's 8-bit rows and tiffdump's tag values agree with what the reader gives.
TEST(RstReadTIFF, ImageMagickRowsAndTiffdumpTags)
{
    RecordingStatus rec;
    scan_test::TempDir dir;
    for (int i : {0, 2}) {
        const Picture& p = pictures[i];
        std::string source = dir.path("s.tif"), out = dir.path("o.tif");
        write_source(source, p);
        for (const char* order : {"-B", "-L"}) {
            ASSERT_EQ(scan_test::run_tool({"tiffcp", "-c", "packbits", order, "-r", "7", source, out}).exit_code, 0);
            scan_test::ToolResult im = scan_test::run_tool(
                {"convert-im6.q16", out, "-depth", "8", p.samples == 1 ? "gray:-" : "rgb:-"});
            ASSERT_EQ(im.exit_code, 0) << im.err;
            OurPage ours = read_ours(scan_test::read_file(out));
            ASSERT_TRUE(ours.made);
            EXPECT_TRUE(ours.lines == Bytes(im.out.begin(), im.out.end())) << p.name << order;

            scan_test::ToolResult dump = scan_test::run_tool({"tiffdump", out});
            ByteArrayInputStorage storage(scan_test::read_file(out));
            std::unique_ptr<RstReadTIFFHeader> tags(RstReadTIFF::private_header(&storage, 1, 3));
            ASSERT_TRUE(tags);
            auto shows = [&](unsigned tag, std::uint64_t value) {
                std::string key = "(" + std::to_string(tag) + ") ";
                std::size_t at = dump.out.find(key);
                if (at == std::string::npos)
                    return false;
                std::size_t open = dump.out.find('<', at);
                return std::strtoull(dump.out.c_str() + open + 1, nullptr, 10) == value;
            };
            EXPECT_TRUE(shows(256, tags->image_width));
            EXPECT_TRUE(shows(257, tags->image_length));
            EXPECT_TRUE(shows(259, static_cast<std::uint64_t>(tags->compression_field)));
            EXPECT_TRUE(shows(262, static_cast<std::uint64_t>(tags->photometric_interpretation)));
            EXPECT_TRUE(shows(277, tags->samples_per_pixel));
            EXPECT_TRUE(shows(278, tags->rows_per_strip_field));
            EXPECT_TRUE(shows(273, tags->strip_offsets[0]));
            EXPECT_TRUE(shows(279, tags->strip_byte_counts[0]));
            EXPECT_EQ(tags->strip_offsets.size(), static_cast<std::size_t>((p.height + 6) / 7));
        }
    }
    EXPECT_TRUE(rec.observed.empty());
}

// The colour steps on top of the strip reader, on pages built byte by byte.
TEST(RstReadTIFF, ColourSteps)
{
    using tiff_build::File;
    using tiff_build::Entry;
    auto one_strip = [](File& f, std::vector<Entry> entries, const Bytes& data) {
        std::uint32_t at = f.add_data(data);
        entries.push_back(f.l(273, {at}));
        entries.push_back(f.l(279, {static_cast<std::uint32_t>(data.size())}));
        entries.push_back(f.r(282, 200, 1));
        entries.push_back(f.r(283, 200, 1));
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        f.set_first_ifd(f.add_ifd(entries));
    };
    RecordingStatus rec;
    {
        // 1-bit RGB: samples become 0 and 255.
        File f;
        one_strip(f, {f.l(256, {4}), f.l(257, {1}), f.s(258, {1, 1, 1}), f.s(262, {2}), f.s(277, {3}), f.l(278, {1})},
                  {0xA5, 0xF0});
        OurPage ours = read_ours(f.bytes);
        ASSERT_TRUE(ours.made);
        EXPECT_EQ(ours.header.bits_per_sample, 8);
        EXPECT_EQ(ours.lines, (Bytes{255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255, 255}));
    }
    {
        // CIE Lab with signed a* and b*: 0x00 and 0xFF become 0x80 and 0x7F.
        File f;
        one_strip(f, {f.l(256, {1}), f.l(257, {1}), f.s(258, {8, 8, 8}), f.s(262, {8}), f.s(277, {3}), f.l(278, {1})},
                  {50, 0x00, 0xFF});
        OurPage ours = read_ours(f.bytes);
        ASSERT_TRUE(ours.made);
        EXPECT_EQ(ours.lines, (Bytes{50, 0x80, 0x7F}));
    }
    {
        // RGB with an extra sample: three channels delivered.
        File f;
        one_strip(f, {f.l(256, {2}), f.l(257, {1}), f.s(258, {8, 8, 8, 8}), f.s(262, {2}), f.s(277, {4}),
                      f.l(278, {1}), f.s(338, {2})},
                  {1, 2, 3, 4, 5, 6, 7, 8});
        OurPage ours = read_ours(f.bytes);
        ASSERT_TRUE(ours.made);
        EXPECT_EQ(ours.lines, (Bytes{1, 2, 3, 5, 6, 7}));
    }
    {
        // Uncompressed YCbCr 2x2: one data unit (four Y, Cb, Cr) becomes two lines of two pixels.
        File f;
        one_strip(f, {f.l(256, {2}), f.l(257, {2}), f.s(258, {8, 8, 8}), f.s(262, {6}), f.s(277, {3}), f.l(278, {2}),
                      f.s(530, {2, 2})},
                  {10, 20, 30, 40, 128, 129});
        OurPage ours = read_ours(f.bytes);
        ASSERT_TRUE(ours.made);
        EXPECT_EQ(ours.lines, (Bytes{10, 128, 129, 20, 128, 129, 30, 128, 129, 40, 128, 129}));
    }
    EXPECT_TRUE(rec.observed.empty());
    {
        // YCbCr (1, 2) has no upsampler.
        File f;
        one_strip(f, {f.l(256, {2}), f.l(257, {2}), f.s(258, {8, 8, 8}), f.s(262, {6}), f.s(277, {3}), f.l(278, {2}),
                      f.s(530, {1, 2})},
                  Bytes(8, 0));
        OurPage ours = read_ours(f.bytes);
        EXPECT_EQ(ours.count, 0);
        EXPECT_TRUE(rec.has(-50, "RstReadAndDecodeTIFFCode::next_link()"));
    }
}

namespace {

// libtiff's RGBA image of the first page, as RGB bytes (or one byte per pixel for gray).
Bytes libtiff_rgba(const std::string& path, int samples)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return {};
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    Bytes out;
    if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
        for (std::uint32_t p : raster) {
            out.push_back(static_cast<unsigned char>(TIFFGetR(p)));
            if (samples == 3) {
                out.push_back(static_cast<unsigned char>(TIFFGetG(p)));
                out.push_back(static_cast<unsigned char>(TIFFGetB(p)));
            }
        }
    TIFFClose(t);
    return out;
}

int largest_difference(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

} // namespace

// JPEG pages of tiffcp (Compression 7: strips without tables, the tables in JPEGTables): gray, YCbCr
// (tiffcp's default for RGB) and RGB (jpeg:r), one strip or strips of 16 rows, both byte orders, read
// within the decoders' rounding of libtiff's RGBA image. FillOrder 2 (lsb2msb) leaves JPEG strips as
// they are: libtiff writes and reads them most significant bit first.
TEST(RstReadTIFF, JpegPagesEqualLibtiffRgba)
{
    SCAN_REQUIRE_TOOL("tiffcp");
    RecordingStatus rec;
    scan_test::TempDir dir;
    for (const Picture& p : {pictures[0], pictures[2]}) {
        std::string source = dir.path(std::string(p.name) + ".tif");
        write_source(source, p);
        for (const char* coding : {"jpeg", "jpeg:r"})
            for (const char* order : {"-B", "-L"})
                for (const char* rows : {"", "16", "16 lsb2msb"}) {
                    if (p.samples == 1 && std::string(coding) == "jpeg:r")
                        continue;
                    std::string out = dir.path("j.tif");
                    std::vector<std::string> args = {"tiffcp", "-c", coding, order};
                    if (*rows) {
                        args.push_back("-r");
                        args.push_back("16");
                    }
                    if (std::string(rows).find("lsb2msb") != std::string::npos) {
                        args.push_back("-f");
                        args.push_back("lsb2msb");
                    }
                    args.push_back(source);
                    args.push_back(out);
                    const std::string what = std::string(p.name) + " " + coding + " " + order + " r" + rows;
                    ASSERT_EQ(scan_test::run_tool(args).exit_code, 0) << what;
                    OurPage ours = read_ours(scan_test::read_file(out));
                    ASSERT_TRUE(ours.made) << what;
                    EXPECT_EQ(ours.count, p.height) << what;
                    const Bytes theirs = libtiff_rgba(out, p.samples);
                    ASSERT_FALSE(theirs.empty()) << what;
                    if (ours.header.color_type != rst_color_type_ycbcr()) {
                        EXPECT_EQ(ours.header.color_type,
                                  p.samples == 1 ? rst_color_type_gray() : rst_color_type_rgb())
                            << what;
                        EXPECT_LE(largest_difference(ours.lines, theirs), 2) << what;
                        continue;
                    }
                    // YCbCr is delivered as it is coded, with the chroma repeated: converted to RGB it equals
                    // the independent decoder's without smoothing, strip by strip, and stays near libtiff's
                    // smoothed RGBA.
                    const Bytes rgb = jpeg_test::to_rgb(ours.lines);
                    double sum = 0;
                    for (std::size_t i = 0; i < rgb.size() && i < theirs.size(); ++i)
                        sum += std::abs(rgb[i] - theirs[i]);
                    EXPECT_LT(sum / static_cast<double>(rgb.size()), 4.0) << what;
                    const tiff_test::JpegTiff raw = tiff_test::read_jpeg_tiff(out);
                    Bytes reference;
                    for (const Bytes& strip : raw.strips) {
                        Bytes whole(raw.tables.begin(), raw.tables.end() - 2);
                        whole.insert(whole.end(), strip.begin() + 2, strip.end());
                        const jpeg_test::Decoded d = jpeg_test::djpeg(whole, {"-nosmooth"});
                        ASSERT_EQ(d.exit_code, 0) << d.err;
                        reference.insert(reference.end(), d.image.pixels.begin(), d.image.pixels.end());
                    }
                    EXPECT_EQ(largest_difference(rgb, reference), 0) << what;
                }
    }
    EXPECT_TRUE(rec.messages.empty()) << rec.messages.size() << " " << rec.messages[0].code << " "
                                      << rec.messages[0].message;
}

// Old-style JPEG pages (Compression 6): the whole page one JFIF stream at JPEGInterchangeFormat, as the
// scanner sends them, gray and YCbCr, against libtiff's RGBA; a stream whose frame has no height (before the
// page transfer patches it) is refused by the JPEG reader (-3).
TEST(RstReadTIFF, OldStyleJpegPages)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    scan_test::TempDir dir;
    using tiff_build::File;
    using tiff_build::Entry;
    const int w = 48, h = 32;
    for (int comps : {1, 3})
        for (bool patched_height : {false, true}) {
            const std::string what = std::to_string(comps) + (patched_height ? " no height" : "");
            Bytes jpeg = jpeg_test::independent_jpeg(w, h, comps, comps == 1 ? std::vector<std::string>{"-grayscale"}
                                                                           : std::vector<std::string>{"-sample", "1x1"});
            ASSERT_FALSE(jpeg.empty());
            if (patched_height)
                for (std::size_t i = 0; i + 6 < jpeg.size(); ++i)
                    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                        jpeg[i + 5] = 0, jpeg[i + 6] = 0;
                        break;
                    }
            File f;
            const std::uint32_t at = f.add_data(jpeg);
            const std::uint32_t size = static_cast<std::uint32_t>(jpeg.size());
            std::vector<Entry> entries = {f.l(256, {w}), f.l(257, {h}),
                                          comps == 1 ? f.s(258, {8}) : f.s(258, {8, 8, 8}), f.s(259, {6}),
                                          f.s(262, {comps == 1 ? 1u : 6u}), f.l(273, {at}), f.s(277, {static_cast<std::uint32_t>(comps)}),
                                          f.l(278, {h}), f.l(279, {size}), f.r(282, 200, 1), f.r(283, 200, 1),
                                          f.l(513, {at}), f.l(514, {size})};
            if (comps == 3)
                entries.push_back(f.s(530, {1, 1}));
            f.set_first_ifd(f.add_ifd(entries));
            RecordingStatus rec;
            OurPage ours = read_ours(f.bytes);
            if (patched_height) {
                EXPECT_EQ(ours.count, 0) << what;
                EXPECT_TRUE(rec.has_code(RST_UNSUPPORTED_INPUT)) << what;
                continue;
            }
            ASSERT_TRUE(ours.made) << what;
            EXPECT_EQ(ours.count, h) << what;
            // The JFIF stream holds an aspect ratio, no dpi: the JPEG reader's warning 100 is all.
            for (const auto& m : rec.messages)
                EXPECT_EQ(m.code, RST_WARN_NO_RESOLUTION) << what << " " << m.message;
            const std::string path = dir.path("old.tif");
            scan_test::write_file(path, f.bytes);
            const Bytes theirs = libtiff_rgba(path, comps);
            ASSERT_FALSE(theirs.empty()) << what;
            const Bytes rgb = comps == 3 ? jpeg_test::to_rgb(ours.lines) : ours.lines;
            EXPECT_LE(largest_difference(rgb, theirs), 2) << what;
        }
}

// MH strips of one shape are read by one decoder moved from strip to strip; each strip is new data all
// the same: a strip without EOLs does not take them away from the strips after it.
TEST(RstReadTIFF, MHStripsAreDecodedEachAfresh)
{
    using tiff_build::File;
    constexpr int kWidth = 40, kRows = 2;
    // Two strips of two rows, black runs in every row.
    Bytes pixels(static_cast<std::size_t>(kWidth / 8) * 2 * kRows);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i % 3 == 0 ? 0x0F : i % 3 == 1 ? 0xC3 : 0x00);
    auto strip = [&](int first, int eol) {
        rsttest::MemoryOutput out;
        const RstMHOption option(0, 0, eol, 0, 0);
        RstPushWrite* w = RstPushWriteMH::create(
            &out, rsttest::raster_header(kWidth, kRows, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_RAW), &option,
            false);
        EXPECT_NE(w, nullptr);
        for (int y = first; y < first + kRows; ++y)
            w->write(pixels.data() + static_cast<std::size_t>(y) * (kWidth / 8));
        w->end();
        return out.bytes;
    };
    for (const bool eols_first : {false, true}) {
        File f;
        const Bytes a = strip(0, eols_first ? 1 : 0), b = strip(kRows, eols_first ? 0 : 1);
        const std::uint32_t at_a = f.add_data(a), at_b = f.add_data(b);
        // Compression 3, one-dimensional, EOLs expected.
        f.set_first_ifd(f.add_ifd({f.l(256, {kWidth}), f.l(257, {2 * kRows}), f.s(258, {1}), f.s(259, {3}),
                                   f.s(262, {0}), f.l(273, {at_a, at_b}), f.s(277, {1}), f.l(278, {kRows}),
                                   f.l(279, {static_cast<std::uint32_t>(a.size()), static_cast<std::uint32_t>(b.size())}),
                                   f.r(282, 200, 1), f.r(283, 200, 1), f.l(292, {0})}));
        OurPage ours = read_ours(f.bytes);
        ASSERT_TRUE(ours.made) << eols_first;
        EXPECT_EQ(ours.count, 2 * kRows) << eols_first;
        EXPECT_EQ(ours.lines, pixels) << eols_first;
    }
}

// LZW strips of one shape are read by one decoder started over on each strip; each strip is new data all
// the same: a strip that fails, or that uses codes the strip before it defined, reads as it would alone,
// and the strips after it read whole.
TEST(RstReadTIFF, LzwStripsAreDecodedEachAfresh)
{
    using tiff_build::File;
    constexpr int kWidth = 30, kRows = 8, kStrips = 3;
    const Bytes pixels = lzwtest::pattern(static_cast<std::size_t>(kWidth) * kRows * kStrips, 256, 11);
    lzwtest::EncodeOptions o;
    o.tiff = true;
    std::vector<Bytes> good;
    for (int i = 0; i < kStrips; ++i) {
        const auto from = pixels.begin() + static_cast<long>(i) * kWidth * kRows;
        good.push_back(lzwtest::encode(Bytes(from, from + kWidth * kRows), o));
    }
    const Bytes cut(good[1].begin(), good[1].begin() + static_cast<long>(good[1].size() / 2));
    // A row's worth of a code that only the entries of the strip before define (258 and up are not defined
    // yet): alone, the strip fails at once and all its rows are blank.
    std::vector<std::pair<unsigned, int>> list{{65, 9}, {66, 9}};
    list.insert(list.end(), kWidth, {270, 9});
    list.push_back({257, 9});
    const Bytes foreign = lzwtest::codes(list, false);
    struct Case {
        const char* name;
        std::vector<Bytes> strips;
    } cases[] = {
        {"all good", {good[0], good[1], good[2]}},
        {"second cut", {good[0], cut, good[2]}},
        {"first cut", {cut, good[1], good[2]}},
        {"second uses codes of the first", {good[0], foreign, good[2]}},
        {"second empty", {good[0], Bytes{0x80}, good[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What each strip gives read alone, and the warnings its rows raise.
        Bytes expect;
        int warnings = 0;
        for (const Bytes& strip : c.strips) {
            RecordingStatus rec;
            ByteArrayInputStorage storage(strip);
            RstRead* r = RstReadLZW23::create(
                &storage, rsttest::raster_header(kWidth, kRows, 8, 1, rst_color_type_gray(), RST_ENCODE_LZW_TIFF),
                kWidth, 8, 0, true);
            ASSERT_NE(r, nullptr);
            Bytes row(kWidth);
            while (r->read(row.data()) == kWidth)
                expect.insert(expect.end(), row.begin(), row.end());
            r->end();
            warnings += rec.count(RST_WARN_RESYNC, "RstReadTarvel::read()");
        }
        ASSERT_EQ(expect.size(), pixels.size());
        File f;
        std::vector<std::uint32_t> offsets, counts;
        for (const Bytes& strip : c.strips) {
            offsets.push_back(f.add_data(strip));
            counts.push_back(static_cast<std::uint32_t>(strip.size()));
        }
        f.set_first_ifd(f.add_ifd({f.l(256, {kWidth}), f.l(257, {kRows * kStrips}), f.s(258, {8}), f.s(259, {5}),
                                   f.s(262, {1}), f.l(273, {offsets[0], offsets[1], offsets[2]}), f.s(277, {1}),
                                   f.l(278, {kRows}), f.l(279, {counts[0], counts[1], counts[2]}),
                                   f.r(282, 200, 1), f.r(283, 200, 1)}));
        RecordingStatus rec;
        OurPage ours = read_ours(f.bytes);
        ASSERT_TRUE(ours.made);
        EXPECT_EQ(ours.count, kRows * kStrips);
        EXPECT_TRUE(ours.lines == expect);
        EXPECT_EQ(rec.count(RST_WARN_RESYNC, "RstReadTarvel::read()"), warnings);
        if (std::string(c.name) == "all good") {
            EXPECT_TRUE(ours.lines == pixels);
        }
    }
}

// Uncompressed strips of one shape are read by one reader moved from strip to strip: each strip reads from
// its own place and count, whatever order the strips lie in, what follows a strip's rows, or how short
// the strip before was; from memory and from a file alike.
TEST(RstReadTIFF, UncompressedStripsShareTheirReader)
{
    using tiff_build::File;
    struct Case {
        const char* name;
        int width, samples, height, rows_per_strip;
        bool reversed;   // strips stored last first
        int extra;       // bytes after each strip's rows, counted in its byte count
        int cut_strip;   // this strip's byte count stops half way into its last row (-1: none)
        int zero_count;  // this strip's byte count is 0: it reaches to the end of the file (-1: none)
    };
    const Case cases[] = {
        {"1-row strips, last first", 13, 1, 7, 1, true, 0, -1, -1},
        {"3-row RGB strips with bytes after them", 5, 3, 8, 3, false, 4, -1, -1},
        {"2-row strips, the middle one cut", 9, 1, 6, 2, true, 0, 1, -1},
        {"1-row strips, one counted 0", 6, 1, 4, 1, false, 0, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = c.width * c.samples;
        const Bytes pixels = lzwtest::pattern(static_cast<std::size_t>(row) * c.height, 256, 5);
        const int strips = (c.height + c.rows_per_strip - 1) / c.rows_per_strip;
        File f;
        std::vector<std::uint32_t> offsets(static_cast<std::size_t>(strips)), counts(offsets.size());
        Bytes expect = pixels;
        int short_rows = 0;
        for (int k = 0; k < strips; ++k) {
            const int i = c.reversed ? strips - 1 - k : k;
            const int first = i * c.rows_per_strip, rows = std::min(c.rows_per_strip, c.height - first);
            Bytes data(pixels.begin() + static_cast<long>(first) * row, pixels.begin() + static_cast<long>(first + rows) * row);
            data.insert(data.end(), static_cast<std::size_t>(c.extra), 0xA5);
            offsets[static_cast<std::size_t>(i)] = f.add_data(data);
            counts[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(data.size());
            if (i == c.cut_strip) {
                counts[static_cast<std::size_t>(i)] -= static_cast<std::uint32_t>(row / 2 + c.extra);
                const std::size_t from = static_cast<std::size_t>(first + rows) * row - static_cast<std::size_t>(row / 2);
                std::fill(expect.begin() + static_cast<long>(from), expect.begin() + static_cast<long>(from) + row / 2, 0);
                ++short_rows;
            }
            if (i == c.zero_count)
                counts[static_cast<std::size_t>(i)] = 0;
        }
        auto longs = [&](std::uint16_t tag, const std::vector<std::uint32_t>& v) {
            tiff_build::Entry e{tag, 4, static_cast<std::uint32_t>(v.size()), {}};
            for (std::uint32_t x : v) {
                const Bytes b = f.longs({x});
                e.data.insert(e.data.end(), b.begin(), b.end());
            }
            return e;
        };
        std::vector<tiff_build::Entry> entries{f.l(256, {static_cast<std::uint32_t>(c.width)}),
                                               f.l(257, {static_cast<std::uint32_t>(c.height)}),
                                               c.samples == 3 ? f.s(258, {8, 8, 8}) : f.s(258, {8}),
                                               f.s(262, {c.samples == 3 ? 2u : 1u}),
                                               longs(273, offsets),
                                               f.s(277, {static_cast<std::uint32_t>(c.samples)}),
                                               f.l(278, {static_cast<std::uint32_t>(c.rows_per_strip)}),
                                               longs(279, counts),
                                               f.r(282, 200, 1),
                                               f.r(283, 200, 1)};
        f.set_first_ifd(f.add_ifd(entries));
        {
            RecordingStatus rec;
            const OurPage ours = read_ours(f.bytes);
            ASSERT_TRUE(ours.made);
            EXPECT_EQ(ours.count, c.height);
            EXPECT_TRUE(ours.lines == expect);
            EXPECT_EQ(rec.count(RST_WARN_DATA_ENDED, "RstReadRaw::read() - can't read. maybe found EOF"), short_rows);
        }
        scan_test::TempDir dir;
        scan_test::write_file(dir.path("strips.tif"), std::string(f.bytes.begin(), f.bytes.end()));
        FileInputStorage file(dir.path("strips.tif"));
        RecordingStatus rec;
        RstEndPtr<RstRead> reader(RstReadTIFF::create(&file, static_cast<const RstReadTIFFHeader*>(nullptr)));
        ASSERT_TRUE(reader);
        Bytes lines, line(static_cast<std::size_t>(row));
        while (reader->read(line.data()) == row)
            lines.insert(lines.end(), line.begin(), line.end());
        EXPECT_TRUE(lines == expect);
        EXPECT_EQ(rec.count(RST_WARN_DATA_ENDED, "RstReadRaw::read() - can't read. maybe found EOF"), short_rows);
    }
}
