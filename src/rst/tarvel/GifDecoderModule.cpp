#include "tarvel/GifDecoderModule.h"

#include <cstdlib>
#include <cstring>

#include "tarvel/LzwDecoderModule.h"

namespace {

constexpr int kTableBytes = 768;

// What the header parse finds.
struct GifImageInfo {
    std::int32_t width;
    std::int32_t height;
    std::int32_t color_word;
    bool interlaced;
    std::uint8_t* table; // 768 bytes, three planes; owned by the caller when kept
};

struct GifDecoder : CmodModule {
    CmodModule* upstream; // the chained LZW decoder (owned)
    MondrelStream* stream;
    std::int32_t image_width;
    std::int32_t image_height;
    std::int32_t zero;
    std::int32_t color_word;
    std::int32_t row_bytes;
    std::int32_t row_count;
    std::int16_t interlaced;
    std::uint8_t* table;
    std::uint8_t* interlace; // the even rows in the order the passes decoded them, grown as they arrive
    std::int64_t decoded;    // even rows decoded whole; the rows after them read as zeros
    bool broken;             // the decoder failed before every even row was decoded
    std::int64_t requests;   // line requests so far, the rows skipped at construction included
};

// A colour table of 2^bits entries from the stream into a new zero-filled table; null when out of memory.
// A short table keeps zeros where the file ends.
std::uint8_t* read_color_table(MondrelStream* s, int bits)
{
    auto* table = static_cast<std::uint8_t*>(std::calloc(1, kTableBytes));
    if (!table)
        return nullptr;
    std::uint8_t rgb[kTableBytes];
    const int entries = 1 << bits;
    const std::int32_t got = s->read(rgb, 3, entries, s->context);
    for (int i = 0; i < got && i < entries; ++i) {
        table[i] = rgb[3 * i];
        table[256 + i] = rgb[3 * i + 1];
        table[512 + i] = rgb[3 * i + 2];
    }
    return table;
}

std::int32_t get16_or_zero(MondrelStream* s)
{
    const std::int32_t v = s->get16(s->context);
    return v < 0 ? 0 : v & 0xFFFF;
}

// Reads the signature, the screen descriptor, the global table and the blocks up to the first image
// descriptor. 1 (also for a file that ends with its trailer without an image: width and height stay 0),
// -12 (no signature, or the data end before the image descriptor is whole), -3 or -1. The table
// goes to info->table only when keep is set.
std::int32_t gif_read_image_info(MondrelStream* s, GifImageInfo* info, bool keep)
{
    void* c = s->context;
    const std::int32_t byte_order = s->set_byte_order(s, 1);
    std::int32_t result = CMOD_OK;
    std::uint8_t* table = nullptr;
    int table_bits = 0;
    *info = GifImageInfo{};
    std::uint8_t sig[6];
    if (s->read(sig, 1, 6, c) != 6 || (std::memcmp(sig, "GIF87a", 6) != 0 && std::memcmp(sig, "GIF89a", 6) != 0)) {
        result = CMOD_NOT_THIS_FORMAT;
    } else {
        get16_or_zero(s);
        get16_or_zero(s);
        std::int32_t flags = s->getc(c);
        s->getc(c);
        s->getc(c);
        if (flags < 0)
            flags = 0;
        if (flags & 0x80) {
            table_bits = (flags & 7) + 1;
            table = read_color_table(s, table_bits);
            if (!table)
                result = CMOD_NO_MEMORY;
        }
        // Data that end before the image descriptor is whole (the start of a file still being copied)
        // are no GIF that can be told: -12.
        while (result != CMOD_NO_MEMORY) {
            const std::int32_t b = s->getc(c);
            if (b < 0) {
                if (result == CMOD_OK)
                    result = CMOD_NOT_THIS_FORMAT;
                break;
            }
            if (b == 0x3B)
                break;
            if (b == 0x00)
                continue;
            if (b == 0x21) {
                s->getc(c);
                std::uint8_t skip[255];
                for (;;) {
                    const std::int32_t n = s->getc(c);
                    if (n <= 0 || s->read(skip, 1, n, c) != n)
                        break;
                }
                continue;
            }
            if (b != 0x2C) {
                result = CMOD_FORMAT_ERROR;
                continue;
            }
            get16_or_zero(s);
            get16_or_zero(s);
            info->width = get16_or_zero(s);
            info->height = get16_or_zero(s);
            const std::int32_t image_flags = s->getc(c);
            if (image_flags < 0) {
                result = CMOD_NOT_THIS_FORMAT;
                break;
            }
            if (image_flags & 0x80) {
                std::free(table);
                table_bits = (image_flags & 7) + 1;
                table = read_color_table(s, table_bits);
                if (!table)
                    result = CMOD_NO_MEMORY;
            } else if (!table) {
                result = CMOD_FORMAT_ERROR;
            }
            info->interlaced = (image_flags & 0x40) != 0;
            break;
        }
    }
    info->color_word = GIF_COLOR_WORD_INDEXED;
    if (table && table_bits == 1)
        info->color_word = table[0] == 0 && table[256] == 0 && table[512] == 0 ? GIF_COLOR_WORD_GRAY
                                                                                : GIF_COLOR_WORD_GRAY_REVERSE;
    if (keep)
        info->table = table;
    else
        std::free(table);
    s->set_byte_order(s, byte_order);
    return result;
}

std::int32_t gif_header(CmodModule* module, void* out)
{
    auto* m = static_cast<GifDecoder*>(module);
    auto* h = static_cast<CmodImageHeader*>(out);
    const std::int32_t r = m->upstream->header(m->upstream, h);
    h->height = m->row_count;
    return r;
}

std::int32_t gif_line(CmodModule* module, std::uint8_t* line)
{
    auto* m = static_cast<GifDecoder*>(module);
    ++m->requests;
    return m->upstream->line(m->upstream, line);
}

// The first three passes of an interlaced image: first row and step.
constexpr int kPass[3][2] = {{0, 8}, {4, 8}, {2, 4}};

// Where even row k of an image of h rows stands among the rows of the first three passes, in decoding order.
std::int64_t even_row_index(std::int64_t k, std::int64_t h)
{
    const std::int64_t pass0 = (h + 7) / 8, pass1 = (h + 3) / 8;
    if (k % 8 == 0)
        return k / 8;
    if (k % 8 == 4)
        return pass0 + k / 8;
    return pass0 + pass1 + k / 4;
}

// The even rows (passes 1-3) decoded into a store that grows as rows really arrive, so that a header's
// height over a few bytes of data costs no more than those bytes decode to. False when memory runs out.
bool decode_even_rows(GifDecoder* m)
{
    const std::size_t w = static_cast<std::size_t>(m->row_bytes ? m->row_bytes : 1);
    const std::int64_t h = m->image_height;
    std::int64_t capacity = 0;
    for (int p = 0; p < 3; ++p)
        for (std::int64_t r = kPass[p][0]; r < h; r += kPass[p][1]) {
            if (m->decoded == capacity) {
                capacity = capacity ? capacity * 2 : 16;
                auto* grown = static_cast<std::uint8_t*>(std::realloc(m->interlace, static_cast<std::size_t>(capacity) * w));
                if (!grown)
                    return false;
                m->interlace = grown;
            }
            // Once the decoder fails, the rows left read as zeros and fail when they are asked for.
            if (m->upstream->line(m->upstream, m->interlace + static_cast<std::size_t>(m->decoded) * w) <= 0) {
                m->broken = true;
                return true;
            }
            ++m->decoded;
        }
    return true;
}

std::int32_t gif_line_interlaced(CmodModule* module, std::uint8_t* line)
{
    auto* m = static_cast<GifDecoder*>(module);
    const std::int64_t k = m->requests++;
    const std::size_t w = static_cast<std::size_t>(m->row_bytes);
    const std::int64_t h = m->image_height;
    if (k >= h) {
        std::memset(line, 0, w);
        return CMOD_FORMAT_ERROR;
    }
    if (k == 0 && !decode_even_rows(m)) {
        std::free(m->interlace);
        m->interlace = nullptr;
        m->decoded = -1;
    }
    // Without the store of even rows the decoder stands somewhere inside the passes: no row, odd or even,
    // is the image's any more.
    if (m->decoded < 0) {
        std::memset(line, 0, w);
        return CMOD_NO_MEMORY;
    }
    if (k % 2 == 1)
        return m->upstream->line(m->upstream, line);
    const std::int64_t at = even_row_index(k, h);
    if (at < m->decoded) {
        std::memcpy(line, m->interlace + static_cast<std::size_t>(at) * w, w);
        return CMOD_OK;
    }
    std::memset(line, 0, w);
    return m->broken ? CMOD_FORMAT_ERROR : CMOD_OK;
}

std::int32_t gif_free(CmodModule* module)
{
    auto* m = static_cast<GifDecoder*>(module);
    std::int32_t r = CMOD_OK;
    std::free(m->table);
    std::free(m->interlace);
    if (m->upstream)
        r = m->upstream->free(m->upstream);
    cmod_release(m);
    return r;
}

} // namespace

