// The probe over the first bytes of valid files: a file cut inside its header is either still recognised
// as its format or passed over silently, with the default observer (which throws on any error report); and
// files the readers cannot take, each failure reported once.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstRead.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadCALSRaster.h"
#include "formats/RstReadRaster.h"
#include "formats/RstReadSunras.h"
#include "formats/RstReadTIFF.h"
#include "rst/support/RecordingStatus.h"
#include "rst/tiff/tiff_build.h"
#include "tiff/RstReadTIFFHeader.h"
#include "support/oracle.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Records the reports that reach the messager; the observer stays the default one.
class Messages : public RstMessager {
public:
    int notify(const void*, const int& code, const char* message) override
    {
        seen.push_back(std::to_string(code) + " " + (message ? message : ""));
        return code;
    }
    std::vector<std::string> seen;
};

class DefaultObserver {
public:
    DefaultObserver()
    {
        RstStatusHolder* h = RstStatusHolder::instance();
        saved_observer_ = h->set_observer(RstObserver::create());
        saved_messager_ = h->set_messager(messages_ = new Messages);
    }
    ~DefaultObserver()
    {
        RstStatusHolder* h = RstStatusHolder::instance();
        delete h->set_observer(saved_observer_);
        delete h->set_messager(saved_messager_);
        h->exchange_code(RST_OK);
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(messages_->seen);
        return out;
    }

private:
    RstObserver* saved_observer_;
    RstMessager* saved_messager_;
    Messages* messages_;
};

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& e : v)
        s += "[" + e + "] ";
    return s;
}

// The valid sample files of the probe's seed corpus: every file the probe recognises whole.
std::vector<std::pair<std::string, Bytes>> sample_files()
{
    std::vector<std::pair<std::string, Bytes>> out;
    for (const char* folder : {"format_probe", "pdf_document"}) {
        const std::filesystem::path dir = std::filesystem::path(SCAN_SOURCE_DIR) / "fuzz" / "corpus" / folder;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            out.emplace_back(std::string(folder) + "/" + e.path().filename().string(), scan_test::read_file(e.path()));
    }
    return out;
}

std::vector<std::string> errors_only(const std::vector<std::string>& seen)
{
    std::vector<std::string> out;
    for (const auto& e : seen)
        if (e[0] == '-' || e[0] == '0')
            out.push_back(e);
    return out;
}

// The probes over the first n bytes of a file whose format is code, with the default observer: RstImageInfo
// recognises the format or passes over silently, and RstReadRaster makes a reader or says once either that
// nothing was recognised (-12) or what the whole file says (refusal: its one report, empty when it reads).
void check_prefix(DefaultObserver& status, const std::string& name, const Bytes& file, std::size_t n, int code,
                  const std::string& refusal = "")
{
    SCOPED_TRACE(name + " cut to " + std::to_string(n));
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    ByteArrayInputStorage s(prefix);
    s.seek(static_cast<int>(n / 2));
    try {
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        if (info) {
            EXPECT_EQ(info->format.code, code);
        }
    } catch (const RstStatus& e) {
        ADD_FAILURE() << "RstImageInfo::create threw " << e.code << ": " << joined(status.take());
    }
    EXPECT_EQ(s.tell(), static_cast<int>(n / 2));
    EXPECT_EQ(joined(status.take()), "");
    s.seek(0);
    try {
        RstEndPtr<RstRead> reader(RstReadRaster::create(&s, 1));
        if (!reader)
            ADD_FAILURE() << "null without a report";
    } catch (const RstStatus& e) {
        const auto seen = errors_only(status.take());
        if (seen.size() != 1 || (seen[0] != "-12 RstReadRaster::create()" && seen[0] != refusal)) {
            ADD_FAILURE() << "RstReadRaster::create threw " << e.code << ": " << joined(seen);
        } else if (seen[0] == "-12 RstReadRaster::create()") {
            EXPECT_EQ(s.tell(), 0);
        }
    }
    status.take();
}

