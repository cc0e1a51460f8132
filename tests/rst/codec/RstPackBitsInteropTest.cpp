// PackBits and Sun raster byte runs against independent implementations: libtiff decodes the strips
// written here and `tiffcp -c packbits` strips are decoded here; `pnmtorast -rle` files are decoded
// here and compared with what `rasttopnm` makes of them.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "codec/RstByteDecode.h"
#include "codec/RstPackBits.h"
#include "codec/RstUnPackBits.h"
#include "rst/support/CodecTestSupport.h"
#include "support/oracle.h"

using namespace codec_test;
namespace fs = std::filesystem;

namespace {

struct Image {
    int width;
    int height;
    int bits;
    int samples;
    std::vector<Bytes> rows;
    // Rounds up to whole bytes: 33 bilevel pixels take 5 bytes, 17 pixels of three 8-bit samples
    // take 51.
    int row_bytes() const { return (width * samples * bits + 7) / 8; }
};

// Rows that exercise every kind of PackBits group: long and short runs, runs of 0x80, literals of
// every length, noise.
Image make_image(int width, int height, int bits, int samples, unsigned seed)
{
    Image img{width, height, bits, samples, {}};
    std::mt19937 rng(seed);
    const std::size_t rb = static_cast<std::size_t>(img.row_bytes());
    for (int y = 0; y < height; ++y) {
        Bytes row(rb);
        std::size_t x = 0;
        while (x < rb) {
            // Every third row, from row 0, has stretches of up to 300 bytes, longer than the 128
            // that one PackBits group can cover, so long runs have to be split; the other rows
            // stay at 12 or below.
            std::size_t len = 1 + rng() % (y % 3 == 0 ? 300 : 12);
            unsigned char v = static_cast<unsigned char>(rng() % 4 == 0 ? 0x80 : rng());
            bool noise = rng() % 3 == 0;
            // Stops at the row's end too, so the last stretch may be cut short. In bilevel rows
            // the unused bits of the last byte are filled like the others.
            for (std::size_t i = 0; i < len && x < rb; ++i, ++x)
                row[x] = noise ? static_cast<unsigned char>(rng()) : v;
        }
        img.rows.push_back(row);
    }
    return img;
}

class InteropDir {
public:
    explicit InteropDir(const std::string& name)
        : path_(fs::path(SCAN_BINARY_DIR) / "codec_interop" / name)
    {
        // Files of an earlier run are removed first, so a tool that writes nothing can't pass on
        // old output. Two live objects with one name would delete each other's files.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    std::string operator/(const std::string& file) const { return (path_ / file).string(); }

private:
    fs::path path_;
};

// True only for exit status 0, so a tool that isn't installed fails the test rather than skipping
// it. The tool's error text is dropped.
bool run(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

using scan_test::read_file;
using scan_test::write_file;

// TIFFSetField takes variable arguments and reads each by the tag's own type, so the casts must
// match the tags. Call this before a strip or line is written.
void set_tags(TIFF* tif, const Image& img, int rows_per_strip, int compression)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(img.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(img.samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, img.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows_per_strip));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(compression));
}

// Images of 40, 21, 9 and 5 rows are cut into 16 + 16 + 8, 16 + 5, 9 and 5 rows, which covers full
// and short strips.
const int kRowsPerStrip = 16;

// The widths must differ from one image to the next, because file names are built from the width
// alone.
std::vector<Image> test_images()
{
    return {make_image(301, 40, 8, 1, 1), make_image(33, 21, 1, 1, 2), make_image(17, 9, 8, 3, 3),
            make_image(1000, 5, 8, 1, 4)};
}

} // namespace

