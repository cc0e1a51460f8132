// CCITT encoders, push writers and the MMR encoding stage.
#include <gtest/gtest.h>

#include "ccitt_support.h"
#include "codec/RstEncodeMMR.h"

#include <cstring>
#include <thread>

using namespace ccitt_test;

namespace {

// Bytes of a bit string ("0101 11"), spaces ignored, the last byte filled with zeros.
Bytes bits(const std::string& s)
{
    Bytes out;
    int n = 0;
    for (char c : s) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= static_cast<unsigned char>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string EOL = "000000000001";

} // namespace

TEST(CcittEncode, KnownBitStrings)
{
    struct Case {
        const char* name;
        Page page;
        int coding;
        RstMHOption mh;
        RstMROption mr;
        std::string expected;
    };
    Page white8(8, 1), white8x2(8, 2), white2561(2561, 1), white2624(2624, 1), white8x8(8, 8);
    const RstMHOption mh_default(1, 0, 1, 0, 0), mh_align(1, 0, 1, 0, 1), tiff2(0, 0, 0, 0, 1);
    const RstMROption mr_k4(1, 0, 0, 0, 4);
    const Case cases[] = {
        {"mh white 8", white8, RST_ENCODE_MH, mh_default, mr_k4, EOL + "10011" + repeat(EOL, 6)},
        {"mh aligned EOL", white8, RST_ENCODE_MH, mh_align, mr_k4, "0000" + EOL + "10011" + repeat(EOL, 6)},
        {"compression 2 lines start on bytes", white8x2, RST_ENCODE_MH, tiff2, mr_k4, "10011000 10011"},
        {"run 2561", white2561, RST_ENCODE_MH, mh_default, mr_k4, EOL + "000000011111" + "000111" + repeat(EOL, 6)},
        {"run 2624", white2624, RST_ENCODE_MH, mh_default, mr_k4,
         EOL + "000000011111" + "11011" + "00110101" + repeat(EOL, 6)},
        {"mr k4 tags", white8x8, RST_ENCODE_MR, mh_default, mr_k4,
         EOL + "1" + "10011" + repeat(EOL + "0" + "1", 3) + EOL + "1" + "10011" + repeat(EOL + "0" + "1", 3) +
             repeat(EOL + "1", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes got = c.coding == RST_ENCODE_MH ? encode_mh(c.page, &c.mh) : encode_mr(c.page, &c.mr);
        EXPECT_EQ(got, bits(c.expected));
    }
    // MR with k = 1 codes every line one-dimensionally.
    const RstMROption k1(1, 0, 0, 0, 1);
    EXPECT_EQ(encode_mr(white8x2, &k1), bits(repeat(EOL + "1" + "10011", 2) + repeat(EOL + "1", 6)));
}

TEST(CcittEncode, MmrOfWhiteAndRepeatedLines)
{
    // Every white line is V0: eight lines give 0xFF, then EOFB.
    EXPECT_EQ(encode_mmr(Page(8, 8)), (Bytes{0xFF, 0x00, 0x10, 0x01}));
    // A line equal to the line above codes as vertical V0 modes only.
    Page p = text_page(200, 2);
    for (int i = 0; i < p.row(); ++i)
        p.line(1)[i] = p.line(0)[i];
    const RstMMROption no_eofb(0, 0, 0);
    Page first(200, 1);
    std::copy(p.line(0), p.line(0) + p.row(), first.line(0));
    const Bytes one = encode_mmr(first, &no_eofb);
    const Bytes two = encode_mmr(p, &no_eofb);
    int changes = 0;
    for (int x = 0; x < 200; ++x)
        changes += ((p.line(0)[x >> 3] >> (7 - (x & 7))) & 1) != (x > 0 && ((p.line(0)[(x - 1) >> 3] >> (7 - ((x - 1) & 7))) & 1));
    // The second line adds one bit per changing element and one for the end of the line.
    EXPECT_LE(two.size() * 8, one.size() * 8 + static_cast<std::size_t>(changes) + 1 + 8);
    EXPECT_EQ(first_difference(decode(two, RST_ENCODE_MMR, 200, 2, &no_eofb), p), -1);
}

TEST(CcittEncode, NarrowLinesKeepTheirEndMarker)
{
    // The coded-line buffer holds the carried bits, fill, EOL, the line and RTC even for one pixel: the
    // decoder finds the whole end marker right after the last line.
    for (int width : {1, 2, 7, 9, 16}) {
        for (int height : {1, 3}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            Page p = noise_page(width, height, static_cast<unsigned>(width));
            const RstMHOption mh_fill(1, 0, 1, 0, 1);
            const RstMROption mr_fill(1, 0, 0, 1, 2);
            codec_test::StatusRecorder status;
            int n = 0;
            Page got = decode(encode_mh(p, &mh_fill), RST_ENCODE_MH, width, height + 2, &mh_fill, false, &n);
            EXPECT_EQ(n, height + 2);
            got = decode(encode_mr(p, &mr_fill), RST_ENCODE_MR, width, height + 2, &mr_fill);
            got = decode(encode_mmr(p), RST_ENCODE_MMR, width, height + 2, static_cast<RstMMROption*>(nullptr));
            Page top(width, height);
            std::copy(got.bits.begin(), got.bits.begin() + static_cast<std::ptrdiff_t>(top.bits.size()), top.bits.begin());
            EXPECT_EQ(top, p);
            EXPECT_EQ(status.count(RST_CCITT_LINE_END_MARKER, "RstDecodeMH::read() - unexpected RTC or EOB around 1th pixel in " +
                                                                 std::to_string(height + 1) + "th line."), 1);
            EXPECT_EQ(status.count(RST_CCITT_LINE_END_MARKER, "RstDecodeMR::read() - unexpected RTC or EOB around 1th pixel in " +
                                                                 std::to_string(height + 1) + "th line."), 1);
            EXPECT_EQ(status.count(RST_CCITT_LINE_END_MARKER, "RstDecodeMMR::read() - unexpected RTC or EOB around 1th pixel in " +
                                                                 std::to_string(height + 1) + "th line."), 1);
            EXPECT_EQ(status.messages.size(), 3u);
        }
    }
}

TEST(CcittEncode, PushWriterCreateChecksAndLineCount)
{
    codec_test::StatusRecorder status;
    codec_test::MemoryOutput out;
    const RstHeader good = bilevel_header(16, 2);
    RstHeader grey = good;
    grey.color_type = rst_color_type_gray();
    RstHeader coded = bilevel_header(16, 2, RST_ENCODE_RLE);
    const RstMHOption reserved(1, 0, 1, 1, 0);
    const RstMMROption uncompressed(1, 1, 0);
    EXPECT_EQ(RstPushWriteMH::create(nullptr, good, nullptr, false), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstPushWriteMH::create()"));
    EXPECT_EQ(RstPushWriteMR::create(&out, grey, nullptr, false), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstPushWriteMR::create()"));
    EXPECT_EQ(RstPushWriteMMR::create(&out, coded, nullptr, false), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstPushWriteMMR::create()"));
    EXPECT_EQ(RstPushWriteMH::create(&out, good, &reserved, false), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_OPTION, "RstPushWriteMH::create()"));
    EXPECT_EQ(RstPushWriteMMR::create(&out, good, &uncompressed, false), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_OPTION, "RstPushWriteMMR::create()"));

    RstPushWrite* w = RstPushWriteMMR::create(&out, good, nullptr, false);
    ASSERT_NE(w, nullptr);
    RstHeader h;
    w->header(h);
    EXPECT_EQ(h.encode_type, RST_ENCODE_MMR);
    const unsigned char line[2] = {0xF0, 0x0F};
    EXPECT_EQ(w->write(line), 2);
    EXPECT_EQ(w->write(line), 2);
    const std::size_t written = out.bytes.size();
    EXPECT_EQ(w->write(line), 0); // beyond the height
    EXPECT_EQ(out.bytes.size(), written);
    w->end();
    EXPECT_EQ(out.bytes.size(), written);
}

TEST(CcittEncode, EndBeforeTheHeightWritesTheEndMarker)
{
    const Page p = text_page(300, 40);
    for (int coding : {RST_ENCODE_MH, RST_ENCODE_MR, RST_ENCODE_MMR}) {
        SCOPED_TRACE(coding);
        Bytes code;
        if (coding == RST_ENCODE_MH)
            code = encode<RstPushWriteMH, RstMHOption>(p, nullptr, 25);
        else if (coding == RST_ENCODE_MR)
            code = encode<RstPushWriteMR, RstMROption>(p, nullptr, 25);
        else
            code = encode<RstPushWriteMMR, RstMMROption>(p, nullptr, 25);
        codec_test::StatusRecorder status;
        Page got = coding == RST_ENCODE_MH ? decode<RstMHOption>(code, coding, 300, 40, nullptr)
                 : coding == RST_ENCODE_MR ? decode<RstMROption>(code, coding, 300, 40, nullptr)
                                           : decode<RstMMROption>(code, coding, 300, 40, nullptr);
        EXPECT_EQ(first_difference(got, p), 25);
        ASSERT_EQ(status.messages.size(), 1u);
        EXPECT_EQ(status.messages[0].code, RST_CCITT_LINE_END_MARKER);
        EXPECT_NE(status.messages[0].message.find("unexpected RTC or EOB around 1th pixel in 26th line."), std::string::npos);
    }
}

TEST(CcittEncode, ShortWriteIsReported)
{
    codec_test::StatusRecorder status;
    codec_test::MemoryOutput out;
    out.accept = 0;
    RstPushWrite* w = RstPushWriteMH::create(&out, bilevel_header(16, 1), nullptr, false);
    ASSERT_NE(w, nullptr);
    const unsigned char line[2] = {0xF0, 0x0F};
    EXPECT_EQ(w->write(line), 0);
    EXPECT_TRUE(status.has(RST_IO, "RstPushWriteMH::write()"));
    w->end();
}

namespace {

// The MMR stage over packed lines; reads until 0 and returns each read's bytes.
std::vector<Bytes> pull_mmr(const Page& p, int lines_given, int height, int skip_after_reads = -1, unsigned skip = 0)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < lines_given; ++y)
        rows.emplace_back(p.line(y), p.line(y) + p.row());
    auto* src = new codec_test::BlockRead(bilevel_header(p.width, height), rows, p.row());
    RstRead* mmr = RstEncodeMMR::create(src, nullptr);
    std::vector<Bytes> out;
    if (!mmr)
        return out;
    RstHeader h;
    mmr->header(h);
    EXPECT_EQ(h.encode_type, RST_ENCODE_MMR);
    Bytes buf(static_cast<std::size_t>(mmr->row_bytes()));
    for (int i = 0; i < 10000; ++i) {
        if (static_cast<int>(out.size()) == skip_after_reads) {
            EXPECT_EQ(mmr->skip(skip), static_cast<int>(skip));
        }
        const int n = mmr->read(buf.data());
        if (n == 0)
            break;
        out.emplace_back(buf.begin(), buf.begin() + n);
    }
    mmr->end();
    return out;
}

Bytes joined(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& b : parts)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

} // namespace

TEST(CcittEncode, MmrStageDeliversWholeCode)
{
    // One byte for every eight white lines, then the last byte with EOFB.
    const std::vector<Bytes> white = pull_mmr(Page(8, 16), 16, 16);
    ASSERT_EQ(white.size(), 2u);
    EXPECT_EQ(white[0], Bytes{0xFF});
    EXPECT_EQ(white[1], (Bytes{0xFF, 0x00, 0x10, 0x01}));

    // The same code as the push writer.
    const Page text = text_page(500, 70);
    EXPECT_EQ(joined(pull_mmr(text, 70, 70)), encode_mmr(text));

    // Skipping the last lines still delivers EOFB and the pending bits.
    const std::vector<Bytes> skipped = pull_mmr(Page(8, 16), 16, 16, 1, 8);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[1], (Bytes{0x00, 0x10, 0x01}));
}

TEST(CcittEncode, MmrStageUpstreamEndingEarly)
{
    codec_test::StatusRecorder status;
    const Page text = text_page(300, 40);
    const Bytes code = joined(pull_mmr(text, 30, 40));
    EXPECT_EQ(status.messages.size(), 1u);
    EXPECT_EQ(status.count(RST_WARN_DATA_ENDED, "RstEncodeMMR::read() - the upstream ended before the last line."), 1);
    // The code holds the height's lines: the given ones, then white ones, then EOFB.
    Page expected = text;
    std::fill(expected.bits.begin() + 30 * expected.row(), expected.bits.end(), 0);
    codec_test::StatusRecorder quiet;
    int n = 0;
    EXPECT_EQ(decode<RstMMROption>(code, RST_ENCODE_MMR, 300, 40, nullptr, false, &n), expected);
    EXPECT_EQ(n, 40);
    EXPECT_TRUE(quiet.messages.empty());
    // reset starts again against an empty reference line.
    auto* src = new codec_test::BlockRead(bilevel_header(8, 1), {Bytes{0xFF}}, 1);
    RstRead* mmr = RstEncodeMMR::create(src, nullptr);
    ASSERT_NE(mmr, nullptr);
    Bytes buf(static_cast<std::size_t>(mmr->row_bytes()));
    const int n1 = mmr->read(buf.data());
    const Bytes first(buf.begin(), buf.begin() + n1);
    mmr->reset();
    const int n2 = mmr->read(buf.data());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n2), first);
    mmr->end();
}

