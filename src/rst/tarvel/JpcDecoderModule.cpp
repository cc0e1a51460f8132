/*
 * Wraps one decoder context in a module whose three callbacks the caller drives: header, line and
 * free. The constructor builds the context over the stream, reads the header, checks the sampling,
 * applies the output settings and only then starts decoding. The callbacks share that context
 * through the module, and codec results become module statuses on the way out. The colour mapping
 * runs both ways, from the requested code to the codec and from the codec's output to the header.
 */
#include "tarvel/JpcDecoderModule.h"

#include <cstring>

#include "tarvel/JpcEncoderModule.h"

namespace {

// The cast is unchecked, so the module must be one that the constructor below made.
JpcDecoderModule* as_module(CmodModule* m)
{
    return static_cast<JpcDecoderModule*>(m);
}

std::int32_t module_header(CmodModule* m, void* out)
{
    JpcDecoderModule* mod = as_module(m);
    auto* h = static_cast<CmodImageHeader*>(out);
    if (!h || !mod->context)
        return CMOD_BAD_ARGUMENT;
    const JpcContext* ctx = mod->context;
    const int output = jpc_get_output_color(ctx);
    std::uint16_t code = jpc_color_to_cmod(output);
    // An Adobe segment says what the components are.
    for (int i = 0; i < jpc_get_app_segment_count(ctx); ++i) {
        const JpcAppSegment* s = jpc_get_app_segment(ctx, i);
        // The length test comes first because byte 11 is read below; shorter segments are skipped.
        if (s->marker != 0xEE || s->length < 12 || std::memcmp(s->data, "Adobe", 5) != 0)
            continue;
        // With two components or more than four, the code taken from the output colour stands.
        const int n = jpc_get_components(ctx);
        if (n == 1)
            code = CMOD_COLOR_GRAY;
        else if (n == 3)
            code = s->data[11] ? CMOD_COLOR_YCBCR : CMOD_COLOR_RGB;
        else if (n == 4)
            code = CMOD_COLOR_CMYK;
        // The first Adobe segment decides, and later ones are not looked at.
        break;
    }
    h->width = jpc_get_width(ctx);
    h->height = jpc_get_height(ctx);
    // Bits per pixel fill the high half and the colour code the low half: 24 bits give 0x180000 |
    // code.
    h->code = static_cast<std::int32_t>(static_cast<std::uint32_t>(jpc_get_bits_per_pixel(ctx)) << 16 | code);
    h->channel_order = output == JPC_COLOR_RGB ? static_cast<std::uint32_t>(CMOD_ORDER_NORMAL) : 0u;
    h->colormap = nullptr;
    return CMOD_OK;
}

std::int32_t module_line(CmodModule* m, std::uint8_t* line)
{
    JpcDecoderModule* mod = as_module(m);
    if (!mod->context || !line)
        return CMOD_BAD_ARGUMENT;
    return jpc_result_to_status(jpc_decoder_read_line(mod->context, line));
}

std::int32_t module_free(CmodModule* m)
{
    if (!m)
        return 0;
    // The context goes first, since the module holds the pointer to it.
    jpc_decoder_finish(as_module(m)->context);
    cmod_release(m);
    return CMOD_OK;
}

} // namespace

JpcContext* jpc_decoder_module_context(CmodModule* m)
{
    // The line callback's address serves as the type tag, so the cast happens only once it
    // matches.
    return m && m->line == module_line ? as_module(m)->context : nullptr;
}

int jpc_color_from_cmod(std::uint16_t code)
{
    switch (code) {
    case CMOD_COLOR_RGB: return JPC_COLOR_RGB;
    case CMOD_COLOR_YCBCR: return JPC_COLOR_YCBCR;
    case CMOD_COLOR_ITU_LAB: return JPC_COLOR_CIELAB;
    case CMOD_COLOR_GRAY: return JPC_COLOR_GRAY;
    case CMOD_COLOR_GRAY_REVERSE: return JPC_COLOR_GRAY_REVERSE;
    case CMOD_COLOR_LSTAR: return JPC_COLOR_LSTAR;
    case CMOD_COLOR_CMYK: return JPC_COLOR_CMYK;
    default: return JPC_COLOR_AUTO;
    }
}

bool jpc_sampling_accepted(int sampling, bool baseline)
{
    switch (sampling) {
    case 0x111111:
    case 0x121111:
    case 0x141111:
    case 0x211111:
    case 0x221111:
    case 0x241111:
    case 0x411111:
    case 0x421111: return true;
    // These codes pass for baseline frames only; a progressive frame that has one is refused.
    case 0x141212:
    case 0x221212:
    case 0x222121:
    case 0x412121:
    case 0x442222: return baseline;
    default: return false;
    }
}

CmodModule* jpc_jpeg23_module_new(MondrelStream* stream, std::int32_t, std::int32_t, std::int32_t, JpcContext* tables,
                                  std::int32_t requested_code, std::int32_t, std::int32_t, std::int32_t luminance_only,
                                  std::int32_t, std::int32_t data_length, std::int32_t, std::int32_t scale,
                                  std::int32_t strip_height)
{
    if (!stream)
        return cmod_error_new(CMOD_BAD_ARGUMENT);
    // Taken before anything is read, so that a failure can put the stream back here.
    const long back = jpc_stream_tell(stream);
    auto* m = cmod_allocate<JpcDecoderModule>();
    if (!m)
        return cmod_error_new(CMOD_NO_MEMORY);
    m->status = CMOD_OK;
    m->header = module_header;
    m->line = module_line;
    m->free = module_free;
    m->stream = stream;
    const auto fail = [&](int result) {
        CmodModule* e = cmod_dispose_and_fail(m, jpc_result_to_status(result));
        jpc_stream_seek(stream, back);
        return e;
    };
    JpcIoOps io{};
    io.getc = jpc_stream_getc;
    io.read = jpc_stream_read;
    io.tell = jpc_stream_tell;
    io.seek = jpc_stream_seek;
    int status = JPC_OK;
    m->context = jpc_decoder_new(&io, nullptr, stream, &status);
    if (!m->context)
        return fail(status);
    JpcContext* ctx = m->context;
    // Only the low 16 bits of the requested code count, so a packed header code such as 0x180000 |
    // code selects the same colour.
    const int header = jpc_decoder_read_header(ctx, jpc_color_from_cmod(static_cast<std::uint16_t>(requested_code)),
                                               data_length, tables);
    if (header <= 0)
        return fail(header);
    // A single component is looked up as 0x111111 whatever its own factors, so it passes in both
    // modes.
    if (!jpc_sampling_accepted(jpc_get_components(ctx) == 1 ? 0x111111 : jpc_get_sampling(ctx),
                               !jpc_is_progressive(ctx)))
        return fail(JPC_UNSUPPORTED_SAMPLING);
    jpc_decoder_set_color_convert(ctx, luminance_only);
    if (jpc_decoder_set_scale(ctx, scale) != JPC_OK)
        return fail(JPC_BAD_ARGUMENT);
    jpc_decoder_set_line_limit(ctx, strip_height);
    const int start = jpc_decoder_start(ctx);
    // A header result above 1 is a warning, kept only when the start gives JPC_OK; otherwise the
    // start's own result is reported.
    m->status = jpc_result_to_status(start == JPC_OK && header > 1 ? header : start);
    return m;
}
