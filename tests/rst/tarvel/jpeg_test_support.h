// Helpers of the JPEG encoder tests: a growable byte sink behind the codec's callbacks, deterministic
// photograph-like pictures, the independent decoder run over our streams, and PSNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "tarvel/JpcCodec.h"

namespace jpeg_test {

using Bytes = std::vector<unsigned char>;

// The write side of the codec over a vector; writes past `fail_after` bytes are refused.
struct Sink {
    Bytes bytes;
    std::size_t pos = 0;
    std::size_t fail_after = SIZE_MAX;

    static Sink* of(void* h) { return static_cast<Sink*>(h); }
    static int putc(void* h, int b)
    {
        const unsigned char c = static_cast<unsigned char>(b);
        return write(h, &c, 1) == 1 ? 1 : 0;
    }
    static std::size_t write(void* h, const void* buf, std::size_t n)
    {
        Sink* s = of(h);
        if (s->pos + n > s->fail_after)
            n = s->fail_after > s->pos ? s->fail_after - s->pos : 0;
        if (s->bytes.size() < s->pos + n)
            s->bytes.resize(s->pos + n);
        std::copy_n(static_cast<const unsigned char*>(buf), n, s->bytes.begin() + static_cast<long>(s->pos));
        s->pos += n;
        return n;
    }
    static long tell(void* h) { return static_cast<long>(of(h)->pos); }
    static int seek(void* h, long p)
    {
        if (p < 0 || static_cast<std::size_t>(p) > of(h)->bytes.size())
            return -1;
        of(h)->pos = static_cast<std::size_t>(p);
        return 0;
    }
    JpcIoOps ops() const
    {
        JpcIoOps io{};
        io.putc = putc;
        io.write = write;
        io.tell = tell;
        io.seek = seek;
        return io;
    }
};

// A picture of width x height pixels of `components` samples: smooth shading with fine texture, so
// that every frequency band carries energy (deterministic).
inline Bytes picture(int width, int height, int components, unsigned seed = 1)
{
    Bytes p(static_cast<std::size_t>(width) * height * components);
    std::uint32_t s = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                s = s * 1664525u + 1013904223u;
                const double shade = 128 + 70 * std::sin((x + 3 * c) * 0.05) * std::cos(y * 0.037 + c);
                const double texture = 24 * std::sin(x * 0.9 + y * 0.7) + static_cast<int>(s >> 27) - 16;
                const double v = shade + texture;
                p[(static_cast<std::size_t>(y) * width + x) * components + c] =
                    static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return p;
}

struct EncodeResult {
    int start = 0;
    int last_line = 0;
    int finish = 0;
    Bytes bytes;
};

struct EncodeSpec {
    int width, height, components, sampling, quality;
    int convert = 1;
    int lines = -1;     // lines written (-1: the height)
    int declared = -1;  // height given to set-up (-1: the height)
};

// Encodes through the codec's entry points.
inline EncodeResult encode(const EncodeSpec& s, const Bytes& pixels)
{
    EncodeResult r;
    Sink sink;
    const JpcIoOps io = sink.ops();
    int status = 0;
    JpcContext* ctx = jpc_encoder_new(&io, nullptr, &sink, &status);
    const int declared = s.declared < 0 ? s.height : s.declared;
    if (jpc_encoder_setup(ctx, static_cast<std::uint16_t>(s.width), static_cast<std::uint16_t>(declared),
                          s.components, 8, s.sampling, static_cast<std::uint16_t>(s.quality)) != 1) {
        r.start = -2;
        jpc_encoder_finish(ctx);
        return r;
    }
    jpc_set_color_convert(ctx, s.convert);
    r.start = jpc_encoder_start(ctx, nullptr, nullptr);
    const int lines = s.lines < 0 ? s.height : s.lines;
    const std::size_t row = static_cast<std::size_t>(s.width) * s.components;
    for (int y = 0; y < lines && r.start == 1; ++y) {
        r.last_line = jpc_encoder_write_line(ctx, pixels.data() + row * y);
        if (r.last_line != 1)
            break;
    }
    r.finish = jpc_encoder_finish(ctx);
    r.bytes = std::move(sink.bytes);
    return r;
}

// The read side of the codec over bytes. A source may ration its reads, as a device or a file can: at most
// `chunk` bytes a read (or, where `chunks` names sizes, the next of them in turn), and nothing from offset
// `end` on; it counts its reads and seeks.
struct Source {
    const Bytes* bytes;
    std::size_t pos = 0;
    std::size_t chunk = SIZE_MAX;
    std::size_t end = SIZE_MAX;
    std::vector<std::size_t> chunks{};
    int reads = 0, short_reads = 0, empty_reads = 0, seeks = 0;

