// The JPEG encoder against the independent decoder (djpeg) and encoder (cjpeg), and its own stream rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <thread>

#include "rst/tarvel/jpeg_test_support.h"
#include "tarvel/JpcPrimitives.h"
#include "tarvel/JpcTables.h"

using namespace jpeg_test;

namespace {

// Not a sampling code: it only marks the gray pass of the loop below, which turns it into one
// component with 0x111111 before the encoder sees it.
constexpr int kGray = 0;

// The sampling code comes out in decimal, so 0x221111 appears in a failure message as s2232593.
std::string describe(const EncodeSpec& s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " c" + std::to_string(s.components) + " s" +
           std::to_string(s.sampling) + " q" + std::to_string(s.quality);
}

} // namespace

// Every layout, awkward sizes and qualities: a stream the independent decoder reads without a word.
TEST(JpcEncoder, DecodesCleanlyAtEveryLayoutSizeAndQuality)
{
    SCAN_REQUIRE_TOOL("djpeg");
    for (int sampling : {kGray, 0x111111, 0x211111, 0x221111, 0x411111})
        for (int width : {1, 17, 8 * 9 + 1})
            for (int height : {1, 23})
                for (int quality : {0, 50, 75, 100}) {
                    const int components = sampling == kGray ? 1 : 3;
                    const EncodeSpec s{width, height, components, sampling == kGray ? 0x111111 : sampling, quality};
                    const EncodeResult r = encode(s, picture(width, height, components));
                    // These are fatal assertions because decoding the bytes of a failed encode
                    // would only bury the first cause under later failures.
                    ASSERT_EQ(r.start, 1) << describe(s);
                    ASSERT_EQ(r.finish, 1) << describe(s);
                    const Decoded d = djpeg(r.bytes);
                    ASSERT_EQ(d.exit_code, 0) << describe(s) << d.err;
                    // djpeg can complain on its error output and still deliver an image, so its
                    // silence is checked apart from the size and component count.
                    EXPECT_EQ(d.err, "") << describe(s);
                    EXPECT_EQ(d.image.width, width) << describe(s);
                    EXPECT_EQ(d.image.height, height) << describe(s);
                    EXPECT_EQ(d.image.components, components) << describe(s);
                }
}

