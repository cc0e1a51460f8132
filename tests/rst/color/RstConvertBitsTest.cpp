// Bit-depth stages: the listed edge cases, thresholding bit for bit against netpbm's pamthreshold and
// Floyd-Steinberg against the exact shares and, statistically, against pamditherbw.
#include "color/RstConvertBits.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "color_test_util.h"
#include "rst/support/RecordingStatus.h"
#include "support/oracle.h"

using colortest::Bytes;
using rsttest::raster_header;
using rsttest::VectorReader;

namespace {

// Gray header without a colormap; tests that need one add it afterwards.
RstHeader bits_header(int width, int height, int bits, int samples = 1)
{
    return raster_header(width, height, bits, samples, rst_color_type_gray());
}

// Reads one row and cuts the buffer to the count that read() returned, so a wrong length shows up
// as a mismatch. Zero or a negative count gives an empty row, which is how the end of the image
// appears below.
Bytes one_row(RstRead* s)
{
    Bytes row(std::size_t(s->row_bytes()) + 8);
    const int n = s->read(row.data());
    row.resize(n > 0 ? std::size_t(n) : 0);
    return row;
}

} // namespace

// Rows through the widening stages and the threshold stage, with widths chosen so that the last
// byte is partly padding.
TEST(RstConvertBits, WidensAndNarrowsRows)
{
    {
        // 0xA5 gives 1, 0, 1, 0, 0, 1, 0, 1 and the top half of 0x9F gives 1, 0, 0, 1. The low
        // half is all ones but lies past the width of 12, so it must not reach the output.
        RstEndPtr<RstRead> s(RstConvertBits1To8::create(new VectorReader(bits_header(12, 1, 1), {Bytes{0xA5, 0x9F}}), 0, 255));
        ASSERT_TRUE(s);
        EXPECT_EQ(RstHeader(*s).bits_per_sample, 8);
        EXPECT_EQ(one_row(s.get()), (Bytes{255, 0, 255, 0, 0, 255, 0, 255, 255, 0, 0, 255}));
    }
    {
        RstHeader h = bits_header(3, 1, 1);
        h.set_colormap(RstColormapPtr(new RstColormap(8, 3, 2)));
        // With a colormap the samples are indices, so the two bit values map to 0 and 1, which
        // both exist in the two-entry colormap.
        RstEndPtr<RstRead> s(RstConvertBits1To8::create(new VectorReader(h, {Bytes{0xA0}}), 0, 1));
        ASSERT_TRUE(s);
        EXPECT_TRUE(RstHeader(*s).colormap);
        EXPECT_EQ(one_row(s.get()), (Bytes{1, 0, 1}));
    }
    struct Nibbles {
        int samples;
        Bytes in, enlarged, kept;
    };
    // 0xA3 holds the samples 10 and 3. Enlarging multiplies by 17, so 10 becomes 170, 3 becomes 51
    // and 15 becomes 255; the other stage keeps the numbers. With three samples the low half of
    // 0xF7 is padding and is dropped.
    const Nibbles nibbles[] = {{2, {0xA3}, {170, 51}, {10, 3}}, {3, {0xA3, 0xF7}, {170, 51, 255}, {10, 3, 15}}};
    for (const Nibbles& c : nibbles) {
        RstEndPtr<RstRead> a(RstEnlargeBits4To8::create(new VectorReader(bits_header(c.samples, 1, 4), {c.in})));
        RstEndPtr<RstRead> b(
            RstConvertBits4To8NoRangeConversion::create(new VectorReader(bits_header(c.samples, 1, 4), {c.in})));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(one_row(a.get()), c.enlarged);
        EXPECT_EQ(one_row(b.get()), c.kept);
    }
    struct Threshold {
        std::uint8_t t;
        Bytes out;
    };
    const Bytes samples{0, 1, 127, 128, 254, 255, 3, 200, 9};
    // A bit is set when the sample is strictly greater than the threshold. For 127 the samples
    // 128, 254, 255 and 200 pass, at positions 3, 4, 5 and 7: 0x10 + 0x08 + 0x04 + 0x01 = 0x1D.
    // The ninth sample sits in the top bit of a second byte.
    const Threshold thresholds[] = {{0, {0x7F, 0x80}}, {254, {0x04, 0x00}}, {127, {0x1D, 0x00}}};
    for (const Threshold& c : thresholds) {
        RstEndPtr<RstRead> s(RstConvertBits8To1Threshold::create(new VectorReader(bits_header(9, 1, 8), {samples}), c.t));
        ASSERT_TRUE(s);
        EXPECT_EQ(one_row(s.get()), c.out) << int(c.t);
    }
}

