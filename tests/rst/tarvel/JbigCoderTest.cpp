// The JBIG arithmetic coder alone: the standard's test sequence for the coder, and random decisions in
// random contexts coded byte for byte as libjbig's coder (jbig_ar.h) codes them, then decoded back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include <jbig_ar.h>
}

#include "tarvel/JbigCodec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void collect(JbigContext*, int byte, void* argument)
{
    static_cast<Bytes*>(argument)->push_back(std::uint8_t(byte));
}

struct Source {
    const Bytes* bytes;
    std::size_t at = 0;
};

int next_byte(JbigContext* c, void* argument)
{
    auto* s = static_cast<Source*>(argument);
    if (s->at >= s->bytes->size()) {
        jbig_set_error(c, JBIG_ERR_IO);
        return 0;
    }
    return (*s->bytes)[s->at++];
}

std::unique_ptr<JbigContext> context()
{
    auto c = std::make_unique<JbigContext>();
    std::memset(c.get(), 0, sizeof(JbigContext));
    return c;
}

// Our coder's stripe for the decisions (SDNORM included).
Bytes encode(const std::vector<std::uint16_t>& cx, const Bytes& pix)
{
    auto c = context();
    Bytes out;
    jbig_enc_init(c.get(), 0, 1, 4, sizeof(JbigContext));
    jbig_enc_set_size(c.get(), 8, 1);
    jbig_enc_set_output(c.get(), collect, &out);
    EXPECT_EQ(jbig_enc_write_header(c.get()), 0);
    out.clear(); // the header is not part of the stripe
    EXPECT_EQ(jbig_enc_start(c.get()), 0);
    EXPECT_EQ(jbig_enc_decisions(c.get(), cx.data(), pix.data(), pix.size()), 0);
    return out;
}

Bytes decode(const std::vector<std::uint16_t>& cx, const Bytes& stripe)
{
    Bytes bih(20, 0);
    bih[2] = 1, bih[7] = 8, bih[11] = 1, bih[15] = 1; // P 1, Xd 8, Yd 1, L0 1
    Bytes stream = bih;
    stream.insert(stream.end(), stripe.begin(), stripe.end());
    Source source{&stream};
    auto c = context();
    jbig_dec_init(c.get(), 0, 1, 4, sizeof(JbigContext));
    jbig_dec_set_input(c.get(), next_byte, &source);
    EXPECT_EQ(jbig_dec_read_header(c.get()), 0);
    EXPECT_EQ(jbig_dec_start(c.get()), 0);
    Bytes pix(cx.size());
    EXPECT_EQ(jbig_dec_decisions(c.get(), cx.data(), pix.data(), pix.size()), 0);
    return pix;
}

void libjbig_out(int byte, void* argument)
{
    static_cast<Bytes*>(argument)->push_back(std::uint8_t(byte));
}

// libjbig's coder on the same decisions, closed by SDNORM as a stripe is.
Bytes encode_libjbig(const std::vector<std::uint16_t>& cx, const Bytes& pix)
{
    Bytes out;
    auto s = std::make_unique<jbg_arenc_state>();
    s->byte_out = libjbig_out;
    s->file = &out;
    arith_encode_init(s.get(), 0);
    for (std::size_t i = 0; i < pix.size(); ++i)
        arith_encode(s.get(), cx[i], pix[i]);
    arith_encode_flush(s.get());
    out.push_back(0xFF);
    out.push_back(0x02);
    return out;
}

} // namespace

// The standard's 256-decision test sequence for the coder, all in one context, and the bytes it codes to.
TEST(JbigCoder, StandardTestSequence)
{
    const Bytes sequence = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                            0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                            0x9E, 0xF6, 0x74, 0xEA, 0xAB, 0xF7, 0x69, 0x7E, 0xE7, 0x4C};
    const Bytes expected = {0x65, 0x5B, 0x51, 0x44, 0xF7, 0x96, 0x9D, 0x51, 0x78, 0x55, 0xBF,
                            0xFF, 0x00, 0xFC, 0x51, 0x84, 0xC7, 0xCE, 0xF9, 0x39, 0x00, 0x28,
                            0x7D, 0x46, 0x70, 0x8E, 0xCB, 0xC0, 0xF6, 0xFF, 0x02};
    Bytes pix;
    for (std::uint8_t b : sequence)
        for (int k = 7; k >= 0; --k)
            pix.push_back(std::uint8_t((b >> k) & 1));
    const std::vector<std::uint16_t> cx(pix.size(), 0);
    EXPECT_EQ(encode(cx, pix), expected);
    EXPECT_EQ(decode(cx, expected), pix);
}

