// Exif JPEG and Exif TIFF files tagged by exiftool, patched here where a file must be damaged, read through
// the Exif reader, the JPEG probe and the format probe.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadExif.h"
#include "formats/RstReadJPEG.h"
#include "formats/RstReadRaster.h"
#include "rst/support/RecordingStatus.h"
#include "support/oracle.h"

namespace {

using namespace scan_test;
using Bytes = std::vector<unsigned char>;

struct Released {
    void operator()(RstPrivateHeader* h) const { h->release(); }
};
using ExifPtr = std::unique_ptr<RstReadExifHeader, Released>;

// A file made by ImageMagick and then tagged by exiftool with the given arguments; ext picks the format.
Bytes tagged(const std::string& ext, const std::vector<std::string>& make, const std::vector<std::string>& tags)
{
    TempDir dir;
    const std::string file = dir.path("a." + ext);
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), make.begin(), make.end());
    argv.push_back(file);
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    argv = {"exiftool", "-q", "-overwrite_original"};
    argv.insert(argv.end(), tags.begin(), tags.end());
    for (auto& a : argv)
        if (a.find("@THUMB@") != std::string::npos) {
            ToolResult t = run_tool({"convert", "-size", "4x2", "xc:blue", dir.path("t.jpg")});
            EXPECT_EQ(t.exit_code, 0) << t.err;
            a.replace(a.find("@THUMB@"), 7, dir.path("t.jpg"));
        }
    argv.push_back(file);
    r = run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(file);
}

