// Random coded data through every decoder of this family, with line buffers of exactly row_bytes()
// (the sanitizers catch any write or read outside them): each stage delivers at most its height and
// never more than row_bytes() a line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "codec/RstByteDecode.h"
#include "codec/RstDecodeRLCToRLE.h"
#include "codec/RstDecodeRLE.h"
#include "codec/RstUnPackBits.h"
#include "rst/support/CodecTestSupport.h"

using namespace codec_test;

TEST(CodecRobustness, RandomCodesStayInsideTheLineBuffers)
{
    struct Decoder {
        const char* name;
        int encode_type;
        std::function<RstRead*(RstRead*)> create;
    };
    const Decoder decoders[] = {
        {"PackBits", RST_ENCODE_PACKBITS, RstUnPackBits::create},
        {"Sun raster", RST_ENCODE_SUN_RLE, RstByteDecode::create},
        {"Edmics RLC", RST_ENCODE_EDMICS_RLC, RstDecodeRLCToRLE::create},
        {"RLE", RST_ENCODE_RLE, RstDecodeRLE::create},
    };
    // A fixed seed gives the same images and codes in each run, so a failure can be repeated.
    std::mt19937 rng(666);
    StatusRecorder status;
    for (const Decoder& d : decoders) {
        SCOPED_TRACE(d.name);
        for (int round = 0; round < 60; ++round) {
            const int width = 1 + static_cast<int>(rng() % 90);
            const int height = 1 + static_cast<int>(rng() % 12);
            // Run lines are bilevel here; the other decoders get 1 or 8 bits with equal odds.
            const int bits = d.encode_type == RST_ENCODE_RLE || rng() % 2 ? 1 : 8;
            Bytes codes(rng() % 600);
            // One byte in five is 0x80, the escape of Sun raster and the no-op of PackBits, and
            // about a third of the rest are 0, so special codes come up far more often than in
            // plain noise.
            for (auto& b : codes)
                b = static_cast<unsigned char>(rng() % 5 == 0 ? 0x80 : rng() % 3 == 0 ? 0 : rng());
            std::vector<Bytes> blocks;
            if (d.encode_type == RST_ENCODE_RLE) {
                // RLE lines: random pairs, sometimes small or negative, sometimes without a mark.
                const std::size_t line = static_cast<std::size_t>((width + 1) / 2 * 8 + 8);
                for (int y = 0; y < height; ++y) {
                    Bytes b(1 + rng() % line);
                    // The length need not be a multiple of 4: the loop fills whole 32-bit values
                    // and leaves the last one to three bytes 0.
                    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
                        std::int32_t v = static_cast<std::int32_t>(rng() % 3 == 0 ? rng() : rng() % 120) - 10;
                        std::memcpy(b.data() + i, &v, 4);
                    }
                    blocks.push_back(b);
                }
            } else {
                // Blocks of 1 to 64 bytes cut the stream at arbitrary places, so a code and its
                // data can fall in different reads.
                blocks = blocks_of(codes, 1 + rng() % 64);
            }
            // The declared row size covers the longest possible block, as BlockRead copies without
            // a bound.
            auto* in = new BlockRead(make_header(width, height, bits, 1, d.encode_type), blocks,
                                     d.encode_type == RST_ENCODE_RLE ? (width + 1) / 2 * 8 + 8 : 64);
            RstRead* dec = d.create(in);
            ASSERT_NE(dec, nullptr);
            const int rb = dec->row_bytes();
            int lines = 0;
            for (;;) {
                // A new buffer of exactly rb bytes for each line lets the sanitizers see an access
                // just past its end.
                std::vector<unsigned char> line(static_cast<std::size_t>(rb));
                int n = dec->read(line.data());
                if (n == 0)
                    break;
                ASSERT_LE(n, rb);
                // Line number height still passes and the next one fails, which also stops a
                // decoder that would go on delivering lines.
                ASSERT_LT(++lines, height + 1);
            }
            dec->end();
        }
    }
}