// Runs of skewed decisions in a few hundred contexts walk every state of the probability table, with
// carries and stacked 0xFF bytes; both coders give the same bytes.
TEST(JbigCoder, SameBytesAsLibjbig)
{
    std::mt19937 rng(2026);
    for (int run = 0; run < 40; ++run) {
        const std::size_t n = 1 + rng() % 20000;
        const unsigned contexts = 1 + rng() % 1024;
        const unsigned skew = rng() % 64; // 0: even odds; larger: long runs of the likely value
        std::vector<std::uint16_t> cx(n);
        Bytes pix(n);
        for (std::size_t i = 0; i < n; ++i) {
            cx[i] = std::uint16_t(rng() % contexts);
            const bool likely = skew == 0 ? rng() % 2 : rng() % (skew + 1) != 0;
            pix[i] = std::uint8_t((cx[i] & 1) ? likely : !likely);
        }
        const Bytes ours = encode(cx, pix);
        ASSERT_EQ(ours, encode_libjbig(cx, pix)) << "run " << run;
        ASSERT_EQ(decode(cx, ours), pix) << "run " << run;
    }
}

// At a stripe's end libjbig's coder writes the byte it holds back even when that is 0x00 and nothing but
// zeros would follow it; ours leaves every 0x00 that would end a stripe's coded data out, as the decoder
// supplies zeros past the marker. Three 1s, ten 0s and 198 1s in one context end with 0x00 held and C's last
// bytes 0x00: the codes are the same but for that byte, and ours decodes.
TEST(JbigCoder, StripeEndLeavesOutTheZeroByteLibjbigWrites)
{
    Bytes pix(3, 1);
    pix.insert(pix.end(), 10, 0);
    pix.insert(pix.end(), 198, 1);
    const std::vector<std::uint16_t> cx(pix.size(), 0);
    Bytes theirs = encode_libjbig(cx, pix);
    ASSERT_GE(theirs.size(), 4u);
    ASSERT_EQ(theirs[theirs.size() - 3], 0x00);
    ASSERT_NE(theirs[theirs.size() - 4], 0x00);
    theirs.erase(theirs.end() - 3);
    const Bytes ours = encode(cx, pix);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(decode(cx, ours), pix);
}

// Whatever memory a context is set up in, a page codes to the same bytes and decodes back: nothing the coder
// reads is left from before jbig_enc_init or jbig_dec_init (a stray NEWLEN at the end, say).
TEST(JbigCoder, ContextSetUpInUsedMemory)
{
    constexpr std::uint32_t kWidth = 40, kHeight = 6, kRow = kWidth / 8;
    Bytes page(kRow * kHeight);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = std::uint8_t(i * 37 + (i >> 3));
    auto encode_page = [&](int fill) {
        auto c = std::make_unique<JbigContext>();
        std::memset(c.get(), fill, sizeof(JbigContext));
        Bytes out;
        EXPECT_EQ(jbig_enc_init(c.get(), 0, 1, 4, sizeof(JbigContext)), 0);
        jbig_enc_set_size(c.get(), kWidth, kHeight);
        jbig_enc_set_options(c.get(), JBIG_OPT_TPBON);
        jbig_enc_set_output(c.get(), collect, &out);
        EXPECT_EQ(jbig_enc_write_header(c.get()), 0);
        EXPECT_EQ(jbig_enc_start(c.get()), 0);
        for (std::uint32_t y = 0; y < kHeight; ++y)
            EXPECT_EQ(jbig_enc_line(c.get(), page.data() + y * kRow), 0);
        EXPECT_EQ(jbig_enc_finish(c.get()), 0);
        return out;
    };
    const Bytes code = encode_page(0);
    EXPECT_EQ(encode_page(0xFF), code);

    Source source{&code};
    auto c = std::make_unique<JbigContext>();
    std::memset(c.get(), 0xFF, sizeof(JbigContext));
    ASSERT_EQ(jbig_dec_init(c.get(), 0, 1, 4, sizeof(JbigContext)), 0);
    jbig_dec_set_input(c.get(), next_byte, &source);
    ASSERT_EQ(jbig_dec_read_header(c.get()), 0);
    ASSERT_EQ(jbig_dec_start(c.get()), 0);
    Bytes decoded(page.size());
    for (std::uint32_t y = 0; y < kHeight; ++y)
        ASSERT_EQ(jbig_dec_line(c.get(), decoded.data() + y * kRow), 0) << "line " << y;
    EXPECT_EQ(jbig_dec_finish(c.get()), 0);
    EXPECT_EQ(decoded, page);
}

