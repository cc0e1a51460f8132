// Shared by the JPEG benchmarks: our codec's memory callbacks (counting what the codec allocates) and
// both sides of the A3 page's coding, ours through the codec's entry points and libjpeg-turbo's.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// clang-format off
#include <cstddef>
#include <jpeglib.h>
// clang-format on

#include "a3_page.h"
#include "ratio_report.h"
#include "tarvel/JpcCodec.h"
#include "tarvel/JpcPrimitives.h"

namespace bench {

// Names the instruction set of the JPEG codec's kernels, once a coding has chosen it.
inline void print_codec_set()
{
    std::printf("JPEG kernels: %s\n", jpc_primitives().name);
}

// What our codec allocates through the allocator below, for the peak-memory counters.
struct Counted {
    std::size_t current = 0, peak = 0;

    static void* alloc(void* u, std::size_t n)
    {
        auto* c = static_cast<Counted*>(u);
        auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
        if (!p)
            return nullptr;
        *p = n;
        c->current += n;
        c->peak = std::max(c->peak, c->current);
        return reinterpret_cast<char*>(p) + 16;
    }
    static void free(void* u, void* q)
    {
        auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - 16);
        static_cast<Counted*>(u)->current -= *p;
        std::free(p);
    }
};

// The write side of our codec over memory (the codec hands its user data to the allocator too).
struct Sink : Counted {
    Bytes bytes;
    std::size_t size = 0;

    static std::size_t write(void* h, const void* b, std::size_t n)
    {
        Sink* s = static_cast<Sink*>(h);
        if (s->size + n > s->bytes.size())
            s->bytes.resize((s->size + n) * 2);
        std::memcpy(s->bytes.data() + s->size, b, n);
        s->size += n;
        return n;
    }
    static int putc(void* h, int b)
    {
        const unsigned char c = static_cast<unsigned char>(b);
        return write(h, &c, 1) == 1;
    }
    static long tell(void* h) { return static_cast<long>(static_cast<Sink*>(h)->size); }
    static int seek(void* h, long p)
    {
        static_cast<Sink*>(h)->size = static_cast<std::size_t>(p);
        return 0;
    }
};

// The read side of our codec over memory.
struct Source : Counted {
    const Bytes* bytes = nullptr;
    std::size_t pos = 0;

    static Source* of(void* h) { return static_cast<Source*>(h); }
    static int getc(void* h)
    {
        Source* s = of(h);
        return s->pos < s->bytes->size() ? (*s->bytes)[s->pos++] : -1;
    }
    static std::size_t read(void* h, void* b, std::size_t n)
    {
        Source* s = of(h);
        n = std::min(n, s->bytes->size() - s->pos);
        std::memcpy(b, s->bytes->data() + s->pos, n);
        s->pos += n;
        return n;
    }
    static long tell(void* h) { return static_cast<long>(of(h)->pos); }
    static int seek(void* h, long p)
    {
        of(h)->pos = static_cast<std::size_t>(p);
        return 0;
    }
};

// Encodes the page with our codec, line by line (three components converted from RGB); the stream's
// size, 0 on failure.
inline std::size_t encode_ours(const Bytes& pixels, int components, int sampling, int quality, Sink& sink)
{
    JpcIoOps io{};
    io.putc = Sink::putc;
    io.write = Sink::write;
    io.tell = Sink::tell;
    io.seek = Sink::seek;
    const JpcAllocator allocator{Counted::alloc, Counted::free};
    sink.size = 0;
    JpcContext* ctx = jpc_encoder_new(&io, &allocator, &sink, nullptr);
    jpc_encoder_setup(ctx, kWidth, kHeight, components, 8, sampling, static_cast<std::uint16_t>(quality));
    jpc_set_color_convert(ctx, 1);
    jpc_encoder_start(ctx, nullptr, nullptr);
    const std::size_t row = static_cast<std::size_t>(kWidth) * components;
    for (int y = 0; y < kHeight; ++y)
        jpc_encoder_write_line(ctx, pixels.data() + row * y);
    return jpc_encoder_finish(ctx) == 1 ? sink.size : 0;
}