CmodModule* gif_decoder_module_new(MondrelStream* stream, int first_row, int row_count)
{
    if (!stream)
        return cmod_error_new(CMOD_BAD_ARGUMENT);
    void* c = stream->context;
    const std::int32_t start = stream->tell(c);
    auto* m = cmod_allocate<GifDecoder>();
    if (!m)
        return cmod_error_new(CMOD_NO_MEMORY);
    m->status = CMOD_OK;
    m->header = gif_header;
    m->free = gif_free;
    m->stream = stream;
    std::int32_t result;
    {
        GifImageInfo info;
        result = gif_read_image_info(stream, &info, true);
        m->table = info.table;
        m->image_width = info.width;
        m->image_height = info.height;
        m->color_word = info.color_word;
        m->interlaced = info.interlaced ? 1 : 0;
    }
    if (result > 0) {
        m->line = m->interlaced ? gif_line_interlaced : gif_line;
        const std::int32_t height = m->image_height;
        if (first_row < 0 || row_count <= 0)
            result = CMOD_BAD_ARGUMENT;
        if (first_row >= height)
            first_row = height - 1;
        if (first_row < 0)
            result = CMOD_BAD_ARGUMENT;
        if (static_cast<std::int64_t>(first_row) + row_count > height)
            row_count = height - first_row;
        m->row_bytes = m->image_width;
        m->row_count = row_count;
    }
    std::int32_t code_size = 0;
    if (result > 0) {
        // Sizes above 8 would put roots past the tables; 0 would never widen.
        code_size = stream->getc(c);
        if (code_size < 0)
            result = CMOD_NOT_THIS_FORMAT; // the data end before the image's code size
        else if (code_size < 1 || code_size > 8)
            result = CMOD_FORMAT_ERROR;
    }
    if (result > 0) {
        const CmodImageHeader h{m->image_width, m->image_height, GIF_COLOR_WORD_INDEXED, 0, m->table};
        m->upstream = m->interlaced ? lzw_decoder_new(stream, 0, m->image_height, &h, m->row_bytes, code_size,
                                                      LZW_TYPE_GIF, 1)
                                    : lzw_decoder_new(stream, first_row, row_count, &h, m->row_bytes, code_size,
                                                      LZW_TYPE_GIF, 1);
        if (!m->upstream)
            result = CMOD_NO_MEMORY;
        else if (m->upstream->status <= 0)
            result = m->upstream->status;
    }
    if (result > 0 && m->interlaced && first_row > 0) {
        auto* scratch = static_cast<std::uint8_t*>(std::malloc(m->row_bytes ? m->row_bytes : 1));
        if (!scratch) {
            result = CMOD_NO_MEMORY;
        } else {
            for (int i = 0; i < first_row; ++i)
                m->line(m, scratch);
            std::free(scratch);
        }
    }
    if (result <= 0) {
        stream->seek(c, start, 0);
        return cmod_dispose_and_fail(m, result);
    }
    return m;
}

GifProbeRecord* gif_probe_header(MondrelStream* stream)
{
    if (!stream)
        return nullptr;
    const std::int32_t start = stream->tell(stream->context);
    auto* record = static_cast<GifProbeRecord*>(std::calloc(1, sizeof(GifProbeRecord)));
    if (!record)
        return nullptr;
    GifImageInfo info;
    record->status = gif_read_image_info(stream, &info, false);
    if (record->status > 0) {
        record->width = info.width;
        record->height = info.height;
        record->color_word = info.color_word;
        record->word8 = 2048;
        record->word9 = 7;
    }
    stream->seek(stream->context, start, 0);
    return record;
}