    static Source* of(void* h) { return static_cast<Source*>(h); }
    static int getc(void* h)
    {
        unsigned char c;
        return read(h, &c, 1) == 1 ? c : -1;
    }
    static std::size_t read(void* h, void* buf, std::size_t n)
    {
        Source* s = of(h);
        const std::size_t stop = std::min(s->end, s->bytes->size());
        const std::size_t most = s->chunks.empty() ? s->chunk : s->chunks[static_cast<std::size_t>(s->reads) % s->chunks.size()];
        const std::size_t got = std::min({n, most, stop > s->pos ? stop - s->pos : 0});
        std::copy_n(s->bytes->begin() + static_cast<long>(s->pos), got, static_cast<unsigned char*>(buf));
        s->pos += got;
        ++s->reads;
        s->short_reads += got > 0 && got < n;
        s->empty_reads += got == 0;
        return got;
    }
    static long tell(void* h) { return static_cast<long>(of(h)->pos); }
    static int seek(void* h, long p)
    {
        Source* s = of(h);
        ++s->seeks;
        if (p < 0 || static_cast<std::size_t>(p) > s->bytes->size())
            return -1;
        s->pos = static_cast<std::size_t>(p);
        return 0;
    }
    JpcIoOps ops() const
    {
        JpcIoOps io{};
        io.getc = getc;
        io.read = read;
        io.tell = tell;
        io.seek = seek;
        return io;
    }
};

struct DecodeOptions {
    int scale = 1;
    int luminance_only = 0;
    int strip = 0;
    int requested = JPC_COLOR_AUTO;
    const JpcContext* tables = nullptr;
    std::size_t chunk = SIZE_MAX;      // bytes a read at most
    std::vector<std::size_t> chunks{}; // or these sizes in turn
};

// What the codec made of a stream: the results of each step, the worst line result, the lines.
struct DecodeResult {
    int header = 0, start = 0;
    int first_error = 1;      // the first line result below 1 (1 when none)
    int after_error = 1;      // the result of the line asked for after that error
    int warnings = 0;         // line results above 1
    int first_warning = -1;   // the line of the first of them (-1 when none)
    int lost = 0;             // line results JPC_DATA_ENDED (rows whose data were lost)
    int first_lost = -1;      // the line of the first of them (-1 when none)
    int width = 0, height = 0, components = 0;
    int lines = 0;            // lines delivered
    std::vector<int> results; // every line's result, up to the first below 1
    Bytes pixels;
};

inline DecodeResult decode(const Bytes& jpeg, const DecodeOptions& o = {})
{
    DecodeResult r;
    Source src{&jpeg};
    src.chunk = o.chunk;
    src.chunks = o.chunks;
    const JpcIoOps io = src.ops();
    int status = 0;
    JpcContext* ctx = jpc_decoder_new(&io, nullptr, &src, &status);
    r.header = jpc_decoder_read_header(ctx, o.requested, static_cast<std::int64_t>(jpeg.size()), o.tables);
    if (r.header > 0) {
        jpc_decoder_set_color_convert(ctx, o.luminance_only);
        jpc_decoder_set_scale(ctx, o.scale);
        jpc_decoder_set_line_limit(ctx, o.strip);
        r.start = jpc_decoder_start(ctx);
    }
    if (r.start == 1) {
        r.width = jpc_get_width(ctx);
        r.height = jpc_get_height(ctx);
        r.components = jpc_get_bits_per_pixel(ctx) / 8;
        const std::size_t row = static_cast<std::size_t>(r.width) * r.components;
        r.pixels.resize(row * r.height);
        for (int y = 0; y < r.height; ++y) {
            const int lr = jpc_decoder_read_line(ctx, r.pixels.data() + row * y);
            r.results.push_back(lr);
            if (lr < 1) {
                r.first_error = lr;
                r.after_error = jpc_decoder_read_line(ctx, r.pixels.data() + row * y);
                break;
            }
            if (lr > 1 && r.warnings++ == 0)
                r.first_warning = y;
            if (lr == JPC_DATA_ENDED && r.lost++ == 0)
                r.first_lost = y;
            ++r.lines;
        }
    }
    jpc_decoder_finish(ctx);
    return r;
}

// A decoded PNM picture.
struct Image {
    int width = 0, height = 0, components = 0;
    Bytes pixels;
};

// Reads a binary P5 or P6 file with maxval 255.
inline Image parse_pnm(const Bytes& b)
{
    Image img;
    std::size_t i = 0;
    auto token = [&]() {
        while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n')
                    ++i;
            else
                ++i;
        }
        std::string t;
        while (i < b.size() && !std::isspace(b[i]))
            t += static_cast<char>(b[i++]);
        return t;
    };
    const std::string magic = token();
    img.components = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    img.width = std::stoi(token());
    img.height = std::stoi(token());
    token();
    ++i;
    img.pixels.assign(b.begin() + static_cast<long>(i), b.end());
    return img;
}