TEST(JpcEncoder, MarkerOrderRestartIntervalAndFrame)
{
    SCAN_REQUIRE_TOOL("djpeg");
    struct Case {
        int sampling;
        const char* y_factors; // as djpeg prints them
        int restart;           // MCUs per row at width 17
    };
    // The restart interval is the number of MCUs across, rounded up: width 17 gives 3 MCUs of 8
    // pixels, 2 of 16 or 1 of 32.
    const Case cases[] = {{0x111111, "1hx1v", 3}, {0x211111, "2hx1v", 2}, {0x221111, "2hx2v", 2}, {0x411111, "4hx1v", 1}};
    for (const Case& c : cases) {
        const EncodeResult r = encode({17, 20, 3, c.sampling, 75}, picture(17, 20, 3));
        ASSERT_EQ(r.finish, 1);
        const std::vector<int> m = markers(r.bytes);
        // Six header markers and the EOI are the least a stream can hold. The check also guards
        // the range of six and the back() below.
        ASSERT_GE(m.size(), 7u);
        // In order these are SOI, DHT, DQT, DRI, SOF0 and SOS. All Huffman tables share one DHT
        // segment and all quantisation tables one DQT segment, or a code would show up twice here.
        EXPECT_EQ(std::vector<int>(m.begin(), m.begin() + 6), (std::vector<int>{0xD8, 0xC4, 0xDB, 0xDD, 0xC0, 0xDA}))
            << c.sampling;
        EXPECT_EQ(m.back(), 0xD9);
        const Bytes dri = segment(r.bytes, 0xDD);
        ASSERT_EQ(dri.size(), 2u);
        // JPEG stores two-byte numbers high byte first.
        EXPECT_EQ(dri[0] << 8 | dri[1], c.restart);
        // segment() leaves out the two length bytes, so they are added back. A DC table takes 1 +
        // 16 + 12 = 29 bytes and an AC table 1 + 16 + 162 = 179; two of each and the length make
        // 418.
        EXPECT_EQ(segment(r.bytes, 0xC4).size() + 2, 418u);
        // Each 8-bit table is an identifier and 64 entries: 2 + 2 * 65 = 132.
        EXPECT_EQ(segment(r.bytes, 0xDB).size() + 2, 132u);

        // The verbose trace goes to the same error output that a quiet decode leaves empty, so
        // here the text is searched instead of being compared with nothing.
        const Decoded d = djpeg(r.bytes, {"-verbose", "-verbose"});
        ASSERT_EQ(d.exit_code, 0) << d.err;
        EXPECT_NE(d.err.find("Define Restart Interval " + std::to_string(c.restart)), std::string::npos) << d.err;
        // The luminance component must use quantisation table 0, and both chrominance components
        // share table 1. Component identifiers count from 0.
        EXPECT_NE(d.err.find("Component 0: " + std::string(c.y_factors) + " q=0"), std::string::npos) << d.err;
        EXPECT_NE(d.err.find("Component 1: 1hx1v q=1"), std::string::npos) << d.err;
        EXPECT_NE(d.err.find("Component 2: 1hx1v q=1"), std::string::npos) << d.err;
    }
    // Gray: one-block MCUs whatever code it was given, two tables.
    const EncodeResult g = encode({17, 9, 1, 0x211111, 75}, picture(17, 9, 1));
    ASSERT_EQ(g.finish, 1);
    // One DC and one AC table: 2 + 29 + 179 = 210. The quantisation segment likewise shrinks to 2
    // + 65 = 67.
    EXPECT_EQ(segment(g.bytes, 0xC4).size() + 2, 210u);
    EXPECT_EQ(segment(g.bytes, 0xDB).size() + 2, 67u);
    const Bytes sof = segment(g.bytes, 0xC0);
    // Precision, height, width and component count take 6 bytes, and the single component 3 more:
    // identifier, sampling factors, table number. Byte 7 is therefore the factors, which must be
    // 1x1 although the code passed in was 0x211111.
    ASSERT_EQ(sof.size(), 9u);
    EXPECT_EQ(sof[7], 0x11);
    // Two MCU rows: RST0 between them, none after the last.
    const std::vector<int> m = markers(g.bytes);
    // Nine lines need two rows of 8-line blocks, hence one boundary between rows and one marker.
    EXPECT_EQ(std::count(m.begin(), m.end(), 0xD0), 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), 0xD1), 0);
}

TEST(JpcEncoder, QualityScalesTheTables)
{
    // Quality 50 is the point where the base tables are written unscaled, which lets them be
    // compared entry by entry.
    const EncodeResult q50 = encode({8, 8, 3, 0x111111, 50}, picture(8, 8, 3));
    const Bytes dqt = segment(q50.bytes, 0xDB);
    ASSERT_EQ(dqt.size(), 130u);
    // The file holds entries in zig-zag order, so entry k is looked up through kJpcZigZag. Entries
    // of the first table start at 1, after its identifier; the second table's identifier is byte
    // 65 and its entries start at 66.
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(dqt[1 + k], kJpcLuminanceQuant[kJpcZigZag[k]]) << k;
        EXPECT_EQ(dqt[66 + k], kJpcChrominanceQuant[kJpcZigZag[k]]) << k;
    }
    const EncodeResult q100 = encode({8, 8, 3, 0x111111, 100}, picture(8, 8, 3));
    const Bytes ones = segment(q100.bytes, 0xDB);
    // Every divisor ends at 1, the smallest a JPEG table may hold, and none is scaled down to 0.
    EXPECT_EQ(std::count(ones.begin(), ones.end(), 1), 128 + 1); // the second table's identifier too
    const EncodeResult q0 = encode({8, 8, 1, 0x111111, 0}, picture(8, 8, 1));
    EXPECT_EQ(segment(q0.bytes, 0xDB)[1 + 63], 198); // 99 doubled
    // 100 is the last quality accepted; 101 is refused before encoding starts.
    EXPECT_EQ(encode({8, 8, 1, 0x111111, 101}, picture(8, 8, 1)).start, -2);
}