// Our decoder over the stream, reading through src (which the codec's allocations are counted in).
inline JpcContext* new_decoder(const Bytes& jpeg, Source& src)
{
    JpcIoOps io{};
    io.getc = Source::getc;
    io.read = Source::read;
    io.tell = Source::tell;
    io.seek = Source::seek;
    const JpcAllocator allocator{Counted::alloc, Counted::free};
    src.bytes = &jpeg;
    src.pos = 0;
    return jpc_decoder_new(&io, &allocator, &src, nullptr);
}

// Decodes the stream with our codec into Y, Cb, Cr (or gray) lines, each added to `rows` when given; the
// sum of the first sample of every line (so that no line is left unread).
inline unsigned decode_ours(const Bytes& jpeg, Source& src, std::vector<std::uint8_t>& line,
                            RowDigest* rows = nullptr)
{
    JpcContext* ctx = new_decoder(jpeg, src);
    unsigned sum = 0;
    if (jpc_decoder_read_header(ctx, JPC_COLOR_AUTO, static_cast<std::int64_t>(jpeg.size()), nullptr) > 0 &&
        jpc_decoder_start(ctx) == 1) {
        const int h = jpc_get_height(ctx);
        const std::size_t row_bytes =
            static_cast<std::size_t>(jpc_get_width(ctx)) * static_cast<std::size_t>(jpc_get_components(ctx));
        for (int y = 0; y < h; ++y) {
            if (jpc_decoder_read_line(ctx, line.data()) < 1)
                break;
            if (rows)
                rows->add(line.data(), row_bytes);
            sum += line[0];
        }
    }
    jpc_decoder_finish(ctx);
    return sum;
}

// libjpeg-turbo's side of the encoding: RGB or gray lines in, the integer DCT, the Annex K Huffman tables;
// restart_rows MCU rows per restart interval (0: none). The stream goes to out (grown by libjpeg-turbo
// when it does not fit).
struct TurboEncoding {
    int components;
    int h0, v0; // luminance sampling factors
    int quality = 75;
    int restart_rows = 0;
    bool progressive = false;
    int width = kWidth, height = kHeight;
};

inline std::size_t encode_turbo(const Bytes& pixels, const TurboEncoding& e, unsigned char*& out,
                                unsigned long& out_size)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = static_cast<JDIMENSION>(e.width);
    cinfo.image_height = static_cast<JDIMENSION>(e.height);
    cinfo.input_components = e.components;
    cinfo.in_color_space = e.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = FALSE;
    cinfo.restart_in_rows = e.restart_rows;
    cinfo.comp_info[0].h_samp_factor = e.h0;
    cinfo.comp_info[0].v_samp_factor = e.v0;
    if (e.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t row = static_cast<std::size_t>(e.width) * e.components;
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        int n = 0;
        for (; n < 16 && cinfo.next_scanline + n < cinfo.image_height; ++n)
            rows[n] = const_cast<unsigned char*>(pixels.data()) + row * (cinfo.next_scanline + n);
        jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return out_size;
}

// Times libjpeg-turbo's encoding of the page into a buffer that holds the whole stream, as our sink does,
// so that neither side grows one while timed; the stream's size.
inline std::size_t time_turbo_encoding(benchmark::State& state, const Bytes& pixels, const TurboEncoding& e)
{
    const unsigned long capacity = static_cast<unsigned long>(pixels.size() / 4);
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    std::memset(buffer, 0, capacity);
    std::size_t size = 0;
    for (auto _ : state) {
        unsigned char* out = buffer;
        unsigned long out_size = capacity;
        size = encode_turbo(pixels, e, out, out_size);
        if (out != buffer) {
            std::free(out);
            state.SkipWithError("the stream outgrew the buffer");
        }
    }
    std::free(buffer);
    return size;
}

