// CCITT decoders on damaged, truncated and unusual data.
#include <gtest/gtest.h>

#include "ccitt_support.h"

using namespace ccitt_test;

namespace {

Bytes g3_of(const TempDir& dir, const Page& page, const std::string& scheme)
{
    const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
    if (!write_tiff(in, page) ||
        run("tiffcp -c " + scheme + " -r " + std::to_string(page.height) + " " + in + " " + out) != 0)
        return {};
    return read_raw_strip(out);
}

Page decode_any(const Bytes& code, int coding, int w, int h, int* delivered = nullptr)
{
    if (coding == RST_ENCODE_MH)
        return decode<RstMHOption>(code, coding, w, h, nullptr, false, delivered);
    if (coding == RST_ENCODE_MR)
        return decode<RstMROption>(code, coding, w, h, nullptr, false, delivered);
    return decode<RstMMROption>(code, coding, w, h, nullptr, false, delivered);
}

int count_containing(const codec_test::StatusRecorder& s, int code, const std::string& text)
{
    int n = 0;
    for (const auto& r : s.messages)
        n += r.code == code && r.message.find(text) != std::string::npos;
    return n;
}

} // namespace

TEST(CcittDecode, CorruptByteResynchronisesLikeLibtiff)
{
    TempDir dir;
    const Page page = text_page(1728, 200);
    struct Case {
        const char* scheme;
        int coding;
        std::uint32_t t4;
    };
    for (const Case& c : {Case{"g3", RST_ENCODE_MH, 0}, Case{"g3:2d", RST_ENCODE_MR, GROUP3OPT_2DENCODING}}) {
        SCOPED_TRACE(c.scheme);
        const Bytes clean = g3_of(dir, page, c.scheme);
        ASSERT_FALSE(clean.empty());
        for (std::size_t at : {clean.size() / 3, clean.size() / 2, clean.size() * 2 / 3}) {
            SCOPED_TRACE(at);
            Bytes bad = clean;
            bad[at] ^= 0x5A;
            const std::string path = dir.file("bad.tif");
            ASSERT_TRUE(write_tiff(path, page, COMPRESSION_CCITTFAX3, &bad, c.t4));
            const Page theirs = read_pixels(path);
            codec_test::StatusRecorder status;
            int n = 0;
            const Page ours = decode_any(bad, c.coding, page.width, page.height, &n);
            EXPECT_EQ(n, page.height);
            // The damaged line is named in a warning, and the lines after it are libtiff's.
            const int damaged = first_difference(ours, page);
            ASSERT_GE(damaged, 0);
            const std::string line = "in " + std::to_string(damaged + 1) + "th line.";
            EXPECT_GE(count_containing(status, RST_WARN_RESYNC, line) + count_containing(status, 201, line), 1)
                << (status.messages.empty() ? "" : status.messages.front().message);
            int last_bad = -1;
            for (int y = 0; y < page.height; ++y)
                if (!std::equal(ours.line(y), ours.line(y) + ours.row(), theirs.line(y)))
                    last_bad = y;
            EXPECT_LE(last_bad, damaged + 1);
            for (const auto& r : status.messages)
                EXPECT_GT(r.code, 1) << r.message;
        }
    }
}