// PSNR rises with quality and stays within 0.5 dB of the independent encoder at the same quality.
TEST(JpcEncoder, QualityMatchesTheIndependentEncoder)
{
    SCAN_REQUIRE_TOOL("djpeg");
    SCAN_REQUIRE_TOOL("cjpeg");
    struct Case {
        int components, sampling;
        std::vector<std::string> cjpeg_options;
    };
    const Case cases[] = {{1, 0x111111, {"-grayscale"}},
                          {3, 0x111111, {"-sample", "1x1"}},
                          {3, 0x221111, {"-sample", "2x2"}}};
    // Both sides are multiples of 16, so no case has partly filled MCUs, and the way an encoder
    // pads its edges does not enter the comparison.
    const int w = 128, h = 96;
    for (const Case& c : cases) {
        const Bytes pic = picture(w, h, c.components, 7);
        scan_test::TempDir dir;
        Bytes pnm;
        // A binary PNM header: P6 for RGB or P5 for gray, the size and the largest sample value.
        // The raw samples follow directly, so cjpeg encodes exactly the pixels our encoder gets.
        const std::string head = std::string(c.components == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " +
                                 std::to_string(h) + "\n255\n";
        pnm.assign(head.begin(), head.end());
        pnm.insert(pnm.end(), pic.begin(), pic.end());
        scan_test::write_file(dir.path("in.pnm"), pnm);
        // Starts again for each case, since PSNR values of different layouts are not comparable.
        double previous = 0;
        for (int quality : {50, 75, 100}) {
            const EncodeResult ours = encode({w, h, c.components, c.sampling, quality}, pic);
            const Decoded od = djpeg(ours.bytes);
            ASSERT_EQ(od.exit_code, 0);
            std::vector<std::string> argv{"cjpeg", "-quality", std::to_string(quality), "-dct", "int"};
            argv.insert(argv.end(), c.cjpeg_options.begin(), c.cjpeg_options.end());
            argv.insert(argv.end(), {"-outfile", dir.path("ref.jpg"), dir.path("in.pnm")});
            ASSERT_EQ(scan_test::run_tool(argv).exit_code, 0);
            // The reference goes through the same decoder as our stream, so the decoder's own
            // rounding and chroma upsampling affect both figures and the difference comes from the
            // encoders.
            const Decoded rd = djpeg(scan_test::read_file(dir.path("ref.jpg")));
            ASSERT_EQ(rd.exit_code, 0);
            const double p_ours = psnr(pic, od.image.pixels);
            const double p_ref = psnr(pic, rd.image.pixels);
            EXPECT_NEAR(p_ours, p_ref, 0.5) << c.components << " " << c.sampling << " q" << quality;
            EXPECT_GT(p_ours, previous);
            previous = p_ours;
        }
    }
}

// Each vectorised primitive set computes exactly what the scalar reference computes.
TEST(JpcPrimitives, EverySetMatchesTheScalarReference)
{
    const JpcPrimitiveSet& ref = jpc_scalar_primitives();
    // A fixed seed lets a failing trial number be reproduced by running the same build again.
    std::mt19937 rng(5);
    // Table 0 has every value 1, which keeps coefficients as large as they can be. Table 1 has
    // random values from 1 to 255, never 0, because they are divisors.
    JpcQuantFwdTable tables[2];
    std::uint8_t q1[64], qr[64];
    for (int k = 0; k < 64; ++k) {
        q1[k] = 1;
        qr[k] = static_cast<std::uint8_t>(1 + rng() % 255);
    }
    ASSERT_EQ(jpc_quant_fwd_table_init(q1, &tables[0]), 0);
    ASSERT_EQ(jpc_quant_fwd_table_init(qr, &tables[1]), 0);
    ASSERT_GE(jpc_primitive_set_count(), 1);
    rst_ipp_init_once();
    // Puts the name of the set chosen on this machine into the test report; nothing is checked
    // with it.
    RecordProperty("chosen", jpc_primitives().name);
    // Codes for every symbol (not a valid prefix code; the bytes only have to agree).
    JpcHuffmanCodes dc{}, ac{};
    // Every code fits its 12 bits because of the remainder by 4096, and the 256 codes differ since
    // 37 is odd. A wrong symbol therefore changes the output.
    for (int i = 0; i < 256; ++i) {
        dc.code[i] = ac.code[i] = static_cast<std::uint32_t>(i * 37 % 4096);
        dc.size[i] = ac.size[i] = 12;
    }
    // Set 0 is not compared. With a count of 1 the loop does not run.
    for (int i = 1; i < jpc_primitive_set_count(); ++i) {
        const JpcPrimitiveSet& set = jpc_primitive_set(i);
        // Keeps the reference's quantised blocks of all trials as input for the block coder checks
        // further down.
        std::vector<std::array<std::int16_t, 64>> coded_ref;
        for (int trial = 0; trial < 2000; ++trial) {
            // Only this block is aligned to 64 bytes. The copies given to the set under test have
            // no such guarantee, so the set must accept plain arrays.
            alignas(64) std::array<std::int16_t, 64> a;
            std::int16_t b[64];
            // Every third trial spans -128..127. The others use a narrow range of 1 to 64 values,
            // down to an all-zero block, so that many coefficients quantise to zero. Every fifth
            // trial overrides both with columns alternating between -128 and 127.
            const int range = trial % 3 == 0 ? 256 : 1 + static_cast<int>(rng() % 64);
            for (int j = 0; j < 64; ++j)
                a[static_cast<std::size_t>(j)] = b[j] = static_cast<std::int16_t>(trial % 5 == 0 ? (j & 1 ? 127 : -128) : static_cast<int>(rng() % range) - range / 2);
            // The partner block is the first one reversed and negated. A -128 becomes 128 there,
            // one above the normal sample range, so the pair form also meets such values here.
            std::int16_t c[64];
            for (int j = 0; j < 64; ++j)
                c[j] = static_cast<std::int16_t>(-b[63 - j]);
            // The transforms overwrite their input, so the pair form needs its own copies, taken
            // before the calls below.
            std::int16_t pa[64], pc[64];
            std::memcpy(pa, b, sizeof pa);
            std::memcpy(pc, c, sizeof pc);
            ref.fdct_quant(a.data(), &tables[trial & 1]);
            set.fdct_quant(b, &tables[trial & 1]);
            ASSERT_EQ(0, std::memcmp(a.data(), b, sizeof b)) << set.name << " trial " << trial;
            // The pair form, with a different table for each block or (half the trials) one for both.
            const int table_c = trial & 2 ? trial & 1 : ~trial & 1;
            // Trials 0 to 3 give the two blocks tables 0 and 1, 1 and 0, 0 and 0, then 1 and 1,
            // and the pattern repeats. A set that applied one block's table to both would fail on
            // the first two.
            ref.fdct_quant(c, &tables[table_c]);
            set.fdct_quant2(pa, &tables[trial & 1], pc, &tables[table_c]);
            ASSERT_EQ(0, std::memcmp(a.data(), pa, sizeof pa)) << set.name << " pair, trial " << trial;
            ASSERT_EQ(0, std::memcmp(c, pc, sizeof pc)) << set.name << " pair, trial " << trial;
            std::uint32_t za[64], zb[64];
            // The return value has to agree as well as the 64 words written.
            ASSERT_EQ(ref.zigzag_codes(a.data(), za), set.zigzag_codes(a.data(), zb)) << set.name;
            ASSERT_EQ(0, std::memcmp(za, zb, sizeof za)) << set.name;
            // Any 16-bit values: every size category, the extremes included.
            std::int16_t raw[64];
            // A random shift of 0 to 15 spreads the magnitudes over all sizes; without it nearly
            // all values would be large. A shift of 15 leaves only 0 or -1.
            for (int j = 0; j < 64; ++j)
                raw[j] = static_cast<std::int16_t>((static_cast<int>(rng() % 65536) - 32768) >> (rng() % 16));
            // Indices 1, 8, 16 and 9 are the first four places after DC in zig-zag order. -32768
            // matters most, as its magnitude does not fit a signed 16-bit value.
            raw[1] = -32768;
            raw[8] = 32767;
            raw[16] = -1;
            raw[9] = 1;
            ASSERT_EQ(ref.zigzag_codes(raw, za), set.zigzag_codes(raw, zb)) << set.name;
            ASSERT_EQ(0, std::memcmp(za, zb, sizeof za)) << set.name;
            coded_ref.push_back(a);
        }
        // Samples beyond -128..127 take the sets' slower way: one just outside in an ordinary block, or
        // many up to +-300 (the reference's 32-bit arithmetic holds them); in the pair form beside an
        // ordinary block, either way round. First blocks of one value: 128 and -129, the nearest values
        // whose sums overflow 16-bit lanes, and 300.
        constexpr std::int16_t kFlat[] = {128, -129, 300};
        // Each flat value is tried in both positions: trial / 2 picks the value and trial & 1 the
        // block, so trials 0 and 1 put 128 in the first and then the second block.
        constexpr int kFlatTrials = 2 * static_cast<int>(std::size(kFlat));
        for (int trial = 0; trial < kFlatTrials + 300; ++trial) {
            std::int16_t in[2][64], ref_out[2][64], set_out[2][64];
            for (auto& blk : in)
                for (std::int16_t& v : blk)
                    v = static_cast<std::int16_t>(static_cast<int>(rng() % 256) - 128);
            // The index of the block that gets the wide samples; the other keeps its ordinary
            // ones.
            const int outside = trial & 1;
            if (trial < kFlatTrials)
                std::fill(in[outside], in[outside] + 64, kFlat[trial / 2]);
            else if (trial % 3 == 0)
                in[outside][rng() % 64] = static_cast<std::int16_t>(rng() & 1 ? 128 : -129);
            else
                for (std::int16_t& v : in[outside])
                    v = static_cast<std::int16_t>(static_cast<int>(rng() % 601) - 300);
            std::memcpy(ref_out, in, sizeof in);
            std::memcpy(set_out, in, sizeof in);
            ref.fdct_quant(ref_out[0], &tables[0]);
            ref.fdct_quant(ref_out[1], &tables[1]);
            set.fdct_quant2(set_out[0], &tables[0], set_out[1], &tables[1]);
            ASSERT_EQ(0, std::memcmp(ref_out, set_out, sizeof in)) << set.name << " pair, wide trial " << trial;
            // The pair call has overwritten set_out, so the input is restored before the wide
            // block is tried alone, with the same table the reference used for it.
            std::memcpy(set_out, in, sizeof in);
            set.fdct_quant(set_out[outside], &tables[outside]);
            ASSERT_EQ(0, std::memcmp(ref_out[outside], set_out[outside], sizeof in[0])) << set.name << " wide trial " << trial;
        }
        // The block coder gives the same bytes with each set's zig-zag ordering.
        std::vector<std::uint8_t> out_ref(coded_ref.size() * 1024 + 16), out_set(out_ref.size());
        // The 1024 bytes a block are ample: 64 coefficients of a 12-bit code and at most 16 more
        // bits are 224 bytes, or 448 if every byte were FF and needed a stuffed zero.
        JpcBitWriter wr, ws;
        wr.out = out_ref.data();
        ws.out = out_set.data();
        std::int32_t pr = 0, ps = 0;
        for (const auto& blk : coded_ref) {
            jpc_encode_block(wr, blk.data(), pr, dc, ac, ref);
            jpc_encode_block(ws, blk.data(), ps, dc, ac, set);
        }
        // Bits still held in the writers reach the buffers only here, so lengths and bytes can be
        // compared only after both flushes.
        jpc_flush_bits(wr);
        jpc_flush_bits(ws);
        ASSERT_EQ(wr.out - out_ref.data(), ws.out - out_set.data());
        ASSERT_EQ(0, std::memcmp(out_ref.data(), out_set.data(), static_cast<std::size_t>(wr.out - out_ref.data())));
        // And in batches of up to 6 blocks, two predictors taking turns, the bytes of block-by-block coding.
        {
            JpcBitWriter wb;
            wb.out = out_set.data();
            // The writer is used again with only its output pointer moved back, which relies on
            // the flush above having left no bits pending.
            wr.out = out_ref.data();
            std::int32_t pred_ref[2] = {}, pred_set[2] = {};
            // 2000 blocks make 333 batches of 6 and a last one of 2, so a short batch is covered
            // too. Since 6 is even, the predictors keep alternating across batch borders.
            for (std::size_t first = 0; first < coded_ref.size(); first += 6) {
                const int count = static_cast<int>(std::min<std::size_t>(6, coded_ref.size() - first));
                JpcBlockEncoding coding[6];
                for (int i = 0; i < count; ++i) {
                    coding[i] = {&pred_set[i % 2], &dc, &ac};
                    jpc_encode_block(wr, coded_ref[first + i].data(), pred_ref[i % 2], dc, ac, ref);
                }
                // Passes a pointer to the first block only. This works because the vector stores
                // its arrays of 64 values one after another without gaps.
                set.encode_blocks(wb, coded_ref[first].data(), count, coding);
            }
            jpc_flush_bits(wr);
            jpc_flush_bits(wb);
            ASSERT_EQ(wr.out - out_ref.data(), wb.out - out_set.data()) << set.name;
            ASSERT_EQ(0, std::memcmp(out_ref.data(), out_set.data(), static_cast<std::size_t>(wr.out - out_ref.data())))
                << set.name;
        }
        for (int kind = 0; kind < 3; ++kind)
            for (int trial = 0; trial < 200; ++trial) {
                // Room for the largest MCU, 16x16 RGB pixels in rows of 48 bytes, and 16 readable
                // bytes beyond the last row. The smaller kinds use part of it with the same
                // stride.
                std::uint8_t src[16 * 16 * 3 + 16];
                // Every seventh trial uses only 0 and 255, which drives the colour sums to their
                // limits.
                for (std::uint8_t& v : src)
                    v = static_cast<std::uint8_t>(trial % 7 == 0 ? (rng() & 1) * 255 : rng());
                std::int16_t ra[6 * 64], rb[6 * 64];
                // The number of luma blocks sets where the chroma blocks go. For 4:2:2 it is 2, so
                // the chroma starts at values 128 and 192 and 4 blocks are compared. The rest of
                // the arrays is never initialised and stays out of the comparison.
                const int nluma = kind == JPC_MCU_444 ? 1 : kind == JPC_MCU_422 ? 2 : 4;
                ref.rgb_to_ycbcr_mcu[kind](src, 48, ra, ra + 64 * nluma, ra + 64 * (nluma + 1));
                set.rgb_to_ycbcr_mcu[kind](src, 48, rb, rb + 64 * nluma, rb + 64 * (nluma + 1));
                ASSERT_EQ(0, std::memcmp(ra, rb, sizeof(std::int16_t) * 64 * (nluma + 2))) << set.name << " " << kind;
                ref.sample_down_mcu[kind](src, 48, ra, ra + 64 * nluma, ra + 64 * (nluma + 1));
                set.sample_down_mcu[kind](src, 48, rb, rb + 64 * nluma, rb + 64 * (nluma + 1));
                ASSERT_EQ(0, std::memcmp(ra, rb, sizeof(std::int16_t) * 64 * (nluma + 2))) << set.name << " " << kind;
            }
    }
}

// The 16-bit quantiser of every table value divides every non-negative 16-bit sum exactly, as the
// vectorised sets take it: ((n x reciprocal16) >> 16) x scale16 >> 16 == n / divisor.
TEST(JpcPrimitives, QuantiserDividesExactlyInSixteenBits)
{
    for (int value = 1; value <= 255; ++value) {
        std::uint8_t q[64];
        // All 64 entries are equal, so the index 5 read below stands for any other, whatever order
        // the table is kept in.
        std::memset(q, value, sizeof q);
        JpcQuantFwdTable t;
        ASSERT_EQ(jpc_quant_fwd_table_init(q, &t), 0);
        const std::uint32_t divisor = 8u * static_cast<std::uint32_t>(value);
        // The divisor is a multiple of 8, so its half is exact: value 1 gives divisor 8 and half
        // 4, value 255 gives 2040 and 1020.
        ASSERT_EQ(t.half16[5], divisor / 2);
        // Runs through every numerator instead of samples, because a rounded reciprocal typically
        // goes wrong only next to a multiple of the divisor. With divisor 8, for example, 15 must
        // give 1 and 16 must give 2.
        for (std::uint32_t n = 0; n < 32768; ++n)
            ASSERT_EQ(((n * t.reciprocal16[5]) >> 16) * t.scale16[5] >> 16, n / divisor) << "divisor " << divisor;
    }
}

// Tables belong to the context: encoders on two threads at different qualities, with different tables
// set, write what each writes alone.
TEST(JpcEncoder, EncodersOnTwoThreadsDoNotShareTables)
{
    const Bytes pic = picture(64, 48, 3, 3);
    // Each call has its own sink and context and only reads the shared picture, so two calls on
    // different threads have nothing in common but what the encoder itself might share.
    const auto run = [&](int quality, bool flat_tables) {
        Sink sink;
        const JpcIoOps io = sink.ops();
        JpcContext* ctx = jpc_encoder_new(&io, nullptr, &sink, nullptr);
        jpc_encoder_setup(ctx, 64, 48, 3, 8, 0x221111, static_cast<std::uint16_t>(quality));
        // Set after the setup and before the start, because the start writes the headers that
        // carry the tables.
        if (flat_tables) {
            int flat[64];
            std::fill(std::begin(flat), std::end(flat), 20);
            jpc_set_quant_tables(ctx, flat, nullptr);
        }
        jpc_set_color_convert(ctx, 1);
        jpc_encoder_start(ctx, nullptr, nullptr);
        for (int y = 0; y < 48; ++y)
            jpc_encoder_write_line(ctx, pic.data() + 64 * 3 * y);
        jpc_encoder_finish(ctx);
        return sink.bytes;
    };
    const Bytes alone_a = run(30, true);
    const Bytes alone_b = run(90, false);
    // If the two outputs were equal, a mix-up of tables between threads could not be seen.
    ASSERT_NE(alone_a, alone_b);
    // Thread timing differs from run to run, so one round would prove little.
    for (int round = 0; round < 20; ++round) {
        Bytes a, b;
        std::thread ta([&] { a = run(30, true); });
        std::thread tb([&] { b = run(90, false); });
        // Both threads must have ended before their results are read.
        ta.join();
        tb.join();
        ASSERT_EQ(a, alone_a);
        ASSERT_EQ(b, alone_b);
    }
}

// Finishing before the declared height: a complete stream of the lines written; none without a line.
TEST(JpcEncoder, FinishingEarly)
{
    SCAN_REQUIRE_TOOL("djpeg");
    struct Case {
        int components, sampling, lines;
    };
    // Sixteen lines end on an MCU-row boundary in gray and in 2x2 sampling; the other counts stop
    // inside a row, which then has to be filled up before it can be coded.
    const Case cases[] = {{1, 0x111111, 16}, {1, 0x111111, 10}, {1, 0x111111, 1},
                          {3, 0x221111, 16}, {3, 0x221111, 1},  {3, 0x411111, 5}};
    for (const Case& c : cases) {
        const EncodeSpec s{40, 100, c.components, c.sampling, 75, 1, c.lines};
        const EncodeResult r = encode(s, picture(40, 100, c.components));
        ASSERT_EQ(r.last_line, 1);
        EXPECT_EQ(r.finish, 1) << c.lines;
        const Bytes sof = segment(r.bytes, 0xC0);
        ASSERT_GE(sof.size(), 5u);
        // The header goes out before the number of lines is known, so this shows that the height
        // of 100 was replaced at the finish.
        EXPECT_EQ(sof[1] << 8 | sof[2], c.lines);
        EXPECT_EQ(markers(r.bytes).back(), 0xD9);
        const Decoded d = djpeg(r.bytes);
        ASSERT_EQ(d.exit_code, 0) << d.err;
        EXPECT_EQ(d.err, "") << c.lines;
        EXPECT_EQ(d.image.height, c.lines);
    }
    // 16 of 100 gray lines end on an MCU-row boundary: RST1 then EOI.
    const EncodeResult r16 = encode({40, 100, 1, 0x111111, 75, 1, 16}, picture(40, 100, 1));
    const std::vector<int> m = markers(r16.bytes);
    ASSERT_GE(m.size(), 2u);
    // The encoder still expected more rows after the second one and had already written RST1. A
    // picture of full height has no marker after its last row.
    EXPECT_EQ(m[m.size() - 2], 0xD1);

    // With no line written there is no image to complete, so the finish reports an error and no
    // EOI follows the headers.
    const EncodeResult none = encode({40, 100, 1, 0x111111, 75, 1, 0}, picture(40, 100, 1));
    EXPECT_EQ(none.finish, JPC_WRONG_STATE);
    EXPECT_NE(markers(none.bytes).back(), 0xD9);
}

TEST(JpcEncoder, StateAndLineLimits)
{
    const Bytes pic = picture(8, 2, 1);
    Sink sink;
    const JpcIoOps io = sink.ops();
    int status = 0;
    EXPECT_EQ(jpc_encoder_new(nullptr, nullptr, &sink, &status), nullptr);
    EXPECT_EQ(status, -2);
    JpcContext* ctx = jpc_encoder_new(&io, nullptr, &sink, &status);
    ASSERT_NE(ctx, nullptr);
    const std::uint8_t data[1] = {0};
    const JpcAppSegment seg{0xE2, 1, const_cast<std::uint8_t*>(data)};
    // Calls are accepted in the order new, setup, segments, start, lines, finish. One made too
    // early returns -9997 and leaves the context usable.
    EXPECT_EQ(jpc_add_app_segment(ctx, &seg), -9997);
    EXPECT_EQ(jpc_encoder_start(ctx, nullptr, nullptr), -9997);
    // Each refused setup differs from the accepted one below in a single argument: component
    // count, sample precision, sampling code, then width.
    EXPECT_EQ(jpc_encoder_setup(ctx, 8, 2, 2, 8, 0x111111, 50), -2);
    EXPECT_EQ(jpc_encoder_setup(ctx, 8, 2, 1, 12, 0x111111, 50), -2);
    EXPECT_EQ(jpc_encoder_setup(ctx, 8, 2, 1, 8, 0x121111, 50), -2);
    EXPECT_EQ(jpc_encoder_setup(ctx, 0, 2, 1, 8, 0x111111, 50), -2);
    ASSERT_EQ(jpc_encoder_setup(ctx, 8, 2, 1, 8, 0x111111, 50), 1);
    EXPECT_EQ(jpc_encoder_write_line(ctx, pic.data()), -9997);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(jpc_add_app_segment(ctx, &seg), 1);
    // Ten segments are the limit. The eleventh returns 0, unlike the negative codes for bad
    // arguments, and the marker count below confirms that it was not written.
    EXPECT_EQ(jpc_add_app_segment(ctx, &seg), 0);
    EXPECT_EQ(jpc_add_app_segment(ctx, nullptr), -2);
    JpcTablePositions pos{};
    int restart = 0;
    ASSERT_EQ(jpc_encoder_start(ctx, &pos, &restart), 1);
    EXPECT_EQ(restart, 1);
    // The positions are offsets into the bytes written, so the byte just before each one is
    // checked.
    EXPECT_EQ(sink.bytes[static_cast<std::size_t>(pos.position[0]) - 1], 0x43); // low byte of the DQT length 67
    EXPECT_EQ(sink.bytes[static_cast<std::size_t>(pos.position[3]) - 1], 0x00);
    EXPECT_EQ(sink.bytes[static_cast<std::size_t>(pos.position[6]) - 1], 0x10);
    EXPECT_EQ(jpc_encoder_write_line(ctx, pic.data()), 1);
    EXPECT_EQ(jpc_encoder_write_line(ctx, pic.data() + 8), 1);
    const Bytes complete = sink.bytes;
    // A line beyond the declared height is refused and must not add a byte to the finished data.
    EXPECT_EQ(jpc_encoder_write_line(ctx, pic.data()), -9998);
    EXPECT_EQ(sink.bytes, complete);
    const std::vector<int> m = markers(complete);
    EXPECT_EQ(std::count(m.begin(), m.end(), 0xE2), 10);
    EXPECT_EQ(jpc_encoder_finish(ctx), 1);
    EXPECT_EQ(jpc_encoder_finish(nullptr), 1);

    // A write failure in the headers gives -11.
    Sink failing;
    // The Huffman segment of a colour image alone is longer than 100 bytes, so the failure falls
    // inside the headers and shows up in the start call, before any line.
    failing.fail_after = 100;
    const JpcIoOps fio = failing.ops();
    JpcContext* f = jpc_encoder_new(&fio, nullptr, &failing, nullptr);
    ASSERT_EQ(jpc_encoder_setup(f, 8, 2, 3, 8, 0x111111, 50), 1);
    EXPECT_EQ(jpc_encoder_start(f, nullptr, nullptr), -11);
    jpc_encoder_finish(f);
}

TEST(JpcEncoder, HeightZeroIsHeldAs65535UntilTheFinish)
{
    // The last field declares a height of 0 while three lines are written; after the finish the
    // frame header must hold 3.
    const EncodeResult r = encode({8, 3, 1, 0x111111, 50, 1, 3, 0}, picture(8, 3, 1));
    EXPECT_EQ(r.finish, 1);
    const Bytes sof = segment(r.bytes, 0xC0);
    EXPECT_EQ(sof[1] << 8 | sof[2], 3);
}
