/*
 * Checks a reader that has no input and makes up every line from one colour. The tests compare
 * packed lines at each bit depth, decode long rows sample by sample, and follow the line count
 * through read, skip and reset. The colour is given as one byte per sample at every depth,
 * including 16 bits.
 */
#include "core/RstGenerateConstantColorRasterRaw.h"

#include <gtest/gtest.h>

#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

namespace {

RstHeader make_header(int width, int height, int bits, int samples)
{
    RstHeader h;
    h.width = width;
    h.height = height;
    h.bits_per_sample = bits;
    h.samples_per_pixel = samples;
    h.color_type = samples == 3 ? rst_color_type_rgb() : rst_color_type_gray();
    return h;
}

// Returns just the bytes read; an empty vector stands for the end, or for a failed read.
std::vector<unsigned char> one_line(RstRead* r)
{
    // Exactly row_bytes: AddressSanitizer sees any write past it.
    std::vector<unsigned char> buf(static_cast<std::size_t>(r->row_bytes()));
    int n = r->read(buf.data());
    buf.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return buf;
}

} // namespace

TEST(RstGenerateConstantColorRasterRaw, PacksTheColourAtEveryDepth)
{
    // 16-bit samples are expected in the byte order of the machine, so the two bytes are taken
    // from memory: AB 00 on a little-endian one.
    std::uint16_t w16 = 0x00AB;
    unsigned char b16[2];
    std::memcpy(b16, &w16, 2);
    struct Case {
        int width, bits, samples;
        std::vector<unsigned char> colour;
        std::vector<unsigned char> line;
    };
    // For width 3, 2 bits and colour 1, 2, 3 the samples 01 10 11 repeat three times: 01101101
    // 10110110 11, padded with zeros to 6D B6 C0. At 1 bit the padding is filled as well: 10
    // pixels of 1 give FF FF.
    const Case cases[] = {
        {10, 1, 1, {1}, {0xFF, 0xFF}},
        {10, 1, 1, {0}, {0x00, 0x00}},
        {5, 1, 3, {0, 1, 1}, {0x00, 0x00}}, // the first byte decides at 1 bit
        {5, 2, 1, {2}, {0xAA, 0x80}},
        {3, 2, 3, {1, 2, 3}, {0x6D, 0xB6, 0xC0}},
        {3, 4, 1, {0xC}, {0xCC, 0xC0}},
        {3, 4, 3, {1, 2, 3}, {0x12, 0x31, 0x23, 0x12, 0x30}},
        {3, 8, 3, {10, 20, 30}, {10, 20, 30, 10, 20, 30, 10, 20, 30}},
        {2, 16, 1, {0xAB}, {b16[0], b16[1], b16[0], b16[1]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits * 100 + c.samples * 10 + c.width);
        RstRead* r = RstGenerateConstantColorRasterRaw::create(make_header(c.width, 4, c.bits, c.samples), c.colour.data());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->row_bytes(), static_cast<int>(c.line.size()));
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(one_line(r), c.line);
        EXPECT_TRUE(one_line(r).empty());
        r->reset();
        EXPECT_EQ(one_line(r), c.line);
        r->end();
    }
}

TEST(RstGenerateConstantColorRasterRaw, WideRowsFillEveryByte)
{
    // Rows long enough for the doubling copies; each byte is checked.
    for (int bits : {2, 4, 8, 16}) {
        const unsigned char colour[3] = {1, 2, 3};
        RstRead* r = RstGenerateConstantColorRasterRaw::create(make_header(1001, 1, bits, 3), colour);
        ASSERT_NE(r, nullptr);
        auto line = one_line(r);
        // 3003 samples of 2 bits are 6006 bits, rounded up to 751 bytes.
        ASSERT_EQ(line.size(), static_cast<std::size_t>((1001 * 3 * bits + 7) / 8));
        // Decode sample k at the depth and compare with colour[k % 3].
        for (std::size_t k = 0; k < 3003; ++k) {
            unsigned v;
            if (bits == 16) {
                std::uint16_t w;
                std::memcpy(&w, &line[2 * k], 2);
                v = w;
            } else {
                std::size_t bit = k * static_cast<std::size_t>(bits);
                // Samples are packed from the high bit down. At 2 bits, sample 5 starts at bit 10,
                // so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
                v = (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            }
            ASSERT_EQ(v, colour[k % 3]) << "bits " << bits << " sample " << k;
        }
        r->end();
    }
}

TEST(RstGenerateConstantColorRasterRaw, SkipAndLimits)
{
    const unsigned char g = 7;
    RstRead* r = RstGenerateConstantColorRasterRaw::create(make_header(3, 5, 8, 1), &g);
    ASSERT_NE(r, nullptr);
    one_line(r);
    one_line(r);
    // Two of the five lines are used up, so the skip stops after 3.
    EXPECT_EQ(r->skip(1000), 3);
    EXPECT_TRUE(one_line(r).empty());
    r->end();
}