TEST(RstProbe, PrefixesOfValidFilesAreTheirFormatOrPassedOverSilently)
{
    DefaultObserver status;
    int probed = 0;
    for (const auto& [name, file] : sample_files()) {
        int code = -1;
        try {
            ByteArrayInputStorage whole(file);
            std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&whole, 1));
            if (!info)
                continue;
            code = info->format.code;
        } catch (const RstStatus&) {
            continue; // a damaged seed, not a sample
        }
        status.take();
        ++probed;
        for (std::size_t n = 0; n <= 64 && n < file.size(); ++n)
            check_prefix(status, name, file, n, code);
    }
    EXPECT_GT(probed, 20);
}

// A TIFF file written as libtiff writes: the strips first, then the directory and the values it points at.
Bytes libtiff_file(const std::string& path, std::uint16_t compression, int samples, int bits, bool tiled)
{
    const int width = 67, height = 29;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 samples == 3 ? PHOTOMETRIC_RGB : bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "prefix test");
    const tmsize_t row = (width * samples * bits + 7) / 8;
    auto pixel = [](int x, int y) { return static_cast<unsigned char>((x * 7 + y * 13) ^ (x * y)); };
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize(t)));
        for (ttile_t i = 0; i < TIFFNumberOfTiles(t); ++i) {
            for (std::size_t k = 0; k < tile.size(); ++k)
                tile[k] = pixel(static_cast<int>(k), static_cast<int>(i));
            EXPECT_GE(TIFFWriteEncodedTile(t, i, tile.data(), static_cast<tmsize_t>(tile.size())), 0);
        }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
        std::vector<unsigned char> line(static_cast<std::size_t>(row));
        for (int y = 0; y < height; ++y) {
            for (tmsize_t x = 0; x < row; ++x)
                line[static_cast<std::size_t>(x)] = bits == 1 ? static_cast<unsigned char>(((x + y) % 3) ? 0 : 0xF0)
                                                               : pixel(static_cast<int>(x), y);
            EXPECT_GE(TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0), 0);
        }
    }
    TIFFClose(t);
    return scan_test::read_file(path);
}

// Files whose directory follows their data: every prefix that ends before the directory's values do is no
// TIFF this reader can tell, and passed over as silently as the prefixes of any other format.
TEST(RstProbe, PrefixesOfTiffFilesWhoseDirectoryFollowsTheData)
{
    scan_test::TempDir dir;
    struct Case {
        const char* name;
        std::uint16_t compression;
        int samples, bits;
        bool tiled;
    };
    const Case cases[] = {
        {"g4", COMPRESSION_CCITTFAX4, 1, 1, false},
        {"lzw", COMPRESSION_LZW, 1, 8, false},
        {"deflate", COMPRESSION_ADOBE_DEFLATE, 3, 8, false},
        {"tiled", COMPRESSION_NONE, 1, 8, true},
    };
    DefaultObserver status;
    for (const Case& c : cases) {
        const Bytes file =
            libtiff_file(dir.path(std::string(c.name) + ".tif"), c.compression, c.samples, c.bits, c.tiled);
        ASSERT_GT(file.size(), 100u) << c.name;
        // What the whole file gives: a reader, or the one report of its refusal (Deflate and tiles).
        std::string refusal;
        try {
            ByteArrayInputStorage whole(file);
            RstEndPtr<RstRead> reader(RstReadRaster::create(&whole, 1));
            EXPECT_TRUE(reader) << c.name;
        } catch (const RstStatus&) {
            const auto seen = errors_only(status.take());
            ASSERT_EQ(seen.size(), 1u) << c.name << ": " << joined(seen);
            refusal = seen[0];
        }
        status.take();
        for (std::size_t n = 0; n < file.size(); ++n)
            check_prefix(status, c.name, file, n, 0, refusal);
    }
}

// --- one report per failure --------------------------------------------------------------------------------

void put32be(Bytes& b, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A byte-run coded Sun raster file of 40 x 10 gray pixels, each row one run.
Bytes sun_rle_file()
{
    Bytes b;
    for (std::uint32_t v : {0x59A66A95u, 40u, 10u, 8u, 30u, 2u, 0u, 0u})
        put32be(b, v);
    for (int y = 0; y < 10; ++y)
        b.insert(b.end(), {0x80, 39, static_cast<unsigned char>(y * 20)});
    return b;
}

// A CALS raster header of the given size line and a few code bytes.
Bytes cals_file(const std::string& size)
{
    Bytes b;
    const std::vector<std::string> records = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                                              "srcgph: NONE",   "doccls: NONE",   "rtype: 1",       "rorient: 000,270",
                                              "rpelcnt: " + size, "rdensty: 0200", "notes: NONE"};
    for (std::string r : records) {
        r.resize(128, ' ');
        b.insert(b.end(), r.begin(), r.end());
    }
    b.resize(2048, ' ');
    b.insert(b.end(), {0x00, 0x10, 0x01, 0x00});
    return b;
}

