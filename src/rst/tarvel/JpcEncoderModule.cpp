/*
 * Wraps a JPEG encoder context in a module whose header, line and free callbacks are installed by
 * the factory at the end. The factory stores the options, the header callback turns a
 * JpcEncoderHeader into a configured and started context, the line callback feeds it one line at a
 * time, and the free callback finishes it and reports the result. The context held in the module
 * links the three, so the header must come first and is accepted once. The stream functions adapt
 * a MondrelStream to the byte callbacks through which the encoder writes.
 */
#include "tarvel/JpcEncoderModule.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

MondrelStream* as_stream(void* s)
{
    return static_cast<MondrelStream*>(s);
}

JpcEncoderModule* as_module(CmodModule* m)
{
    // The downcast holds only for modules made by jpc_encoder_module_new, which installs the
    // callbacks that use it.
    return static_cast<JpcEncoderModule*>(m);
}

// The Adobe APP14 segment that marks three components as R, G, B (transform 0).
constexpr std::uint8_t kAdobeRgb[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};

// Adds a segment made by the context: JPC_OK, or the failure to make or add it (a stream without the
// segment the writer chose would lose what it carries, the resolution among it).
int add_made(JpcContext* ctx, JpcAppSegment* s)
{
    if (!s)
        return JPC_NO_MEMORY;
    const int r = jpc_add_app_segment(ctx, s);
    // The segment is freed whether or not it was added, so a caller can pass a maker's result
    // straight in and must not use it afterwards.
    jpc_free(ctx, s);
    return r;
}