// exiftool's numeric value of one tag of a file.
double exiftool_value(const Bytes& file, const std::string& ext, const std::string& tag)
{
    TempDir dir;
    write_file(dir.path("a." + ext), file);
    ToolResult r = run_tool({"exiftool", "-n", "-s3", "-" + tag, dir.path("a." + ext)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::atof(r.out.c_str());
}

const std::vector<std::string> kTags = {"-ExposureTime=1/60", "-FNumber=2.8", "-ISO=200",
                                        "-ExposureCompensation=-0.5", "-XResolution=300", "-YResolution=300",
                                        "-ResolutionUnit=inches", "-ThumbnailImage<=@THUMB@"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Where a tag's 12-byte entry lies in the Exif IFD of a TIFF structure starting at base (IFD0's entry when
// in_ifd0), or 0.
std::size_t entry_of(const Bytes& f, std::size_t base, unsigned tag, bool in_ifd0 = false)
{
    const bool little = f[base] == 'I';
    auto u16 = [&](std::size_t at) { return little ? f[at] | f[at + 1] << 8 : f[at] << 8 | f[at + 1]; };
    auto u32 = [&](std::size_t at) {
        return little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16
                      : std::uint32_t(u16(at)) << 16 | std::uint32_t(u16(at + 2));
    };
    auto find = [&](std::size_t ifd, unsigned t) -> std::size_t {
        const unsigned n = u16(base + ifd);
        for (unsigned i = 0; i < n; ++i)
            if (static_cast<unsigned>(u16(base + ifd + 2 + 12 * i)) == t)
                return base + ifd + 2 + 12 * i;
        return 0;
    };
    const std::size_t ifd0 = u32(base + 4);
    if (in_ifd0)
        return find(ifd0, tag);
    const std::size_t pointer = find(ifd0, 34665);
    return pointer ? find(u32(pointer + 8), tag) : 0;
}

std::size_t exif_base_of_jpeg(const Bytes& f)
{
    for (std::size_t i = 0; i + 10 < f.size(); ++i)
        if (f[i] == 'E' && f[i + 1] == 'x' && f[i + 2] == 'i' && f[i + 3] == 'f' && f[i + 4] == 0)
            return i + 6;
    return 0;
}

void put16(Bytes& f, std::size_t at, unsigned v, bool little)
{
    f[at + (little ? 0 : 1)] = static_cast<unsigned char>(v);
    f[at + (little ? 1 : 0)] = static_cast<unsigned char>(v >> 8);
}
void put32(Bytes& f, std::size_t at, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i)
        f[at + (little ? i : 3 - i)] = static_cast<unsigned char>(v >> (8 * i));
}

TEST(RstSRational, ConversionAndReduction)
{
    struct Case {
        double x;
        RstSRational r;
    } conversions[] = {{2.5, {5, 2}}, {-0.75, {-3, 4}}, {1000.125, {8001, 8}}, {-99999, {-99999, 1}},
                       {1e12, {INT32_MAX, 1}}, {0.5, {1, 2}}};
    for (const auto& c : conversions)
        EXPECT_EQ(RstSRational::from_double(c.x), c.r) << c.x;
    struct Reduce {
        RstSRational in, out;
    } reductions[] = {{{INT32_MIN, 2}, {INT32_MIN / 2, 1}}, {{6, -4}, {3, -2}}, {{INT32_MIN, INT32_MIN}, {-1, -1}},
                      {{0, -7}, {0, 1}}, {{-8, 0}, {-1, 0}}, {{-1, 7}, {-1, 7}}};
    for (auto c : reductions) {
        c.in.reduce();
        EXPECT_EQ(c.in, c.out) << c.out.numerator << "/" << c.out.denominator;
    }
}

TEST(RstReadExif, ExifJpegTagsEqualExiftool)
{
    SCAN_REQUIRE_TOOL("exiftool");
    SCAN_REQUIRE_TOOL("convert");
    const Bytes file = tagged("jpg", {"-size", "16x8", "xc:red"}, with(kTags, {"-JFIF:all="}));
    ByteArrayInputStorage s(file);
    RecordingStatus status;
    ExifPtr h(RstReadExif::private_header(&s));
    ASSERT_TRUE(h);
    EXPECT_TRUE(status.observed.empty());
    EXPECT_FALSE(h->is_tiff());
    EXPECT_NE(h->jpeg_header(), nullptr);
    EXPECT_EQ(h->x_resolution(), 300);
    EXPECT_EQ(h->rst_header().width, 16);
    EXPECT_EQ(h->rst_header().color_type, rst_color_type_ycbcr());
    const RstReadExifPrivateTags& t = h->exif_tiff_header()->private_tags;
    auto value = [](const RstRational& r) { return double(r.numerator) / r.denominator; };
    EXPECT_NEAR(value(t.exposure_time), exiftool_value(file, "jpg", "ExifIFD:ExposureTime"), 1e-9);
    EXPECT_NEAR(value(t.f_number), exiftool_value(file, "jpg", "ExifIFD:FNumber"), 1e-9);
    ASSERT_EQ(t.iso_speed_ratings.size(), 1u);
    EXPECT_EQ(t.iso_speed_ratings[0], exiftool_value(file, "jpg", "ExifIFD:ISO"));
    EXPECT_DOUBLE_EQ(double(t.exposure_bias_value.numerator) / t.exposure_bias_value.denominator,
                     exiftool_value(file, "jpg", "ExifIFD:ExposureCompensation"));
    EXPECT_EQ(t.color_space, exiftool_value(file, "jpg", "ExifIFD:ColorSpace"));
    // Absent tags: defaults after reading, or absent.
    EXPECT_EQ(t.file_source, 3);
    EXPECT_EQ(t.scene_type, 1);
    EXPECT_EQ(t.flash, -1);
    EXPECT_EQ(t.exposure_program, 0);
    EXPECT_EQ(t.subject_distance, RstRational(4294967294u, 1));
    EXPECT_EQ(t.brightness_value, RstSRational(-99999, 1));

    // The thumbnail IFD describes its JPEG stream.
    auto* thumb = static_cast<RstReadExifTIFFHeader*>(h->exif_tiff_header()->next);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->image_width, 4u);
    EXPECT_EQ(thumb->image_length, 2u);
    EXPECT_EQ(thumb->compression_field, 6);
    EXPECT_EQ(thumb->photometric_interpretation, 6);
    ASSERT_EQ(thumb->strip_offsets.size(), 1u);
    // exiftool counts from the file's start, the IFD from the TIFF header's.
    EXPECT_EQ(thumb->strip_offsets[0] + exif_base_of_jpeg(file), exiftool_value(file, "jpg", "IFD1:ThumbnailOffset"));
}

TEST(RstReadExif, FormatCodesThroughBothEntryPoints)
{
    SCAN_REQUIRE_TOOL("exiftool");
    SCAN_REQUIRE_TOOL("convert");
    const Bytes exif_only = tagged("jpg", {"-size", "16x8", "xc:red"}, with(kTags, {"-JFIF:all="}));
    const Bytes with_jfif = tagged("jpg", {"-size", "16x8", "xc:red"}, kTags);
    const Bytes gray = tagged("jpg", {"-size", "16x8", "xc:gray", "-colorspace", "Gray"}, with(kTags, {"-JFIF:all="}));
    const Bytes tiff = tagged("tif", {"-size", "6x4", "xc:red", "-compress", "none"}, {"-ExposureTime=1/100"});
    struct Case {
        const char* name;
        const Bytes& file;
        int code;
        RstColorType* type;
    } cases[] = {
        {"Exif only", exif_only, RstImageFormat::EXIF, rst_color_type_ycbcr()},
        {"JFIF first", with_jfif, RstImageFormat::JPEG, rst_color_type_ycbcr()},
        {"gray", gray, RstImageFormat::EXIF, rst_color_type_gray()},
        {"Exif TIFF", tiff, RstImageFormat::TIFF, rst_color_type_rgb()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteArrayInputStorage s(c.file);
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format.code, c.code);
        EXPECT_EQ(info->color_type, c.type);
        if (c.code != RstImageFormat::TIFF) {
            EXPECT_EQ(info->x_resolution, 300);
        }
        // The JPEG probe finds the Exif JPEG too, as its embedded JPEG header.
        s.seek(0);
        RstReadJPEGHeader* jpeg = RstReadJPEG::private_header(&s);
        EXPECT_EQ(jpeg != nullptr, c.code != RstImageFormat::TIFF);
        if (jpeg)
            jpeg->release();
        s.seek(0);
        RstEndPtr<RstRead> reader(RstReadRaster::create(&s, 1));
        ASSERT_TRUE(reader);
        RstHeader h(reader.get());
        std::vector<unsigned char> line(static_cast<std::size_t>(reader->row_bytes()));
        for (int y = 0; y < h.height; ++y)
            EXPECT_GT(reader->read(line.data()), 0);
        // The Exif reader makes its own reader of either container.
        s.seek(0);
        ExifPtr exif(RstReadExif::private_header(&s));
        ASSERT_TRUE(exif);
        EXPECT_EQ(exif->is_tiff(), c.code == RstImageFormat::TIFF);
        s.seek(0);
        RstEndPtr<RstRead> own(RstReadExif::create(&s, exif.get()));
        ASSERT_TRUE(own);
        EXPECT_EQ(RstHeader(own.get()).height, h.height);
    }
    // With the TIFF switch off, the Exif TIFF is found by the Exif probe.
    RstStatusHolder* holder = RstStatusHolder::instance();
    holder->format_enabled[RstStatusHolder::FORMAT_TIFF] = 0;
    ByteArrayInputStorage s(tiff);
    std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
    holder->format_enabled[RstStatusHolder::FORMAT_TIFF] = 1;
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format.code, RstImageFormat::EXIF);
    EXPECT_EQ(info->width, 6);
}