// The entries of a gray page of one strip at offset pixel.
std::vector<tiff_build::Entry> gray_entries(const tiff_build::File& f, std::uint32_t pixel, std::uint32_t height,
                                            std::uint32_t width)
{
    return {f.l(256, {width}), f.l(257, {height}), f.s(258, {8}),         f.s(262, {1}),
            f.l(273, {pixel}), f.l(279, {1}),      f.r(282, 200, 1), f.r(283, 200, 1)};
}

// One gray page of the given height and width.
Bytes tiff_page(std::uint32_t height, std::uint32_t width)
{
    tiff_build::File f;
    const std::uint32_t pixel = f.add_data({0x80});
    f.set_first_ifd(f.add_ifd(gray_entries(f, pixel, height, width)));
    return f.bytes;
}

// A gray 1 x 1 page per directory, chained pages long.
Bytes tiff_chain(int pages)
{
    tiff_build::File f;
    const std::uint32_t pixel = f.add_data({0x80});
    std::uint32_t previous_next = 4;
    for (int i = 0; i < pages; ++i) {
        const std::uint32_t at = f.add_ifd(gray_entries(f, pixel, 1, 1));
        f.set32(previous_next, at);
        previous_next = f.last_next_field;
    }
    return f.bytes;
}

// A page of 2^24 one-row strips whose offsets would run far past the end of the file.
Bytes tiff_many_strips()
{
    tiff_build::File f;
    f.add_data(Bytes(16, 0x55));
    const std::uint32_t n = 1u << 24;
    f.set_first_ifd(f.add_ifd({f.l(256, {8}), f.l(257, {n}), f.s(258, {8}), f.s(262, {1}), {273, 4, n, {}, 8},
                               f.l(278, {1}), {279, 4, n, {}, 8}, f.r(282, 200, 1), f.r(283, 200, 1)}));
    return f.bytes;
}

Bytes corpus(const char* folder, const char* name)
{
    return scan_test::read_file(std::string(SCAN_SOURCE_DIR) + "/fuzz/corpus/" + folder + "/" + name);
}

// Makes the reader of page over file and reads it to its last line.
void read_to_end(const Bytes& file, unsigned page)
{
    ByteArrayInputStorage s(file);
    RstEndPtr<RstRead> reader(RstReadRaster::create(&s, page));
    if (!reader)
        return;
    RstHeader h(reader.get());
    std::vector<unsigned char> line(static_cast<std::size_t>(std::max(reader->row_bytes(), 1)));
    // The work is bounded: a page that should have been refused stops after as many lines as any case needs.
    const int most = std::min(h.height, 1 << 16);
    for (int y = 0; y < most && reader->read(line.data()) > 0; ++y) {
    }
}