std::int32_t module_header(CmodModule* m, void* out)
{
    JpcEncoderModule* mod = as_module(m);
    auto* h = static_cast<JpcEncoderHeader*>(out);
    if (!h || mod->context)
        return CMOD_BAD_ARGUMENT;
    // 65535 is the largest size a JPEG frame header can hold, and it keeps the 16-bit casts at
    // set-up lossless. Zero passes here and is left to the encoder set-up.
    if (h->width < 0 || h->height < 0 || h->width > 65535 || h->height > 65535)
        return CMOD_FORMAT_ERROR;
    // The cast to unsigned keeps a set top bit from being extended by the shift. A code of 24 <<
    // 16 | colour gives 24, hence 3 components below; 8 gives one component, and the divisors are
    // then not read.
    const int bpp = static_cast<int>(static_cast<std::uint32_t>(h->code) >> 16);
    int sampling;
    if (bpp == 24)
        sampling = jpc_sampling_of_divisors(h->divisors);
    else if (bpp == 8)
        sampling = 0x111111;
    else
        return CMOD_FORMAT_ERROR;
    if (sampling < 0)
        return CMOD_BAD_ARGUMENT;
    mod->code = h->code;

    JpcIoOps io{};
    io.putc = jpc_stream_putc;
    io.write = jpc_stream_write;
    io.tell = jpc_stream_tell;
    io.seek = jpc_stream_seek;
    int status = JPC_OK;
    JpcContext* ctx = jpc_encoder_new(&io, nullptr, mod->stream, &status);
    if (!ctx)
        return jpc_result_to_status(status);
    // Stored before the remaining steps, so that module_free can still finish the context when one
    // of them fails. A second header call is refused from here on, even after such a failure.
    mod->context = ctx;
    int quality = jpc_quality_of_level(h->quality_level);
    // Out-of-range qualities fail the set-up like any other.
    if (quality < 0 || quality > 0xFFFF)
        quality = 0xFFFF;
    int r = jpc_encoder_setup(ctx, static_cast<std::uint16_t>(h->width), static_cast<std::uint16_t>(h->height),
                              bpp / 8, 8, sampling, static_cast<std::uint16_t>(quality));
    if (r != JPC_OK)
        return jpc_result_to_status(r);
    jpc_set_quant_tables(ctx, h->luminance_table, h->chrominance_table);

    // Three components written as R, G, B: only an Adobe segment with transform 0 says so, and a JFIF
    // segment would claim YCbCr.
    const auto color = static_cast<std::uint16_t>(h->code & 0xFFFF);
    // RGB input with color_convert equal to 1 does not count as raw, so it gets no Adobe segment
    // and may carry JFIF.
    const bool raw_rgb = bpp == 24 && color == CMOD_COLOR_RGB && mod->color_convert != 1;
    const auto xres = static_cast<std::uint16_t>(h->x_resolution);
    const auto yres = static_cast<std::uint16_t>(h->y_resolution);
    int app = mod->app_type;
    if (app != JPC_APP_JFIF && app != JPC_APP_CALLER && app != JPC_APP_G3FAX && app != JPC_APP_NONE)
        app = color == CMOD_COLOR_ITU_LAB || color == CMOD_COLOR_LSTAR ? JPC_APP_G3FAX
              : color == CMOD_COLOR_YCBCR                             ? JPC_APP_JFIF
                                                                      : JPC_APP_NONE;
    r = JPC_OK;
    if (app == JPC_APP_JFIF && !raw_rgb) {
        r = add_made(ctx, jpc_make_jfif_app0(ctx, xres, yres));
    } else if (app == JPC_APP_CALLER) {
        // This segment lives on the stack and its data belongs to the module, so add_made, which
        // frees what it is given, must not be used here.
        const JpcAppSegment s{0xE1, static_cast<std::uint16_t>(mod->app_length), mod->app_data};
        r = jpc_add_app_segment(ctx, &s);
    } else if (app == JPC_APP_G3FAX) {
        r = add_made(ctx, jpc_make_g3fax_app1(ctx, xres));
    }
    if (r == JPC_OK && raw_rgb) {
        // Added on top of the choice above: raw RGB with JPC_APP_CALLER gets both APP1 and APP14,
        // while with JPC_APP_JFIF it gets APP14 alone.
        const JpcAppSegment adobe{0xEE, sizeof kAdobeRgb, const_cast<std::uint8_t*>(kAdobeRgb)};
        r = jpc_add_app_segment(ctx, &adobe);
    }
    if (r != JPC_OK)
        return jpc_result_to_status(r);
    jpc_set_color_convert(ctx, mod->color_convert);
    // Runs last, after tables, segments and colour conversion are set; it fills the caller's
    // record through the two pointers.
    r = jpc_encoder_start(ctx, &h->table_positions, &h->restart_interval);
    return jpc_result_to_status(r);
}

std::int32_t module_line(CmodModule* m, std::uint8_t* line)
{
    JpcEncoderModule* mod = as_module(m);
    if (!mod->context || !line)
        return CMOD_BAD_ARGUMENT;
    return jpc_result_to_status(jpc_encoder_write_line(mod->context, line));
}

std::int32_t module_free(CmodModule* m)
{
    if (!m)
        return 0;
    JpcEncoderModule* mod = as_module(m);
    // Finishing comes before the frees, while the module and its segment data still exist, and its
    // result is kept because m is gone after the release.
    const int r = jpc_encoder_finish(mod->context);
    std::free(mod->app_data);
    cmod_release(m);
    return jpc_result_to_status(r);
}

} // namespace