// libjpeg-turbo's decoder over the stream in memory, its header read. Its warnings (about a damaged stream's
// bytes) are not printed.
inline void open_turbo(jpeg_decompress_struct& cinfo, jpeg_error_mgr& jerr, const unsigned char* data,
                       std::size_t size)
{
    cinfo.err = jpeg_std_error(&jerr);
    jerr.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
}

// libjpeg-turbo set to do the same work as our decoder: Y, Cb, Cr lines (R, G, B with `rgb`), no fancy
// up-sampling, the inverse DCT ours uses for the stream (the accurate integer one for baseline, the fast
// integer one for progressive streams).
inline void start_turbo_as_ours(jpeg_decompress_struct& cinfo, bool rgb)
{
    cinfo.out_color_space = cinfo.num_components != 3 ? JCS_GRAYSCALE : rgb ? JCS_RGB : JCS_YCbCr;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.dct_method = cinfo.progressive_mode ? JDCT_IFAST : JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
}

// libjpeg-turbo's side of the decoding (start_turbo_as_ours); each line is added to `rows` when given.
inline unsigned decode_turbo(const Bytes& jpeg, std::vector<std::uint8_t>& line, RowDigest* rows = nullptr,
                             bool rgb = false)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    open_turbo(cinfo, jerr, jpeg.data(), jpeg.size());
    start_turbo_as_ours(cinfo, rgb);
    unsigned sum = 0;
    JSAMPROW row = line.data();
    const std::size_t row_bytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (rows)
            rows->add(line.data(), row_bytes);
        sum += line[0];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return sum;
}