TEST(CcittEncode, CodersRunSideBySideInThreads)
{
    const Page page = text_page(400, 30);
    const Bytes expected = encode_mmr(page);
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            bool good = true;
            for (int i = 0; i < 20; ++i) {
                const Bytes code = encode_mmr(page);
                good = good && code == expected &&
                       decode<RstMMROption>(code, RST_ENCODE_MMR, 400, 30, nullptr) == page &&
                       decode<RstMHOption>(encode_mh(page), RST_ENCODE_MH, 400, 30, nullptr) == page;
            }
            ok[static_cast<std::size_t>(t)] = good;
        });
    for (auto& th : threads)
        th.join();
    for (int v : ok)
        EXPECT_EQ(v, 1);
}

TEST(CcittEncode, BitWriterReportsAFullBuffer)
{
    unsigned char area[3] = {0, 0, 0};
    RstEncodeBuffer window(area, 2);
    // Two pending bits 11 carried in, then 13 bits: 2 bytes fit, the 15th bit does not.
    RstBitsPuttableEncodeBuffer bits(window, 0xC0, 2);
    EXPECT_TRUE(bits.put(0x1FFF, 13));
    EXPECT_TRUE(bits.flush_bytes());
    EXPECT_EQ(bits.length(), 1);
    EXPECT_EQ(bits.pending_count(), 7);
    EXPECT_TRUE(bits.put(0x3, 2));
    EXPECT_FALSE(bits.flush_all());
    EXPECT_FALSE(bits.ok());
    EXPECT_EQ(bits.length(), 2);
    EXPECT_EQ(area[0], 0xFF);
    EXPECT_EQ(area[1], 0xFF);
    EXPECT_EQ(area[2], 0); // nothing past the capacity
}