// The first part covers inputs already at the target depth, the second the refusals, where each
// factory must report under its own name.
TEST(RstConvertBits, PassesThroughAndRefuses)
{
    // Inputs that need nothing come back unchanged.
    {
        auto* in = new VectorReader(bits_header(4, 1, 8), {});
        // The factory returns its argument, so the owning pointer takes over the reader itself and
        // no second one may be made for it.
        RstEndPtr<RstRead> s(RstConvertBits1To8::create(in, 0, 255));
        EXPECT_EQ(s.get(), in);
    }
    for (int k = 0; k < 2; ++k) {
        auto* in = new VectorReader(bits_header(4, 1, 1), {});
        RstEndPtr<RstRead> s(k ? RstConvertBits8To1EDType1::create(in) : RstConvertBits8To1Threshold::create(in, 9));
        EXPECT_EQ(s.get(), in);
    }
    RstHeader mapped1 = bits_header(4, 1, 1), mapped8 = bits_header(4, 1, 8);
    mapped1.set_colormap(RstColormapPtr(new RstColormap(8, 3, 2)));
    mapped8.set_colormap(RstColormapPtr(new RstColormap(8, 3, 2)));
    struct Case {
        const char* text;
        RstHeader h;
        int code;
        RstRead* (*make)(RstRead*);
    };
    // Mapped 1-bit input is refused with the output values 0 and 255, as 255 is no index into a
    // two-entry colormap. A threshold of 255 is refused too: no 8-bit sample exceeds it. The last
    // row is the counterpart that must succeed.
    const Case cases[] = {
        {"RstConvertBits1To8::create()", mapped1, RST_INVALID_ARGUMENT,
         [](RstRead* u) { return RstConvertBits1To8::create(u, 0, 255); }},
        {"RstConvertBits1To8::create()", bits_header(4, 1, 4), RST_UNSUPPORTED_INPUT,
         [](RstRead* u) { return RstConvertBits1To8::create(u, 0, 255); }},
        {"RstConvertBits8To1Threshold::create()", bits_header(4, 1, 8), RST_INVALID_ARGUMENT,
         [](RstRead* u) { return RstConvertBits8To1Threshold::create(u, 255); }},
        {"RstConvertBits8To1Threshold::create()", mapped8, RST_UNSUPPORTED_INPUT,
         [](RstRead* u) { return RstConvertBits8To1Threshold::create(u, 127); }},
        {"RstConvertBits8To1Threshold::create()", bits_header(4, 1, 8, 3), RST_UNSUPPORTED_INPUT,
         [](RstRead* u) { return RstConvertBits8To1Threshold::create(u, 127); }},
        {"RstConvertBits8To1EDType1::create()", bits_header(4, 1, 16), RST_UNSUPPORTED_INPUT,
         [](RstRead* u) { return RstConvertBits8To1EDType1::create(u); }},
        {"RstConvertBits8To1EDType1::create()", mapped8, RST_UNSUPPORTED_INPUT,
         [](RstRead* u) { return RstConvertBits8To1EDType1::create(u); }},
        {"RstEnlargeBits4To8::create()", bits_header(4, 1, 8), RST_UNSUPPORTED_INPUT,
         [](RstRead* u) { return RstEnlargeBits4To8::create(u); }},
        {"RstConvertBits4To8NoRangeConversion::create()", bits_header(4, 1, 4, 1), RST_OK,
         [](RstRead* u) { return RstConvertBits4To8NoRangeConversion::create(u); }},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        // The test owns the input during the call, so a refused reader is ended at the close of
        // the loop body.
        RstEndPtr<RstRead> in(new VectorReader(c.h, {Bytes(8)}));
        RstRead* made = c.make(in.get());
        if (c.code == RST_OK) {
            EXPECT_NE(made, nullptr) << c.text;
            // On success the new stage holds the input. Ownership is given up here, or the reader
            // would be ended twice, once by the stage and once by this pointer.
            in.release();
            RstEndPtr<RstRead> end(made);
            continue;
        }
        EXPECT_EQ(made, nullptr) << c.text;
        EXPECT_TRUE(rec.has(c.code, c.text)) << c.text;
        // A null input must also yield null, reported as an invalid argument under the same
        // factory name.
        EXPECT_EQ(c.make(nullptr), nullptr);
        EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, c.text)) << c.text;
    }
}