// Both decoders over the stream side by side, as decode_ours and decode_turbo set them up: "" when every
// sample of ours is within `tolerance` of libjpeg-turbo's, else how many are not and by how much.
inline std::string decoder_difference(const Bytes& jpeg, int tolerance)
{
    Source src;
    JpcContext* ctx = new_decoder(jpeg, src);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    open_turbo(cinfo, jerr, jpeg.data(), jpeg.size());
    start_turbo_as_ours(cinfo, false);
    std::string result;
    if (jpc_decoder_read_header(ctx, JPC_COLOR_AUTO, static_cast<std::int64_t>(jpeg.size()), nullptr) <= 0 ||
        jpc_decoder_start(ctx) != 1 || jpc_get_height(ctx) != static_cast<int>(cinfo.output_height) ||
        jpc_get_width(ctx) != static_cast<int>(cinfo.output_width)) {
        result = "our decoder did not start on the stream, or its size differs";
    } else {
        const std::size_t n = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
        std::vector<std::uint8_t> ours(n), theirs(n);
        std::size_t beyond = 0;
        int worst = 0;
        while (result.empty() && cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = theirs.data();
            jpeg_read_scanlines(&cinfo, &row, 1);
            if (jpc_decoder_read_line(ctx, ours.data()) < 1)
                result = "our decoder stopped at row " + std::to_string(cinfo.output_scanline - 1);
            for (std::size_t i = 0; i < n; ++i) {
                const int d = std::abs(ours[i] - theirs[i]);
                worst = std::max(worst, d);
                beyond += d > tolerance;
            }
        }
        if (result.empty() && beyond > 0)
            result = std::to_string(beyond) + " samples differ by more than " + std::to_string(tolerance) +
                     ", at most by " + std::to_string(worst);
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    jpc_decoder_finish(ctx);
    return result;
}

// Our fast (AAN) inverse DCT of a progressive stream computed a second way, by the scalar reference set's
// primitive (the computation every set's kernel must reproduce exactly) over the stream's coefficients as
// libjpeg-turbo reads them, with the multipliers our decoder makes of the quantisers (each times its AAN
// scale in 14 bits, rounded to 10 fraction bits); chroma replicated as our decoder's Y, Cb, Cr lines give
// it. "" when every sample of our decoder's lines equals it, else how many do not and where the first is.
inline std::string scalar_transform_difference(const Bytes& jpeg)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    open_turbo(cinfo, jerr, jpeg.data(), jpeg.size());
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&cinfo);
    const int nc = cinfo.num_components;
    const double pi = std::acos(-1.0);
    const auto aan = [&](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
    struct Plane {
        std::int32_t mult[64];
        int h, v, blocks_across, strip_row = -1;
        std::vector<std::uint8_t> strip; // the samples of one row of blocks
    };
    std::vector<Plane> planes(static_cast<std::size_t>(nc));
    for (int c = 0; c < nc; ++c) {
        Plane& p = planes[static_cast<std::size_t>(c)];
        const jpeg_component_info& info = cinfo.comp_info[c];
        for (int i = 0; i < 64; ++i)
            p.mult[i] = static_cast<std::int32_t>(
                (std::int64_t{info.quant_table->quantval[i]} * std::lround(16384 * aan(i / 8) * aan(i % 8)) + 8) >> 4);
        p.h = info.h_samp_factor;
        p.v = info.v_samp_factor;
        p.blocks_across = static_cast<int>(info.width_in_blocks);
        p.strip.resize(static_cast<std::size_t>(p.blocks_across) * 64);
    }
    Source src;
    JpcContext* ctx = new_decoder(jpeg, src);
    const int width = static_cast<int>(cinfo.image_width), height = static_cast<int>(cinfo.image_height);
    std::string result;
    if (jpc_decoder_read_header(ctx, JPC_COLOR_AUTO, static_cast<std::int64_t>(jpeg.size()), nullptr) <= 0 ||
        jpc_decoder_start(ctx) != 1 || jpc_get_width(ctx) != width || jpc_get_height(ctx) != height ||
        jpc_get_components(ctx) != nc) {
        result = "our decoder did not start on the stream, or its size differs";
    } else {
        const JpcPrimitiveSet& scalar = jpc_scalar_primitives();
        std::vector<std::uint8_t> ours(static_cast<std::size_t>(width) * nc);
        std::size_t differ = 0;
        std::string first;
        for (int y = 0; y < height && result.empty(); ++y) {
            if (jpc_decoder_read_line(ctx, ours.data()) < 1) {
                result = "our decoder stopped at row " + std::to_string(y);
                break;
            }
            for (int c = 0; c < nc; ++c) {
                Plane& p = planes[static_cast<std::size_t>(c)];
                const int row = y * p.v / cinfo.max_v_samp_factor;
                if (row / 8 != p.strip_row) {
                    p.strip_row = row / 8;
                    const JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(
                        reinterpret_cast<j_common_ptr>(&cinfo), coefficients[c], static_cast<JDIMENSION>(p.strip_row),
                        1, FALSE);
                    for (int bx = 0; bx < p.blocks_across; ++bx)
                        scalar.idct_fast(blocks[0][bx], p.mult, p.strip.data() + 8 * bx, 8 * p.blocks_across);
                }
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t want =
                        p.strip[static_cast<std::size_t>(row % 8) * 8 * p.blocks_across + x * p.h / cinfo.max_h_samp_factor];
                    const std::uint8_t got = ours[static_cast<std::size_t>(x) * nc + c];
                    if (got != want && differ++ == 0)
                        first = "row " + std::to_string(y) + ", column " + std::to_string(x) + ", component " +
                                std::to_string(c) + ": " + std::to_string(got) + " (ours), " + std::to_string(want) +
                                " (scalar)";
                }
            }
        }
        if (result.empty() && differ > 0)
            result = std::to_string(differ) + " samples differ from the scalar transform, the first at " + first;
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    jpc_decoder_finish(ctx);
    return result;
}

// "" when libjpeg-turbo decodes both streams to the same lines, else where they differ.
inline std::string stream_difference(const Bytes& ours, const Bytes& theirs)
{
    std::vector<std::uint8_t> line(static_cast<std::size_t>(kWidth) * 3);
    RowDigest a, b;
    decode_turbo(ours, line, &a);
    decode_turbo(theirs, line, &b);
    const std::string d = a.difference(b);
    return d.empty() ? d : "decoded " + d;
}

} // namespace bench