TEST(CcittEncode, BitReversedOutput)
{
    const Page page = text_page(300, 20);
    const Bytes plain = encode_mmr(page);
    codec_test::MemoryOutput out;
    RstPushWrite* w = RstPushWriteMMR::create(&out, bilevel_header(300, 20), nullptr, true);
    ASSERT_NE(w, nullptr);
    for (int y = 0; y < 20; ++y)
        ASSERT_EQ(w->write(page.line(y)), page.row());
    w->end();
    ASSERT_EQ(out.bytes.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(out.bytes[i], rst_bit_reverse(plain[i]));
    // And back through the bit-reversing code path of the decoder.
    EXPECT_EQ(decode<RstMMROption>(out.bytes, RST_ENCODE_MMR, 300, 20, nullptr, true), page);
}

TEST(CcittEncode, MmrStageTakesUnusualRunLines)
{
    // Touching, overlapping and out-of-line runs, and a line without its end mark: coded as meant.
    auto rle = [](std::vector<std::int32_t> v) {
        Bytes b(v.size() * 4);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    const std::vector<Bytes> lines = {
        rle({2, 4, 5, 7, -1, -1}),          // touching: 2..7
        rle({0, 9, 3, 5, 12, 40, -1, -1}),  // overlapping, and beyond the width of 20
        rle({6, 6}),                        // no end mark
    };
    auto* src = new codec_test::BlockRead(bilevel_header(20, 3, RST_ENCODE_RLE), lines, 256);
    RstRead* mmr = RstEncodeMMR::create(src, nullptr);
    ASSERT_NE(mmr, nullptr);
    Bytes code, buf(static_cast<std::size_t>(mmr->row_bytes()));
    for (int n; (n = mmr->read(buf.data())) > 0;)
        code.insert(code.end(), buf.begin(), buf.begin() + n);
    mmr->end();
    Page expected(20, 3);
    expected.fill(2, 8, 0);
    expected.fill(0, 10, 1);
    expected.fill(12, 20, 1);
    expected.set(6, 2);
    EXPECT_EQ(decode<RstMMROption>(code, RST_ENCODE_MMR, 20, 3, nullptr), expected);
}

TEST(CcittEncode, RandomSmallPagesRoundTrip)
{
    std::mt19937 rng(99);
    const RstMHOption mh_fill(1, 0, 1, 0, 1), tiff2(0, 0, 0, 0, 1);
    const RstMROption k3(1, 0, 0, 1, 3);
    for (int i = 0; i < 200; ++i) {
        const int w = 1 + static_cast<int>(rng() % 90), h = 1 + static_cast<int>(rng() % 9);
        Page p = noise_page(w, h, static_cast<unsigned>(rng()));
        // Thin the noise now and then, so that long runs and vertical modes come up too.
        if (i % 3 == 0)
            for (auto& b : p.bits)
                b &= static_cast<unsigned char>(rng());
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        codec_test::StatusRecorder status;
        EXPECT_EQ(decode(encode_mh(p, &mh_fill), RST_ENCODE_MH, w, h, &mh_fill), p);
        EXPECT_EQ(decode(encode_mh(p, &tiff2), RST_ENCODE_MH, w, h, &tiff2), p);
        EXPECT_EQ(decode(encode_mr(p, &k3), RST_ENCODE_MR, w, h, &k3), p);
        EXPECT_EQ(decode<RstMMROption>(encode_mmr(p), RST_ENCODE_MMR, w, h, nullptr, false, nullptr, 1), p);
        EXPECT_TRUE(status.messages.empty());
    }
    // Empty images code as their end markers alone.
    EXPECT_EQ(encode_mmr(Page(16, 0)), (Bytes{0x00, 0x10, 0x01}));
    EXPECT_EQ(encode_mh(Page(16, 0)).size(), 9u);
}

// A coding writer whose last output fails (a page ending on a full disk) reports -11 with its end message
// and is deleted all the same, also when the report throws (AddressSanitizer sees any leak).
TEST(CcittEncode, EndOnAFullStorageReportsAndFreesTheWriter)
{
    using Make = RstPushWrite* (*)(OutputStorage*, const RstHeader&);
    struct Case {
        const char* message;
        Make make;
    } cases[] = {
        {"RstPushWriteMH::end()",
         [](OutputStorage* o, const RstHeader& h) { return RstPushWriteMH::create(o, h, nullptr, false); }},
        {"RstPushWriteMR::end()",
         [](OutputStorage* o, const RstHeader& h) { return RstPushWriteMR::create(o, h, nullptr, false); }},
        {"RstPushWriteMMR::end()",
         [](OutputStorage* o, const RstHeader& h) { return RstPushWriteMMR::create(o, h, nullptr, false); }},
    };
    const unsigned char line[2] = {0xF0, 0x0F};
    for (const Case& c : cases) {
        for (bool throwing : {false, true}) {
            SCOPED_TRACE(std::string(c.message) + (throwing ? " throwing" : ""));
            codec_test::MemoryOutput out;
            RstPushWrite* w = c.make(&out, bilevel_header(16, 4));
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->write(line), 2);
            out.accept = 0; // the storage is full from here on
            if (throwing) {
                EXPECT_THROW(w->end(), RstStatus);
                EXPECT_EQ(rst_last_code(), RST_IO);
                RstStatusHolder::instance()->exchange_code(RST_OK);
            } else {
                codec_test::StatusRecorder status;
                w->end();
                EXPECT_TRUE(status.has(RST_IO, c.message));
                EXPECT_EQ(status.messages.size(), 1u);
            }
        }
    }
}