// Follows the error shares by hand through a two-pixel image, then checks the end of the image, a
// restart and a negative error.
TEST(RstConvertBits8To1EDType1, SharesRowsAndReset)
{
    // 127 stays 0 and pushes 56 right, 40 below, 7 below right (24 below left is lost); 128 gives 1 and
    // -127; constant rows of 0 and 255 carry no error.
    RstHeader h = bits_header(2, 3, 8);
    // The shares of 127 are 56, 40, 7 and 24, which add up to 127 again, so rounding loses
    // nothing. Pixel 1 then holds 56, stays 0 and sends 11 below left and 18 below.
    const std::vector<Bytes> rows{{127, 0}, {0, 0}, {255, 255}};
    auto* in = new VectorReader(h, rows);
    RstEndPtr<RstRead> s(RstConvertBits8To1EDType1::create(in));
    ASSERT_TRUE(s);
    EXPECT_EQ(one_row(s.get()), Bytes{0x00}); // 127 -> 0; 0 + 56 -> 0
    // Row 2 carries 40 + 11 under pixel 0 and 7 + 18 under pixel 1: both stay 0.
    EXPECT_EQ(one_row(s.get()), Bytes{0x00});
    // Both pixels are 255 before the carried error is added, so both turn white: the top two bits,
    // 0xC0.
    EXPECT_EQ(one_row(s.get()), Bytes{0xC0});
    EXPECT_EQ(one_row(s.get()), Bytes{});
    EXPECT_EQ(in->reads, 3) << "no read past the height";
    // Reset must rewind the input and clear the carried error. A leftover of just 1 would lift the
    // first pixel from 127 to 128 and give 0x80 instead of 0x00.
    s->reset();
    EXPECT_EQ(one_row(s.get()), Bytes{0x00});

    RstEndPtr<RstRead> t(RstConvertBits8To1EDType1::create(new VectorReader(bits_header(3, 2, 8), {{128, 0, 0}, {0, 0, 0}})));
    // 128 -> 1 with error -127: right share -56 keeps pixel 1 at 0.
    EXPECT_EQ(one_row(t.get()), Bytes{0x80});
}

namespace {

// A raw PGM has a text header with the largest value, 255, and then one byte per pixel without row
// padding.
std::string pgm(int width, int height, const Bytes& pixels)
{
    std::string s = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    s.append(pixels.begin(), pixels.end());
    return s;
}

// The packed bits of a raw PBM (P4), inverted so that 1 is white.
Bytes pbm_white_bits(const Bytes& file, std::size_t bytes)
{
    std::size_t pos = 0;
    int fields = 0;
    // A P4 header has three fields, the magic, the width and the height, with no largest value.
    // Comments from # to the end of the line may stand between them and are not counted.
    while (pos < file.size() && fields < 3) {
        while (pos < file.size() && std::isspace(file[pos]))
            ++pos;
        if (file[pos] == '#') {
            while (pos < file.size() && file[pos] != '\n')
                ++pos;
            continue;
        }
        while (pos < file.size() && !std::isspace(file[pos]))
            ++pos;
        ++fields;
    }
    // Exactly one whitespace byte separates the header from the raster. Skipping more would eat
    // raster bytes that happen to look like whitespace.
    ++pos;
    // The bound keeps the start inside the file if the header is cut short; resize() then brings
    // the result to the size the caller expects.
    Bytes out(file.begin() + std::ptrdiff_t(std::min(pos, file.size())), file.end());
    out.resize(bytes);
    // PBM stores black as 1 and the stages store white as 1. The inversion also flips the padding
    // bits, so a caller whose width is not a multiple of 8 has to mask them.
    for (auto& b : out)
        b = static_cast<unsigned char>(~b);
    return out;
}

// Takes over the stage and ends it, with its input, once the rows have been read.
Bytes run_stage(RstRead* s)
{
    RstEndPtr<RstRead> owned(s);
    return colortest::read_all(s);
}

} // namespace