TEST(PackBitsInterop, StripsWrittenHereDecodeInLibtiff)
{
    InteropDir dir("packbits_to_libtiff");
    for (const Image& img : test_images()) {
        SCOPED_TRACE(img.width);
        const std::string path = dir / ("ours_" + std::to_string(img.width) + ".tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        set_tags(tif, img, kRowsPerStrip, COMPRESSION_PACKBITS);
        for (int y0 = 0, strip = 0; y0 < img.height; y0 += kRowsPerStrip, ++strip) {
            const int rows = std::min(kRowsPerStrip, img.height - y0);
            // Each strip gets its own sink and writer, with the strip's row count as the height,
            // since a TIFF strip has to decode without the ones before it.
            MemoryOutput out;
            RstHeader h = make_header(img.width, rows, img.bits, img.samples, RST_ENCODE_RAW);
            RstPushWrite* w = RstPushWritePackBits::create(&out, h, 0);
            ASSERT_NE(w, nullptr);
            for (int y = y0; y < y0 + rows; ++y)
                ASSERT_EQ(w->write(img.rows[static_cast<std::size_t>(y)].data()), img.row_bytes());
            w->end();
            // The raw call stores the bytes without packing them again, so what libtiff decodes
            // below is the writer's own output.
            ASSERT_GT(TIFFWriteRawStrip(tif, static_cast<uint32_t>(strip), out.bytes.data(),
                                        static_cast<tmsize_t>(out.bytes.size())),
                      0);
        }
        TIFFClose(tif);

        tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Sized for a full strip; the last one may decode to fewer bytes, such as 8 x 301 = 2408
        // for the first image against 4816 for a full strip.
        Bytes strip_buf(static_cast<std::size_t>(TIFFStripSize(tif)));
        for (int y0 = 0, strip = 0; y0 < img.height; y0 += kRowsPerStrip, ++strip) {
            const int rows = std::min(kRowsPerStrip, img.height - y0);
            ASSERT_EQ(TIFFReadEncodedStrip(tif, static_cast<uint32_t>(strip), strip_buf.data(),
                                           static_cast<tmsize_t>(strip_buf.size())),
                      static_cast<tmsize_t>(rows * img.row_bytes()));
            for (int y = 0; y < rows; ++y)
                ASSERT_TRUE(std::equal(img.rows[static_cast<std::size_t>(y0 + y)].begin(),
                                       img.rows[static_cast<std::size_t>(y0 + y)].end(),
                                       strip_buf.begin() + y * img.row_bytes()))
                    << "row " << y0 + y;
        }
        TIFFClose(tif);
    }
}

TEST(PackBitsInterop, TiffcpStripsDecodeHere)
{
    InteropDir dir("libtiff_to_packbits");
    for (const Image& img : test_images()) {
        SCOPED_TRACE(img.width);
        const std::string plain = dir / ("plain_" + std::to_string(img.width) + ".tif");
        const std::string packed = dir / ("packed_" + std::to_string(img.width) + ".tif");
        TIFF* tif = TIFFOpen(plain.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        set_tags(tif, img, kRowsPerStrip, COMPRESSION_NONE);
        for (int y = 0; y < img.height; ++y)
            ASSERT_EQ(TIFFWriteScanline(tif, const_cast<unsigned char*>(img.rows[static_cast<std::size_t>(y)].data()),
                                        static_cast<uint32_t>(y), 0),
                      1);
        TIFFClose(tif);
        // -r keeps the strip height at 16, so the strip and row arithmetic below also fits the
        // file tiffcp writes.
        ASSERT_TRUE(run("tiffcp -c packbits -r " + std::to_string(kRowsPerStrip) + " " + plain + " " + packed));

        tif = TIFFOpen(packed.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t compression = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        // Raw strips go straight to the decoder, so a file packed in another way would otherwise
        // look like a decoder failure.
        ASSERT_EQ(compression, COMPRESSION_PACKBITS);
        StatusRecorder status;
        for (int y0 = 0, strip = 0; y0 < img.height; y0 += kRowsPerStrip, ++strip) {
            const int rows = std::min(kRowsPerStrip, img.height - y0);
            // The raw calls return the packed bytes undecoded, which leaves the unpacking to the
            // decoder under test.
            Bytes raw(static_cast<std::size_t>(TIFFRawStripSize(tif, static_cast<uint32_t>(strip))));
            ASSERT_EQ(TIFFReadRawStrip(tif, static_cast<uint32_t>(strip), raw.data(), static_cast<tmsize_t>(raw.size())),
                      static_cast<tmsize_t>(raw.size()));
            // A strip packed to more than 1024 bytes arrives in several blocks, so a group may be
            // split between two reads.
            auto* in = new BlockRead(make_header(img.width, rows, img.bits, img.samples, RST_ENCODE_PACKBITS),
                                     blocks_of(raw, 1024), 1024);
            RstRead* dec = RstUnPackBits::create(in);
            ASSERT_NE(dec, nullptr);
            Bytes line(static_cast<std::size_t>(dec->row_bytes()));
            for (int y = 0; y < rows; ++y) {
                ASSERT_EQ(dec->read(line.data()), img.row_bytes());
                ASSERT_EQ(line, img.rows[static_cast<std::size_t>(y0 + y)]) << "row " << y0 + y;
            }
            // After the strip's last row the decoder must report the end and not deliver another
            // line.
            EXPECT_EQ(dec->read(line.data()), 0);
            dec->end();
        }
        EXPECT_TRUE(status.messages.empty());
        TIFFClose(tif);
    }
}

namespace {

// Most significant byte first: 59 a6 6a 95 gives 0x59a66a95. Bytes are widened to unsigned before
// the shift, as a 32-bit int can't hold a high byte shifted by 24. at + 3 must lie inside b.
std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A binary PNM: magic, width, height, maxval (not for P4) and the pixel bytes.
struct Pnm {
    std::string magic;
    int width = 0;
    int height = 0;
    Bytes pixels;
};

Pnm parse_pnm(const Bytes& file)
{
    Pnm p;
    std::size_t at = 0;
    // Skips leading white space and stops on the byte that follows the token, without consuming
    // it.
    auto token = [&]() {
        std::string t;
        while (at < file.size() && std::isspace(file[at]))
            ++at;
        while (at < file.size() && !std::isspace(file[at]))
            t += static_cast<char>(file[at++]);
        return t;
    };
    p.magic = token();
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    if (p.magic != "P4")
        token();
    // One white-space byte parts the header from the pixels. Skipping more would lose pixel bytes
    // whose value happens to be white space, such as 0x0A.
    ++at;
    p.pixels.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return p;
}

Bytes pnm_file(const std::string& magic, int width, int height, const Bytes& pixels)
{
    std::ostringstream head;
    head << magic << "\n" << width << " " << height << "\n";
    if (magic != "P4")
        head << "255\n";
    std::string h = head.str();
    Bytes out(h.begin(), h.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

} // namespace

TEST(SunRasterInterop, PnmtorastByteRunsDecodeAsRasttopnm)
{
    InteropDir dir("sun_raster");
    struct Case {
        int width;
        int height;
        int bits;
    };
    // Sun raster stores rows in multiples of 16 bits: 37 bilevel pixels fill 5 bytes but take 6,
    // and 13 gray ones take 14. The decoder has to drop that pad byte, as its row size is used
    // below to step through unpadded PNM rows.
    for (const Case c : {Case{37, 9, 1}, Case{13, 6, 8}, Case{301, 12, 8}, Case{9, 3, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        Image img = make_image(c.width, c.height, c.bits, 1, static_cast<unsigned>(c.width));
        Bytes pixels;
        for (const Bytes& r : img.rows)
            pixels.insert(pixels.end(), r.begin(), r.end());
        const std::string magic = c.bits == 1 ? "P4" : "P5";
        const std::string src = dir / ("in_" + std::to_string(c.width) + ".pnm");
        const std::string ras = dir / ("rle_" + std::to_string(c.width) + ".ras");
        const std::string back = dir / ("back_" + std::to_string(c.width) + ".pnm");
        write_file(src, pnm_file(magic, c.width, c.height, pixels));
        ASSERT_TRUE(run("pnmtorast -rle " + src + " > " + ras));
        ASSERT_TRUE(run("rasttopnm " + ras + " > " + back));

        const Bytes file = read_file(ras);
        // The header is eight big-endian 32-bit words; the colour map follows it and the
        // byte-encoded pixels come last.
        ASSERT_GE(file.size(), 32u);
        ASSERT_EQ(be32(file, 0), 0x59a66a95u);
        ASSERT_EQ(be32(file, 20), 2u); // byte-encoded
        const int width = static_cast<int>(be32(file, 4));
        const int height = static_cast<int>(be32(file, 8));
        const int depth = static_cast<int>(be32(file, 12));
        const std::size_t map_length = be32(file, 28);
        ASSERT_EQ(depth, c.bits);
        const Bytes map(file.begin() + 32, file.begin() + 32 + static_cast<std::ptrdiff_t>(map_length));
        const Bytes codes(file.begin() + 32 + static_cast<std::ptrdiff_t>(map_length), file.end());

        auto* in = new BlockRead(make_header(width, height, depth, 1, RST_ENCODE_SUN_RLE), blocks_of(codes, 1024), 1024);
        RstRead* dec = RstByteDecode::create(in);
        ASSERT_NE(dec, nullptr);
        const Pnm expect = parse_pnm(read_file(back));
        ASSERT_EQ(expect.width, width);
        ASSERT_EQ(expect.height, height);
        // A P6 file has three bytes a pixel; only the first, the red one, is compared below.
        const int channels = expect.magic == "P6" ? 3 : 1;
        const std::size_t rb = static_cast<std::size_t>(dec->row_bytes());
        Bytes line(rb);
        StatusRecorder status;
        for (int y = 0; y < height; ++y) {
            ASSERT_EQ(dec->read(line.data()), static_cast<int>(rb));
            Bytes got;
            if (depth == 1) {
                got = line;
                // Clears the padding bits, which aren't part of the picture. Width 37 leaves 5
                // used bits in the last byte, so 0xFF << 3 cut to a byte gives the mask 0xF8.
                if (width & 7)
                    got.back() &= static_cast<unsigned char>(0xFF << (8 - (width & 7)));
            } else {
                // Colour-mapped: the red plane of the map gives the value rasttopnm writes.
                const std::size_t entries = map.size() / 3;
                // The map stores its reds first, then the greens and blues, so map[index] is a red
                // value: 768 bytes make 256 entries with the reds at 0 to 255. Without a map the
                // index itself is the value.
                for (unsigned char index : line)
                    got.push_back(entries ? map[index] : index);
            }
            Bytes want;
            for (std::size_t x = 0; x < rb && depth == 1; ++x)
                want.push_back(expect.pixels[static_cast<std::size_t>(y) * rb + x]);
            for (int x = 0; x < width && depth != 1; ++x)
                want.push_back(expect.pixels[(static_cast<std::size_t>(y) * width + x) * channels]);
            // The expected row gets the same mask, otherwise differing padding bits would fail the
            // comparison.
            if (depth == 1 && (width & 7))
                want.back() &= static_cast<unsigned char>(0xFF << (8 - (width & 7)));
            ASSERT_EQ(got, want) << "row " << y;
        }
        EXPECT_EQ(dec->read(line.data()), 0);
        EXPECT_TRUE(status.messages.empty());
        dec->end();
    }
}