namespace {

struct BlockSink {
    Bytes bytes;
    std::size_t fail_after = SIZE_MAX; // accepts blocks while it holds fewer bytes than this
    int blocks = 0;
};

int take_block(JbigContext*, void* argument, const std::uint8_t* bytes, int n)
{
    auto* sink = static_cast<BlockSink*>(argument);
    if (sink->bytes.size() >= sink->fail_after)
        return 0;
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + n);
    ++sink->blocks;
    return n;
}

} // namespace

// The block sink gets the bytes the byte sink gets, all of a call's bytes before the call returns, and a
// refused block ends the coding with error 4 from the call that wrote it, the blocks before it kept.
TEST(JbigCoder, BlockSinkGetsTheSameBytes)
{
    constexpr std::uint32_t kWidth = 800, kHeight = 120, kRow = kWidth / 8;
    std::mt19937 rng(45);
    Bytes page(kRow * kHeight);
    for (auto& b : page)
        b = std::uint8_t(rng()); // noise: about a byte of code for every byte of page, several blocks
    auto encode_page = [&](BlockSink* sink, std::vector<std::size_t>* after_line, std::int32_t* failed) {
        auto c = context();
        Bytes out;
        jbig_enc_init(c.get(), 0, 1, 4, sizeof(JbigContext));
        jbig_enc_set_size(c.get(), kWidth, kHeight);
        jbig_enc_set_l0(c.get(), 16);
        jbig_enc_set_output(c.get(), collect, sink ? static_cast<void*>(sink) : &out);
        if (sink) {
            EXPECT_EQ(jbig_enc_set_block_output(c.get(), take_block), 0);
        }
        jbig_enc_write_header(c.get());
        jbig_enc_start(c.get());
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            const std::int32_t r = jbig_enc_line(c.get(), page.data() + y * kRow);
            if (r) {
                *failed = r;
                return out;
            }
            if (after_line)
                after_line->push_back(sink->bytes.size());
        }
        EXPECT_EQ(jbig_enc_finish(c.get()), 0);
        return out;
    };
    const Bytes by_byte = encode_page(nullptr, nullptr, nullptr);
    ASSERT_GT(by_byte.size(), std::size_t(3 * kJbigOutputBlock));

    BlockSink sink;
    std::vector<std::size_t> after_line;
    encode_page(&sink, &after_line, nullptr);
    EXPECT_EQ(sink.bytes, by_byte);
    EXPECT_GT(sink.blocks, 3);
    // Each stripe's SDNORM is out by the time the stripe's last line has been coded.
    for (std::uint32_t y = 15; y < kHeight; y += 16) {
        const Bytes sent(by_byte.begin(), by_byte.begin() + std::ptrdiff_t(after_line[y]));
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2], 0xFF) << "line " << y;
        EXPECT_EQ(sent.back(), 0x02) << "line " << y;
    }

    BlockSink refusing;
    refusing.fail_after = kJbigOutputBlock;
    std::int32_t failed = 0;
    encode_page(&refusing, nullptr, &failed);
    EXPECT_EQ(failed, JBIG_ERR_IO);
    ASSERT_GE(refusing.bytes.size(), std::size_t(kJbigOutputBlock));
    ASSERT_LT(refusing.bytes.size(), by_byte.size());
    EXPECT_EQ(refusing.bytes, Bytes(by_byte.begin(), by_byte.begin() + std::ptrdiff_t(refusing.bytes.size())));
}