// Runs djpeg over the stream; the decoded image, stderr and exit code. An image decoded with warnings
// (exit code 2, a stream cut short) is kept too.
struct Decoded {
    Image image;
    std::string err;
    int exit_code = -1;
};

inline Decoded djpeg(const Bytes& jpeg, const std::vector<std::string>& options = {})
{
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("a.jpg"), jpeg);
    std::vector<std::string> argv{"djpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-pnm", "-outfile", dir.path("a.pnm"), dir.path("a.jpg")});
    const scan_test::ToolResult t = scan_test::run_tool(argv);
    Decoded d;
    d.err = t.err;
    d.exit_code = t.exit_code;
    if (t.exit_code == 0 || t.exit_code == 2)
        d.image = parse_pnm(scan_test::read_file(dir.path("a.pnm")));
    return d;
}

inline double psnr(const Bytes& a, const Bytes& b)
{
    double se = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    const double mse = se / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Offsets of the markers of a stream, in order, up to SOS, then the markers after the scan data.
inline std::vector<int> markers(const Bytes& b)
{
    std::vector<int> m;
    std::size_t i = 0;
    bool in_scan = false;
    while (i + 1 < b.size()) {
        if (b[i] != 0xFF) {
            ++i;
            continue;
        }
        const int code = b[i + 1];
        if (in_scan && (code == 0x00 || code == 0xFF)) {
            i += code == 0x00 ? 2 : 1;
            continue;
        }
        m.push_back(code);
        if (code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7)) {
            i += 2;
            continue;
        }
        const std::size_t len = static_cast<std::size_t>(b[i + 2] << 8 | b[i + 3]);
        i += 2 + len;
        if (code == 0xDA)
            in_scan = true;
    }
    return m;
}

// The payload of the first segment with the marker (after the length), empty when there is none.
inline Bytes segment(const Bytes& b, int marker)
{
    std::size_t i = 2;
    while (i + 3 < b.size() && b[i] == 0xFF) {
        const int code = b[i + 1];
        const std::size_t len = static_cast<std::size_t>(b[i + 2] << 8 | b[i + 3]);
        if (code == marker)
            return Bytes(b.begin() + static_cast<long>(i + 4), b.begin() + static_cast<long>(i + 2 + len));
        if (code == 0xDA)
            break;
        i += 2 + len;
    }
    return {};
}

inline Bytes pnm(int w, int h, int comps, const Bytes& pixels)
{
    const std::string head = std::string(comps == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " +
                             std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// cjpeg over a picture, then jpegtran when `tran` options are given.
inline Bytes independent_jpeg(int w, int h, int comps, const std::vector<std::string>& cjpeg_options,
                       const std::vector<std::string>& tran = {}, unsigned seed = 1)
{
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("a.pnm"), pnm(w, h, comps, picture(w, h, comps, seed)));
    std::vector<std::string> argv{"cjpeg"};
    argv.insert(argv.end(), cjpeg_options.begin(), cjpeg_options.end());
    argv.insert(argv.end(), {"-outfile", dir.path("a.jpg"), dir.path("a.pnm")});
    const scan_test::ToolResult r = scan_test::run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (tran.empty())
        return scan_test::read_file(dir.path("a.jpg"));
    std::vector<std::string> t{"jpegtran"};
    t.insert(t.end(), tran.begin(), tran.end());
    t.insert(t.end(), {"-outfile", dir.path("b.jpg"), dir.path("a.jpg")});
    EXPECT_EQ(scan_test::run_tool(t).exit_code, 0);
    return scan_test::read_file(dir.path("b.jpg"));
}

// YCbCr to RGB with the independent decoder's integer equations.
inline Bytes to_rgb(const Bytes& ycc)
{
    Bytes out(ycc.size());
    const auto fix = [](double x) { return static_cast<long>(x * 65536 + 0.5); };
    const auto clamp = [](long v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (std::size_t i = 0; i + 2 < ycc.size(); i += 3) {
        const long y = ycc[i], cb = ycc[i + 1] - 128, cr = ycc[i + 2] - 128;
        const long half = 1L << 15;
        out[i] = clamp(y + ((fix(1.40200) * cr + half) >> 16));
        out[i + 1] = clamp(y + ((-fix(0.34414) * cb - fix(0.71414) * cr + half) >> 16));
        out[i + 2] = clamp(y + ((fix(1.77200) * cb + half) >> 16));
    }
    return out;
}

// Largest difference over the region both images cover.
inline int max_difference(const Bytes& a, int aw, int ah, const Bytes& b, int bw, int bh, int comps)
{
    int worst = 0;
    for (int y = 0; y < std::min(ah, bh); ++y)
        for (int x = 0; x < std::min(aw, bw) * comps; ++x)
            worst = std::max(worst, std::abs(a[static_cast<std::size_t>(y) * aw * comps + x] -
                                             b[static_cast<std::size_t>(y) * bw * comps + x]));
    return worst;
}

} // namespace jpeg_test