// A file the readers cannot take gives one report, by the stage that found the fault: the probe, the
// creates and the stages above pass the failure on without a second status. With the default observer that
// report is the exception the caller gets; with one that returns, reading goes on to its end and adds none.
TEST(RstProbe, EachFailureIsReportedOnce)
{
    struct Case {
        std::string name;
        Bytes file;
        unsigned page;
        std::string report;
    };
    const Bytes chain = tiff_chain(rst_tiff_max_pages + 1);
    std::vector<Case> cases = {
        {"tiff height 0", tiff_page(0, 1), 1, "-202 RstTIFF6IFDReader::check_and_modify()"},
        {"tiff width 0", tiff_page(1, 0), 1, "-201 RstTIFF6IFDReader::check_and_modify()"},
        // Its 2^24 strips lie outside the file, which the first check finds.
        {"tiff height 0 of 2^24 strips", corpus("tiff_read", "bad_height_0"), 1,
         "-13 RstTIFF6IFDReader::check_and_modify() - strip_offsets lie outside the file."},
        {"tiff height 2^32 - 1", corpus("tiff_read", "bad_height_ffffffff"), 1,
         "-50 RstTIFF6IFDReader::check_and_modify() - image_width or image_length is too large."},
        // One uncompressed strip of 8 x (2^31 - 1) bytes: beyond what a strip window addresses.
        {"tiff 8 x 2^31 - 1 in one strip", tiff_page(0x7FFFFFFF, 8), 1,
         "-50 RstTIFF6IFDReader::check_and_modify() - a strip is too large."},
        {"tiff 2^24 strips", tiff_many_strips(), 1,
         "-13 RstTIFF6IFDReader::check_and_modify() - strip_offsets lie outside the file."},
        {"tiff cut in the next offset", corpus("tiff_read", "cut_g4_in_next_offset"), 1, "-12 RstReadRaster::create()"},
        {"tiff cut in the values", corpus("tiff_read", "cut_g4_in_values"), 1, "-12 RstReadRaster::create()"},
        {"tiff page past the cap", chain, rst_tiff_max_pages + 1, "-13 RstReadTIFF::private_header()"},
        {"cals 2^31 - 1 wide", cals_file("2147483647,000003"), 1, "-3 RstDecodeMMR::create()"},
    };
    const Bytes sun = sun_rle_file();
    for (std::size_t n = 32; n < sun.size(); n += 5)
        cases.push_back({"sun rle cut to " + std::to_string(n),
                         Bytes(sun.begin(), sun.begin() + static_cast<std::ptrdiff_t>(n)), 1,
                         "-11 RstReadSunrasEncode::read()"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        {
            RecordingStatus rec;
            read_to_end(c.file, c.page);
            std::vector<std::string> seen;
            for (const auto& e : rec.messages)
                seen.push_back(std::to_string(e.code) + " " + e.message);
            const auto errors = errors_only(seen);
            EXPECT_EQ(errors.size(), 1u) << joined(errors);
            if (!errors.empty() && !c.report.empty()) {
                EXPECT_EQ(errors[0], c.report);
            }
        }
        DefaultObserver status;
        try {
            read_to_end(c.file, c.page);
            ADD_FAILURE() << "no exception";
        } catch (const RstStatus& e) {
            const auto errors = errors_only(status.take());
            EXPECT_EQ(errors.size(), 1u) << joined(errors);
            if (!errors.empty()) {
                EXPECT_EQ(std::to_string(e.code), errors[0].substr(0, errors[0].find(' ')));
            }
        }
    }
    // The readers' own creates read the header themselves when given none: a header they refuse is the one
    // report, without "not this format" after it.
    struct Own {
        const char* name;
        Bytes file;
        RstRead* (*create)(InputStorage*);
        int code;
    };
    Bytes sun_width_0 = sun;
    std::fill(sun_width_0.begin() + 4, sun_width_0.begin() + 8, 0);
    const Own own[] = {
        {"tiff", tiff_page(0, 1),
         [](InputStorage* s) { return RstReadTIFF::create(s, static_cast<const RstReadTIFFHeader*>(nullptr)); },
         -202},
        {"sun", sun_width_0, [](InputStorage* s) { return RstReadSunras::create(s, nullptr); }, -201},
        {"cals", cals_file("000000,000003"), [](InputStorage* s) {
             return RstReadCALSRaster::create(s, nullptr, RstCALSRasterTypes::BIT_ORDER_FROM_NOTES);
         }, -3},
    };
    for (const Own& c : own) {
        RecordingStatus rec;
        ByteArrayInputStorage s(c.file);
        EXPECT_EQ(c.create(&s), nullptr) << c.name;
        ASSERT_EQ(rec.messages.size(), 1u) << c.name;
        EXPECT_EQ(rec.messages[0].code, c.code) << c.name;
    }

    // The last page below the cap still reads.
    RecordingStatus rec;
    ByteArrayInputStorage s(chain);
    RstEndPtr<RstRead> reader(RstReadRaster::create(&s, rst_tiff_max_pages));
    ASSERT_TRUE(reader);
    unsigned char pixel = 0;
    EXPECT_EQ(reader->read(&pixel), 1);
    EXPECT_EQ(pixel, 0x80);
}

} // namespace