TEST(RstReadExif, PatchedTagsAndTiffsWithoutExif)
{
    SCAN_REQUIRE_TOOL("exiftool");
    SCAN_REQUIRE_TOOL("convert");
    const Bytes base = tagged("jpg", {"-size", "16x8", "xc:red"}, with(kTags, {"-JFIF:all=", "-GPSLatitude=10"}));
    const std::size_t tiff = exif_base_of_jpeg(base);
    ASSERT_NE(tiff, 0u);
    const bool little = base[tiff] == 'I';
    {
        // ExposureBiasValue as RATIONAL: stored, with warning 13.
        Bytes f = base;
        const std::size_t e = entry_of(f, tiff, 37380);
        ASSERT_NE(e, 0u);
        put16(f, e + 2, 5, little);
        ByteArrayInputStorage s(f);
        RecordingStatus status;
        ExifPtr h(RstReadExifTIFF::private_header(nullptr));
        EXPECT_FALSE(h);
        RstReadExifTIFFHeader direct;
        std::vector<unsigned char> payload(f.begin() + static_cast<long>(tiff), f.end());
        ByteArrayInputStorage p(payload);
        direct.read(&p, 3);
        EXPECT_EQ(*direct.status(), 1);
        EXPECT_EQ(direct.private_tags.exposure_bias_value.numerator, static_cast<std::int32_t>(0xFFFFFFFF));
        EXPECT_TRUE(status.has(RST_WARN_REPAIRED, "RstTIFFIFDReader::check_tag_type()"));
    }
    {
        // A tag outside the table in the Exif IFD: what was read stays, the GPS IFD is not read.
        Bytes f = base;
        const std::size_t e = entry_of(f, tiff, 33434);
        ASSERT_NE(e, 0u);
        put16(f, e, 34864, little);
        std::vector<unsigned char> payload(f.begin() + static_cast<long>(tiff), f.end());
        ByteArrayInputStorage p(payload);
        RstReadExifTIFFHeader h;
        h.read(&p, 3);
        EXPECT_GT(*h.status(), 0);
        EXPECT_EQ(h.private_tags.iso_speed_ratings.size(), 1u);
        EXPECT_TRUE(h.gps.directory.entries.empty());
        std::vector<unsigned char> intact(base.begin() + static_cast<long>(tiff), base.end());
        ByteArrayInputStorage q(intact);
        RstReadExifTIFFHeader whole;
        whole.read(&q, 3);
        EXPECT_FALSE(whole.gps.directory.entries.empty());
    }
    {
        // A TIFF without tag 34665 is no Exif, silently.
        SCAN_REQUIRE_TOOL("convert");
        TempDir dir;
        ASSERT_EQ(run_tool({"convert", "-size", "3x3", "xc:red", dir.path("p.tif")}).exit_code, 0);
        const Bytes plain = read_file(dir.path("p.tif"));
        ByteArrayInputStorage s(plain);
        RecordingStatus status;
        EXPECT_FALSE(ExifPtr(RstReadExif::private_header(&s)));
        EXPECT_TRUE(status.observed.empty());
    }
}