TEST(CcittDecode, TruncatedStreamsGiveTheFullHeight)
{
    const Page page = text_page(600, 90);
    const RstMROption k4(1, 0, 0, 0, 4);
    struct Case {
        int coding;
        Bytes code;
        const char* prefix;
    };
    const Case cases[] = {
        {RST_ENCODE_MH, encode_mh(page), "RstDecodeMH::read() - unexpected EOF "},
        {RST_ENCODE_MR, encode_mr(page, &k4), "RstDecodeMR::read() - unexpected EOF "},
        {RST_ENCODE_MMR, encode_mmr(page), "RstDecodeMMR::read() - unexpected EOF "},
    };
    for (const Case& c : cases) {
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, c.code.size() / 2, c.code.size() - 12}) {
            SCOPED_TRACE(std::to_string(c.coding) + " cut at " + std::to_string(cut));
            const Bytes part(c.code.begin(), c.code.begin() + static_cast<std::ptrdiff_t>(cut));
            int n = 0;
            {
                // Under the default observer: warnings only, nothing thrown.
                EXPECT_NO_THROW(decode_any(part, c.coding, page.width, page.height, &n));
                EXPECT_EQ(n, page.height);
            }
            codec_test::StatusRecorder status;
            const Page got = decode_any(part, c.coding, page.width, page.height, &n);
            EXPECT_EQ(n, page.height);
            EXPECT_GE(count_containing(status, RST_WARN_RESYNC, c.prefix), 1);
            for (const auto& r : status.messages)
                EXPECT_GT(r.code, 1) << r.message;
            if (cut == 0) {
                EXPECT_EQ(got, Page(page.width, page.height));
            }
        }
    }
}