int jpc_stream_putc(void* s, int byte)
{
    return as_stream(s)->putc(byte, as_stream(s)->context) >= 0 ? 1 : 0;
}
std::size_t jpc_stream_write(void* s, const void* buffer, std::size_t count)
{
    if (count == 0)
        return 0;
    // The stream takes a 32-bit count, so a larger request is reported as nothing written instead
    // of being cut short by the cast.
    if (count > INT_MAX)
        return 0;
    const std::int32_t n = as_stream(s)->write(static_cast<const std::uint8_t*>(buffer), 1,
                                               static_cast<std::int32_t>(count), as_stream(s)->context);
    // A negative stream result becomes 0, since a cast to size_t would make it look like a huge
    // count.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
int jpc_stream_getc(void* s)
{
    return as_stream(s)->getc(as_stream(s)->context);
}
std::size_t jpc_stream_read(void* s, void* buffer, std::size_t count)
{
    if (count == 0 || count > INT_MAX)
        return 0;
    const std::int32_t n = as_stream(s)->read(static_cast<std::uint8_t*>(buffer), 1, static_cast<std::int32_t>(count),
                                              as_stream(s)->context);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
long jpc_stream_tell(void* s)
{
    return as_stream(s)->tell(as_stream(s)->context);
}
int jpc_stream_seek(void* s, long position)
{
    // The stream's seek takes a 32-bit position, so one that does not fit fails before the cast
    // could wrap it.
    if (position < 0 || position > INT_MAX)
        return -1;
    return as_stream(s)->seek(as_stream(s)->context, static_cast<std::int32_t>(position), 0);
}

int jpc_quality_of_level(int level)
{
    // Level 8 gives (0.5 + 0.5) x 100 = 100, and level 1 gives 56.25, truncated to 56.
    if (level > 0)
        return static_cast<int>((level * 0.0625 + 0.5) * 100);
    // Level -75 gives quality 75. INT_MIN has no positive counterpart in an int, so it maps to
    // INT_MAX, which module_header then caps at 0xFFFF.
    return level == INT_MIN ? INT_MAX : -level;
}

int jpc_sampling_of_divisors(const std::uint8_t d[6])
{
    // Y horizontal 1, every vertical 1, except chroma 2 x 2 together.
    if (d[0] != 1 || d[3] != 1 || d[1] != d[2] || d[4] != d[5])
        return JPC_BAD_ARGUMENT;
    // The top hex digit of the code follows the chroma horizontal divisor and the next one the
    // vertical: {1, 2, 2, 1, 1, 1} gives 0x211111 and {1, 2, 2, 1, 2, 2} gives 0x221111.
    if (d[4] == 1) {
        switch (d[1]) {
        case 1: return 0x111111;
        case 2: return 0x211111;
        case 4: return 0x411111;
        default: return JPC_BAD_ARGUMENT;
        }
    }
    return d[4] == 2 && d[1] == 2 ? 0x221111 : JPC_BAD_ARGUMENT;
}

CmodModule* jpc_encoder_module_new(MondrelStream* stream, int app_type, const std::uint8_t* app_data,
                                   int app_length, std::int32_t, std::int32_t stored, int color_convert)
{
    // A JPEG segment's 16-bit length counts its own two bytes, which leaves 65533 for data.
    if (app_type == JPC_APP_CALLER && (!app_data || app_length <= 0 || app_length > 65533))
        return cmod_error_new(CMOD_BAD_ARGUMENT);
    auto* m = cmod_allocate<JpcEncoderModule>();
    if (!m)
        return cmod_error_new(CMOD_NO_MEMORY);
    m->status = CMOD_OK;
    m->header = module_header;
    m->line = module_line;
    m->free = module_free;
    // The stream is kept by pointer and used until module_free has finished the encoder, so it
    // must outlive the module.
    m->stream = stream;
    m->app_type = app_type;
    m->stored_word = stored;
    m->color_convert = color_convert;
    if (app_type == JPC_APP_CALLER) {
        m->app_data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(app_length)));
        if (!m->app_data)
            return cmod_dispose_and_fail(m, CMOD_NO_MEMORY);
        // The header callback reads this data later, so a copy lets the caller release its buffer
        // as soon as this returns.
        std::memcpy(m->app_data, app_data, static_cast<std::size_t>(app_length));
        m->app_length = app_length;
    }
    return m;
}

CmodModule* jpc_encoder_module_create(MondrelStream* stream, int app_type, const std::uint8_t* app_data,
                                      int app_length, std::int32_t unused, std::int32_t stored, int color_convert)
{
    return jpc_encoder_module_new(stream, app_type, app_data, app_length, unused, stored, color_convert);
}