TEST(RstReadExif, DamagedExifSegmentsLeaveAnIntactJpeg)
{
    SCAN_REQUIRE_TOOL("exiftool");
    SCAN_REQUIRE_TOOL("convert");
    const Bytes base = tagged("jpg", {"-size", "16x8", "xc:red"}, with(kTags, {"-JFIF:all="}));
    const std::size_t tiff = exif_base_of_jpeg(base);
    ASSERT_NE(tiff, 0u);
    const bool little = base[tiff] == 'I';
    auto patched = [&](auto change) {
        Bytes f = base;
        change(f);
        return f;
    };
    // A 6-byte APP1 payload ("Exif" and two bytes) in front of the JPEG's other segments.
    ASSERT_EQ(base[3], 0xE1);
    Bytes six = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
    six.insert(six.end(), base.begin() + 4 + (base[4] << 8 | base[5]), base.end());
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"IFD0 past the payload", patched([&](Bytes& f) { put32(f, tiff + 4, 0x7FFFFFF0, little); })},
        {"Exif IFD past the payload",
         patched([&](Bytes& f) { put32(f, entry_of(f, tiff, 34665, true) + 8, 0xFFFFFF00u, little); })},
        {"count 2^32 - 1", patched([&](Bytes& f) { put32(f, entry_of(f, tiff, 34855) + 4, 0xFFFFFFFFu, little); })},
        {"wrong type in the Exif IFD", patched([&](Bytes& f) { put16(f, entry_of(f, tiff, 33434) + 2, 2, little); })},
        {"IFD1 back to IFD0", patched([&](Bytes& f) {
             // IFD0's next-IFD offset points to IFD0 itself.
             const std::size_t ifd0 = tiff + (little ? f[tiff + 4] : f[tiff + 7]);
             const unsigned n = little ? f[ifd0] : f[ifd0 + 1];
             put32(f, ifd0 + 2 + 12 * n, little ? f[tiff + 4] : f[tiff + 7], little);
         })},
        {"no TIFF header", patched([&](Bytes& f) { f[tiff] = 'X'; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus status;
        ByteArrayInputStorage s(c.file);
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, 16);
        s.seek(0);
        RstEndPtr<RstRead> reader(RstReadRaster::create(&s, 1));
        ASSERT_TRUE(reader);
        std::vector<unsigned char> line(static_cast<std::size_t>(reader->row_bytes()));
        for (int y = 0; y < 8; ++y)
            EXPECT_GT(reader->read(line.data()), 0);
        // Either the damage means "not Exif" and nothing was reported, or the Exif part still read.
        if (info->format.code != RstImageFormat::EXIF) {
            EXPECT_TRUE(status.observed.empty()) << status.observed.front().message;
        }
    }
    {
        RecordingStatus status;
        ByteArrayInputStorage s(six);
        EXPECT_FALSE(ExifPtr(RstReadExif::private_header(&s)));
        EXPECT_TRUE(status.observed.empty());
    }
}

TEST(RstReadExif, CyclicChainsEndInAStatus)
{
    SCAN_REQUIRE_TOOL("exiftool");
    SCAN_REQUIRE_TOOL("convert");
    const Bytes tiff = tagged("tif", {"-size", "6x4", "xc:red", "-compress", "none"}, {"-ExposureTime=1/100"});
    const bool little = tiff[0] == 'I';
    auto u32 = [&](std::size_t at) {
        return little ? std::uint32_t(tiff[at]) | tiff[at + 1] << 8 | tiff[at + 2] << 16 | std::uint32_t(tiff[at + 3]) << 24
                      : std::uint32_t(tiff[at]) << 24 | tiff[at + 1] << 16 | tiff[at + 2] << 8 | tiff[at + 3];
    };
    const std::uint32_t ifd0 = u32(4);
    const unsigned n = little ? tiff[ifd0] | tiff[ifd0 + 1] << 8 : tiff[ifd0] << 8 | tiff[ifd0 + 1];
    Bytes loop = tiff;
    put32(loop, ifd0 + 2 + 12 * n, ifd0, little);
    // A SubIFD entry pointing to IFD0 itself, in place of the Exif IFD pointer.
    Bytes self = tiff;
    const std::size_t pointer = entry_of(self, 0, 34665, true);
    ASSERT_NE(pointer, 0u);
    put16(self, pointer, 330, little);
    put32(self, pointer + 8, ifd0, little);
    for (const Bytes* f : {&loop, &self}) {
        RecordingStatus status;
        ByteArrayInputStorage s(*f);
        ExifPtr h(RstReadExifTIFF::private_header(&s));
        if (h) {
            EXPECT_GT(*h->status(), 0);
        }
        s.seek(0);
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        EXPECT_TRUE(info);
    }
}

} // namespace