TEST(CcittDecode, EndInsideAMakeUpRunIsUnexpectedEof)
{
    // EOL, then the white make-up code for 64 (11011) and nothing more.
    const Bytes code = {0x00, 0x1D, 0xB0};
    codec_test::StatusRecorder status;
    int n = 0;
    const Page got = decode<RstMHOption>(code, RST_ENCODE_MH, 200, 2, nullptr, false, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(got, Page(200, 2));
    EXPECT_TRUE(status.has(RST_WARN_RESYNC, "RstDecodeMH::read() - unexpected EOF around 1th pixel in 1th line."));
}

TEST(CcittDecode, MissingFirstEolSwitchesEolsOff)
{
    const Page page = text_page(300, 40);
    const RstMHOption plain(0, 0, 0, 0, 0);
    const Bytes code = encode_mh(page, &plain);
    codec_test::StatusRecorder status;
    const Page got = decode<RstMHOption>(code, RST_ENCODE_MH, 300, 40, nullptr);
    EXPECT_EQ(got, page);
    EXPECT_EQ(status.count(RST_WARN_RESYNC, "RstDecodeCCITT1DLine::get_eol() - can't find eol, but try to search eol."), 1);
}

TEST(CcittDecode, OnePixelBlackLine)
{
    // Against the empty reference b1 is the width (1), so the line codes as VL1: a1 = 0.
    Page p(1, 1);
    p.set(0, 0);
    const Bytes code = encode_mmr(p);
    codec_test::BlockRead* src =
        new codec_test::BlockRead(bilevel_header(1, 1, RST_ENCODE_MMR), {code}, static_cast<int>(code.size()));
    RstRead* dec = RstDecodeMMR::create(src, nullptr);
    ASSERT_NE(dec, nullptr);
    RstHeader h;
    dec->header(h);
    EXPECT_EQ(h.encode_type, RST_ENCODE_RLE);
    std::vector<std::int32_t> runs(static_cast<std::size_t>(dec->row_bytes()) / 4);
    EXPECT_EQ(dec->read(reinterpret_cast<unsigned char*>(runs.data())), 16);
    EXPECT_EQ(runs[0], 0);
    EXPECT_EQ(runs[1], 0);
    EXPECT_EQ(runs[2], -1);
    EXPECT_EQ(dec->read(reinterpret_cast<unsigned char*>(runs.data())), 0);
    dec->end();
}

TEST(CcittDecode, ByteAlignedMmrLines)
{
    // Two white lines of width 8, each V0 on its own byte.
    const Bytes code = {0x80, 0x80};
    const RstMMROption aligned(1, 0, 1);
    codec_test::StatusRecorder status;
    int n = 0;
    EXPECT_EQ(decode(code, RST_ENCODE_MMR, 8, 2, &aligned, false, &n), Page(8, 2));
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(status.messages.empty());
    // Without the option the second byte's 0 bits are no code.
    const RstMMROption plain(0, 0, 0);
    decode(Bytes{0x80, 0x00, 0x00}, RST_ENCODE_MMR, 8, 2, &plain);
    EXPECT_FALSE(status.messages.empty());
}

TEST(CcittDecode, CreateChecks)
{
    codec_test::StatusRecorder status;
    EXPECT_EQ(RstDecodeMH::create(nullptr, nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstDecodeMH::create()"));
    auto* src = new codec_test::BlockRead(bilevel_header(8, 1, RST_ENCODE_MH), {});
    EXPECT_EQ(RstDecodeMMR::create(src, nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstDecodeMMR::create()"));
    EXPECT_EQ(RstDecodeMR::create(src, nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_UNSUPPORTED_INPUT, "RstDecodeMR::create()"));
    src->end();
}

TEST(CcittDecode, ResetStartsOver)
{
    const Page page = text_page(300, 20);
    const Bytes code = encode_mmr(page);
    auto* src = new codec_test::BlockRead(bilevel_header(300, 20, RST_ENCODE_MMR), codec_test::blocks_of(code, 64), 64);
    RstRead* dec = RstDecodeMMR::create(src, nullptr);
    ASSERT_NE(dec, nullptr);
    std::vector<unsigned char> a(static_cast<std::size_t>(dec->row_bytes())), b(a.size());
    std::vector<Bytes> first;
    for (int y = 0; y < 20; ++y) {
        const int n = dec->read(a.data());
        first.emplace_back(a.begin(), a.begin() + n);
    }
    dec->reset();
    for (int y = 0; y < 20; ++y) {
        const int n = dec->read(b.data());
        EXPECT_EQ(Bytes(b.begin(), b.begin() + n), first[static_cast<std::size_t>(y)]);
    }
    EXPECT_EQ(dec->read(b.data()), 0);
    dec->end();
}

TEST(CcittDecode, PackedLinesMatchTheRunLinesOnDamagedCode)
{
    // RstDecodeRLE over a decoder has the decoder paint packed lines; through a plain stage it lays the
    // decoder's runs. Both must give the same pixels and the same reports, on clean, damaged and cut code.
    const Page page = noise_page(301, 40);
    const RstMROption k2(1, 0, 0, 0, 2);
    struct Case {
        int coding;
        Bytes code;
    };
    const Case cases[] = {{RST_ENCODE_MH, encode_mh(page)},
                          {RST_ENCODE_MR, encode_mr(page, &k2)},
                          {RST_ENCODE_MMR, encode_mmr(page)}};
    auto run = [](const Case& c, const Bytes& code, bool through_runs, std::vector<std::string>& reports) {
        codec_test::StatusRecorder status;
        int n = 0;
        Page p;
        if (c.coding == RST_ENCODE_MH)
            p = decode<RstMHOption>(code, c.coding, 301, 40, nullptr, false, &n, 1024, through_runs);
        else if (c.coding == RST_ENCODE_MR)
            p = decode<RstMROption>(code, c.coding, 301, 40, nullptr, false, &n, 1024, through_runs);
        else
            p = decode<RstMMROption>(code, c.coding, 301, 40, nullptr, false, &n, 1024, through_runs);
        for (const auto& r : status.messages)
            reports.push_back(std::to_string(r.code) + " " + r.message);
        reports.push_back("lines " + std::to_string(n));
        return p;
    };
    for (const Case& c : cases) {
        std::vector<Bytes> codes = {c.code, Bytes(c.code.begin(), c.code.begin() + c.code.size() / 2)};
        for (std::size_t at : {c.code.size() / 5, c.code.size() / 2, c.code.size() * 4 / 5}) {
            Bytes bad = c.code;
            bad[at] ^= 0xA5;
            bad[at + 1] = 0;
            codes.push_back(bad);
        }
        for (std::size_t i = 0; i < codes.size(); ++i) {
            SCOPED_TRACE(std::to_string(c.coding) + " code " + std::to_string(i));
            std::vector<std::string> painted, laid;
            const Page a = run(c, codes[i], false, painted);
            const Page b = run(c, codes[i], true, laid);
            EXPECT_EQ(first_difference(a, b), -1);
            EXPECT_EQ(painted, laid);
            if (i == 0) {
                EXPECT_EQ(first_difference(a, page), -1);
            }
        }
    }
}