// The width of 77 leaves 5 used bits in the tenth byte of each row, so padding is covered as well.
TEST(RstConvertBits8To1Threshold, EqualsPamthreshold)
{
    SCAN_REQUIRE_TOOL("pamthreshold");
    const int width = 77, height = 9;
    const Bytes pixels = colortest::random_bytes(std::size_t(width * height), 5);
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("in.pgm"), pgm(width, height, pixels));
    for (int t : {0, 50, 127, 200, 254}) {
        char threshold[32];
        // The tool takes a fraction of full scale. Half a step above t puts the limit between two
        // sample values: for 127 it is 127.5 / 255 = 0.5, so 127 is black and 128 white however
        // the tool treats equality.
        std::snprintf(threshold, sizeof threshold, "-threshold=%.6f", (t + 0.5) / 255.0);
        const auto r = scan_test::run_tool({"sh", "-c", "pamthreshold -simple " + std::string(threshold) + " " +
                                                            dir.path("in.pgm") + " | pamtopnm > " + dir.path("out.pbm")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::size_t row = (width + 7) / 8;
        Bytes expected = pbm_white_bits(scan_test::read_file(dir.path("out.pbm")), row * height);
        // Clears the padding that the inversion turned to ones: 77 % 8 = 5, so the mask is 0xFF <<
        // 3, cut to 0xF8.
        for (std::size_t y = 0; y < std::size_t(height); ++y)
            expected[y * row + row - 1] &= static_cast<unsigned char>(0xFF << (8 - width % 8));
        const Bytes got = run_stage(
            RstConvertBits8To1Threshold::create(colortest::image_reader(bits_header(width, height, 8), pixels), std::uint8_t(t)));
        EXPECT_EQ(got, expected) << "threshold " << t;
    }
}

// Two dithers need not agree pixel by pixel, so the shares of white are compared over areas.
TEST(RstConvertBits8To1EDType1, CloseToPamditherbw)
{
    SCAN_REQUIRE_TOOL("pamditherbw");
    // pamditherbw diffuses in linear light: the page is gamma-encoded first so that both dither the
    // same intensities.
    const int width = 256, height = 128;
    // Constant pages and a horizontal ramp: the share of white pixels per band of 32 columns.
    struct Page {
        const char* name;
        int (*value)(int x, int y);
    };
    // The ramp equals x because the page is 256 wide, so its bands run from dark to light.
    // Checking by band keeps an error in one tone from being cancelled by another.
    const Page pages[] = {
        {"gray 32", [](int, int) { return 32; }},
        {"gray 128", [](int, int) { return 128; }},
        {"gray 200", [](int, int) { return 200; }},
        {"ramp", [](int x, int) { return x; }},
    };
    for (const Page& p : pages) {
        Bytes pixels(std::size_t(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[std::size_t(y * width + x)] = static_cast<unsigned char>(p.value(x, y));
        scan_test::TempDir dir;
        scan_test::write_file(dir.path("in.pgm"), pgm(width, height, pixels));
        const auto r = scan_test::run_tool(
            {"sh", "-c", "pnmgamma -lineartobt709 " + dir.path("in.pgm") + " | pamditherbw -fs | pamtopnm > " +
                             dir.path("out.pbm")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // 256 is a multiple of 8, so rows have no padding bits and need no mask here.
        const std::size_t row = width / 8;
        const Bytes theirs = pbm_white_bits(scan_test::read_file(dir.path("out.pbm")), row * height);
        const Bytes ours =
            run_stage(RstConvertBits8To1EDType1::create(colortest::image_reader(bits_header(width, height, 8), pixels)));
        ASSERT_EQ(ours.size(), theirs.size());
        for (int band = 0; band < width / 32; ++band) {
            // Index 0 counts our white pixels, index 1 the tool's; mean sums the intensities the
            // page asks for.
            double white[2] = {0, 0}, mean = 0;
            for (int y = 0; y < height; ++y)
                for (int x = band * 32; x < band * 32 + 32; ++x) {
                    const std::size_t i = std::size_t(y) * row + std::size_t(x / 8);
                    const unsigned bit = 0x80u >> (x % 8);
                    white[0] += (ours[i] & bit) != 0;
                    white[1] += (theirs[i] & bit) != 0;
                    mean += pixels[std::size_t(y * width + x)] / 255.0;
                }
            const double n = 32.0 * height;
            // A band has 32 * 128 = 4096 pixels, so 0.01 allows about 41 of them to deviate from
            // the requested tone. For gray 128 the wanted share is 128 / 255, about 0.502.
            EXPECT_NEAR(white[0] / n, mean / n, 0.01) << p.name << " band " << band;
            // The limit is wider between the two results, about 61 pixels, because both carry a
            // deviation of their own.
            EXPECT_NEAR(white[0] / n, white[1] / n, 0.015) << p.name << " band " << band;
        }
    }
}
