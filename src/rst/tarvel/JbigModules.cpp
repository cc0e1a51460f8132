/*
 * Wraps the JBIG core as line-by-line image modules: a writer and a reader for bilevel T.85
 * images, and a pair for colour T.43 images. Creation functions fill in the header, line and free
 * callbacks; the caller asks for the header, passes lines one at a time and ends with the free
 * call. T.85 lines go straight between caller and core. T.43 lines are split into or joined from
 * bit planes held in row buffers, because the core works through planes in its own order. Core
 * errors stay in the context and become module statuses through mapped.
 */
#include "tarvel/JbigModules.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The context block of every JBIG module: the core context and the byte stream behind it.
struct JbigBlock {
    JbigContext ctx;
    void* stream; // MondrelStream (encoders) or InputStorage (readers)
    void* spare;
};

// The block comes from calloc, so the context starts as zero bytes and no constructor runs. It is
// released with std::free, which means JbigBlock and what derives from it must stay plain data.
JbigBlock* block_new(void* stream)
{
    auto* b = static_cast<JbigBlock*>(std::calloc(1, sizeof(JbigBlock)));
    if (b)
        b->stream = stream;
    return b;
}

// The core's byte callback returns nothing, so a failed write can only be reported by setting the
// context's error, which the module functions later turn into a status.
void jbig_stream_sink(JbigContext* c, int byte, void* argument)
{
    auto* s = static_cast<MondrelStream*>(argument);
    if (s->putc(byte, s->context) == -1)
        jbig_set_error(c, JBIG_ERR_IO);
}

// A short write counts as a complete failure: if 100 bytes are asked for and 60 are taken, the
// core is told 0. Unlike the byte sink it leaves the context's error alone and reports through the
// return value.
int jbig_stream_write(JbigContext*, void* argument, const std::uint8_t* bytes, int n)
{
    auto* s = static_cast<MondrelStream*>(argument);
    return s->write(bytes, 1, n, s->context) == n ? n : 0;
}

// At the end of the data the core still gets a byte value, 0, so the error set in the context is
// the sole sign that the byte is not real.
int jbig_storage_source(JbigContext* c, void* argument)
{
    const int b = static_cast<InputStorage*>(argument)->get();
    if (b < 0) {
        jbig_set_error(c, JBIG_ERR_IO);
        return 0;
    }
    return b;
}

// The decoder's block source: coded data in blocks, once the header and the stream's height are read.
int jbig_storage_read(JbigContext* c, void* argument, std::uint8_t* buffer, int n)
{
    const int got = static_cast<InputStorage*>(argument)->read(buffer, n);
    if (got <= 0) {
        jbig_set_error(c, JBIG_ERR_IO);
        return 0;
    }
    return got;
}

// Starts the decoder on block input; the storage is left just past the bytes it used (give_back).
std::int32_t start_decoding(JbigContext* c)
{
    // Up to this point the core reads byte by byte, which leaves the storage exactly after the
    // header. Block reads run ahead of what is decoded, so anything that needs the exact position,
    // such as the NEWLEN scan, has to happen before this switch.
    jbig_dec_set_block_input(c, jbig_storage_read);
    return jbig_dec_start(c);
}

// Block input may have fetched more than the decoder used. If the last block held 4096 bytes and
// 96 were not consumed, the storage moves back by 96, so whoever reads next starts right behind
// the coded image. It must run before the context is freed.
void give_back(const JbigContext* c, InputStorage* storage)
{
    if (const std::uint32_t n = jbig_dec_unread(c))
        storage->move(-static_cast<int>(n));
}

std::int32_t mapped(const JbigContext* c)
{
    return c->error ? jbig_error_to_status(c->error) : CMOD_OK;
}

// Stops at the first byte the stream refuses, so a failure can leave part of the sequence written.
// Nothing is rewound here.
std::int32_t put_bytes(MondrelStream* s, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (s->putc(p[i], s->context) == -1)
            return CMOD_IO_ERROR;
    return CMOD_OK;
}

// ---------------------------------------------------------------- T.85 encoder

struct JbigT85Encoder : CmodModule {
    std::int32_t row_bytes;
    // Counts the lines the core accepted. The free function compares it with height to see whether
    // the image was ended early, and uses it as the new height.
    std::int32_t lines_coded;
    JbigBlock* block;
    std::int32_t l0;
    std::uint8_t mx;
    std::uint8_t options;
    std::int32_t height;
    // Set when the first line arrives, since starting the core is put off until then. The free
    // function starts the core itself if no line ever came.
    bool started;
};

// Configures the core and writes the JBIG header at once. The setters have to come between
// jbig_enc_init and jbig_enc_write_header, because the header records the size and options they
// choose.
std::int32_t t85_enc_header(CmodModule* m, void* out)
{
    auto* e = static_cast<JbigT85Encoder*>(m);
    const auto* h = static_cast<const CmodEncoderHeader*>(out);
    if (!h || !e->block)
        return CMOD_BAD_ARGUMENT;
    // The upper half of the code word is the bits per pixel and the lower half the colour type;
    // T.85 takes one bit per pixel.
    if ((h->image.code >> 16) != 1)
        return CMOD_BITS_CONFLICT;
    // Negative sizes become 0 before the unsigned conversion, which would otherwise turn -1 into
    // 4294967295.
    const std::uint32_t width = h->image.width > 0 ? std::uint32_t(h->image.width) : 0;
    const std::uint32_t height = h->image.height > 0 ? std::uint32_t(h->image.height) : 0;
    // Rows are packed eight pixels to a byte and rounded up: a width of 1728 gives 216 bytes and
    // 1729 gives 217. The sum is done in 64 bits so that adding 7 cannot wrap.
    e->row_bytes = std::int32_t((std::uint64_t{width} + 7) / 8);
    e->height = std::int32_t(height);
    JbigContext* c = &e->block->ctx;
    jbig_enc_init(c, 0, 1, 4, sizeof(JbigContext));
    jbig_enc_set_size(c, width, height);
    jbig_enc_set_output(c, jbig_stream_sink, e->block->stream);
    jbig_enc_set_block_output(c, jbig_stream_write);
    // A zero l0 or mx means the caller made no choice, so the setter is skipped and the core keeps
    // the value from its initialisation.
    if (e->l0)
        jbig_enc_set_l0(c, std::uint32_t(e->l0));
    if (e->mx)
        jbig_enc_set_mx(c, e->mx);
    // Only the bits in this mask are handed to the core as coding options. Others do not reach it
    // this way; the T.43 encoder, for example, reads bit 0 itself to choose the plane order.
    if (e->options & 0x68)
        jbig_enc_set_options(c, e->options & 0x68);
    jbig_enc_write_header(c);
    return mapped(c);
}

// Codes one packed row directly from the caller's buffer. A row that fails is not counted in
// lines_coded, so the free function sees the image as incomplete.
std::int32_t t85_enc_line(CmodModule* m, std::uint8_t* line)
{
    auto* e = static_cast<JbigT85Encoder*>(m);
    JbigContext* c = &e->block->ctx;
    if (!e->started) {
        e->started = true;
        jbig_enc_start(c);
    }
    if (jbig_enc_line(c, line))
        return mapped(c);
    ++e->lines_coded;
    return CMOD_OK;
}

// Ends the stream and reports whether that worked. With a header of 100 lines and 60 coded, a
// stream that allows a variable length gets NEWLEN 60 and ends as a 60-line image; any other
// stream is marked as failed.
std::int32_t t85_enc_free(CmodModule* m)
{
    auto* e = static_cast<JbigT85Encoder*>(m);
    std::int32_t status = CMOD_OK;
    if (JbigBlock* b = e->block) {
        JbigContext* c = &b->ctx;
        // An image ended early becomes a shorter image where the header allows it, else a failure.
        if (e->lines_coded < e->height && !c->error) {
            // NEWLEN and the finishing step need a started core, so an image that received no
            // lines at all is started here first.
            if (!e->started)
                jbig_enc_start(c);
            if (c->options & JBIG_OPT_VLENGTH)
                jbig_enc_newlen(c, std::uint32_t(e->lines_coded));
            else
                jbig_set_error(c, JBIG_ERR_NO_MARKER);
        }
        jbig_enc_finish(c);
        // Read after jbig_enc_finish, so that errors from flushing the last data are included, and
        // before the block holding the context is freed.
        status = mapped(c);
        std::free(b);
    }
    cmod_release(m);
    return status;
}

// ---------------------------------------------------------------- T.43 layouts and planes

const char kG3fax[] = "G3FAX";

// The four parameter bytes of a layout's T.43 colour space (the space itself comes with the layout): the
// bits of each component, or the plane count for the layouts of 1-bit components.
void jbig_t43_color_space(int components, const std::uint8_t bits[4], std::uint8_t params[4])
{
    // Worked cases: one 8-bit component gives 8,0,0,0; three 8-bit components give 8,8,8,0; three
    // 1-bit components give 3,0,0,0 and four give 4,0,0,0. The reader checks these bytes when it
    // chooses a layout from the colour space.
    params[0] = bits[0];
    params[1] = components > 1 ? bits[1] : std::uint8_t(0);
    params[2] = components > 2 ? bits[2] : std::uint8_t(0);
    params[3] = 0;
    if (components == 3 && bits[0] == 1)
        params[0] = 3, params[1] = params[2] = 0;
    if (components == 4)
        params[0] = 4, params[1] = params[2] = 0;
}

// Writes everything that precedes the JBIG data: the start marker, then the marker segments,
// closing with the end-of-segments segment. A write error is kept in r and the later writes are
// skipped, so the first failure is the one returned.
std::int32_t jbig_t43_write_segments(MondrelStream* s, int color_space, const std::uint8_t* params, int resolution,
                                     const std::uint8_t* colormap, bool fax4)
{
    std::uint8_t buf[64];
    auto id = [&](std::uint8_t* p) {
        std::memcpy(p, kG3fax, 5);
        if (fax4)
            p[3] = '4';
    };
    std::int32_t r = CMOD_OK;
    const std::uint8_t start[2] = {0xFF, 0xA8};
    // Each length field counts itself but not the two marker bytes. For the basic segment 0x12 is
    // 18: 2 for the length, 5 for the identifier, 1 for the type and 10 for the payload, which is
    // the payload size jbig_t43_parse_segments insists on.
    r = put_bytes(s, start, 2);
    // Basic segment.
    std::uint8_t* p = buf;
    *p++ = 0xFF, *p++ = 0xE1, *p++ = 0x00, *p++ = 0x12;
    id(p), p += 5;
    *p++ = 0x00, *p++ = 0x07, *p++ = 0xCD;
    *p++ = std::uint8_t(resolution >> 8), *p++ = std::uint8_t(resolution);
    *p++ = 0x00, *p++ = std::uint8_t(color_space);
    for (int i = 0; i < 4; ++i)
        *p++ = params[i];
    if (r == CMOD_OK)
        r = put_bytes(s, buf, std::size_t(p - buf));
    if (color_space == 16 || color_space == 17 || color_space == 48) {
        const int b1 = color_space == 16 ? 8 : color_space == 17 ? 12 : params[1];
        const int b2 = color_space == 16 ? 8 : color_space == 17 ? 12 : params[2];
        const std::uint16_t gamut[6] = {0, 100, std::uint16_t(1u << (b1 - 1)), 1,
                                        std::uint16_t((1u << (b2 - 3)) + (1u << (b2 - 2))), 1};
        p = buf;
        *p++ = 0xFF, *p++ = 0xE1, *p++ = 0x00, *p++ = 0x14;
        id(p), p += 5;
        *p++ = 0x01;
        for (std::uint16_t v : gamut)
            *p++ = std::uint8_t(v >> 8), *p++ = std::uint8_t(v);
        *p++ = 0xFF, *p++ = 0xE1, *p++ = 0x00, *p++ = 0x0C;
        // The length 0x0C written before this is 12: 2 for the length, 5 for the identifier, 1 for
        // the type and 4 for the illuminant.
        id(p), p += 5;
        *p++ = 0x02, *p++ = 0x00, *p++ = 'D', *p++ = '5', *p++ = '0';
        if (r == CMOD_OK)
            r = put_bytes(s, buf, std::size_t(p - buf));
    }
    if (colormap) {
        // The table has one entry for each value the component can take, so 8 bits give 256
        // entries. jbig_t43_layout lets a colormap through only for the 8-bit palette layout,
        // which keeps the index below 256 in each of the colormap's three tables.
        const std::uint32_t n = 1u << params[0];
        // This segment has a four-byte length, so the fixed part is 4 + 5 + 1 + 2 + 4 = 16 bytes,
        // plus three per entry: 784 for 256 entries.
        const std::uint32_t len = 3 * n + 16;
        p = buf;
        *p++ = 0xFF, *p++ = 0xE3;
        *p++ = std::uint8_t(len >> 24), *p++ = std::uint8_t(len >> 16), *p++ = std::uint8_t(len >> 8),
        *p++ = std::uint8_t(len);
        id(p), p += 5;
        *p++ = 0x03, *p++ = 0, *p++ = 0;
        *p++ = std::uint8_t(n >> 24), *p++ = std::uint8_t(n >> 16), *p++ = std::uint8_t(n >> 8), *p++ = std::uint8_t(n);
        if (r == CMOD_OK)
            r = put_bytes(s, buf, std::size_t(p - buf));
        for (std::uint32_t i = 0; i < n && r == CMOD_OK; ++i) {
            // In memory the colormap is three consecutive tables of 256 bytes, one per component;
            // in the stream the three values of an entry stand together.
            const std::uint8_t e[3] = {colormap[i], colormap[256 + i], colormap[512 + i]};
            r = put_bytes(s, e, 3);
        }
    }
    // The end segment has no payload, so its length of 8 is just the length field, the identifier
    // and the type byte 0xFF.
    p = buf;
    *p++ = 0xFF, *p++ = 0xE1, *p++ = 0x00, *p++ = 0x08;
    id(p), p += 5;
    *p++ = 0xFF;
    if (r == CMOD_OK)
        r = put_bytes(s, buf, std::size_t(p - buf));
    return r;
}

// Plane buffers: P blocks of plane rows, room for `rows` rows each to begin with; the batch of `batch_rows`
// rows they may grow to is checked in 64 bits against the caps.
constexpr std::uint32_t kFirstPlaneRows = 256;

// Returns the buffers, or null with the reason in status; status is left alone on success. The
// initial row count goes to held, from which planes_reserve later grows them. The caller owns the
// result and releases it with planes_free and the same plane count.
std::uint8_t** planes_new(int planes, std::uint32_t plane_row_bytes, std::uint32_t batch_rows, std::int32_t& held,
                          std::int32_t& status)
{
    // The cap is tested for the full batch, although fewer rows are allocated now, so later growth
    // stays within what was approved. An empty batch is refused as well, because the line
    // functions take row numbers modulo the batch size.
    const std::int64_t bytes = std::int64_t(planes) * plane_row_bytes * std::int64_t(batch_rows);
    if (batch_rows == 0 || bytes > kJbigT43BufferCap) {
        status = CMOD_FORMAT_ERROR;
        return nullptr;
    }
    const std::uint32_t rows = batch_rows < kFirstPlaneRows ? batch_rows : kFirstPlaneRows;
    auto** v = static_cast<std::uint8_t**>(std::calloc(std::size_t(planes), sizeof(std::uint8_t*)));
    if (!v) {
        status = CMOD_NO_MEMORY;
        return nullptr;
    }
    for (int k = 0; k < planes; ++k) {
        v[k] = static_cast<std::uint8_t*>(std::calloc(std::size_t(plane_row_bytes) * rows, 1));
        if (!v[k]) {
            // Gives back the planes allocated before the failing one, so a failure leaves nothing
            // for the caller to free.
            for (int j = 0; j < k; ++j)
                std::free(v[j]);
            std::free(v);
            status = CMOD_NO_MEMORY;
            return nullptr;
        }
    }
    held = std::int32_t(rows);
    return v;
}

// Room for row `row` (below batch_rows) in every plane buffer, doubling what is held; false when memory fails.
bool planes_reserve(std::uint8_t** v, int planes, std::uint32_t plane_row_bytes, std::int32_t& held,
                    std::uint32_t row, std::uint32_t batch_rows)
{
    if (row < std::uint32_t(held))
        return true;
    // Doubling keeps the number of reallocations low for tall batches. With 256 rows held and a
    // batch of 1000, row 256 raises the count to 512, row 512 asks for 1024 and is held to 1000.
    std::uint64_t rows = std::uint64_t(held) * 2;
    if (rows <= row)
        rows = std::uint64_t(row) + 1;
    if (rows > batch_rows)
        rows = batch_rows;
    for (int k = 0; k < planes; ++k) {
        void* grown = std::realloc(v[k], std::size_t(plane_row_bytes) * std::size_t(rows));
        // The planes before this one may already be larger, but held still has the old count,
        // which is true of all of them. The pointers stay valid and planes_free can release them
        // as usual.
        if (!grown)
            return false;
        v[k] = static_cast<std::uint8_t*>(grown);
    }
    // Updated only after the last plane has grown, since held promises that many rows in every
    // plane. The added rows are not cleared by realloc, so a row has to be filled before it is
    // read; jbig_t43_split_planes clears its row first.
    held = std::int32_t(rows);
    return true;
}

// Takes the array by reference and nulls it, so a second call does nothing and a null planes
// pointer can serve as the sign that no buffers exist.
void planes_free(std::uint8_t**& v, int planes)
{
    if (!v)
        return;
    for (int k = 0; k < planes; ++k)
        std::free(v[k]);
    std::free(v);
    v = nullptr;
}

// ---------------------------------------------------------------- T.43 encoder

struct JbigT43Encoder : CmodModule {
    std::int32_t row_bytes;
    std::int32_t plane_row_bytes;
    // Null once the image is complete: the last line frees the block early, and the line and free
    // functions take a null block as finished.
    JbigBlock* block;
    std::int32_t l0;
    std::uint8_t mx;
    std::uint8_t options;
    std::uint8_t components;
    std::uint8_t bits[4];
    // The number of bit planes, which is the sum of bits: 3, 4, 8 or 24 for the layouts
    // jbig_t43_layout accepts.
    std::uint8_t p;
    std::int32_t width, height, code;
    std::int32_t resolution;
    const std::uint8_t* colormap;
    std::uint8_t color_space;
    std::uint8_t gray;
    std::uint8_t** planes;
    // Rows currently allocated in each plane buffer. It grows towards rows_per_batch, the number
    // of rows collected before any are coded.
    std::int32_t rows_per_buffer;
    std::uint8_t smid;
    std::int32_t l0_used;
    // A line counts as received when its bits are in the plane buffers, and as coded when its last
    // plane has gone through the core. In between, the buffers are the only place that holds it.
    std::int32_t lines_coded;
    std::int32_t lines_received;
    std::int32_t rows_per_batch;
};

void t43_enc_release(JbigT43Encoder* e)
{
    planes_free(e->planes, e->p);
    std::free(e->block);
    e->block = nullptr;
}

// Writes the T.43 segments and the JBIG header, starts the core and sets up the plane buffers.
// Planes that already exist make a second header call an error.
std::int32_t t43_enc_header(CmodModule* m, void* out)
{
    auto* e = static_cast<JbigT43Encoder*>(m);
    const auto* h = static_cast<const CmodEncoderHeader*>(out);
    if (!h || !e->block || e->planes)
        return CMOD_BAD_ARGUMENT;
    e->width = h->image.width;
    e->height = h->image.height;
    e->code = h->image.code;
    e->resolution = h->extra;
    e->colormap = h->image.colormap;
    int components = 0, space = 0;
    bool gray = false;
    std::uint8_t bits[4] = {};
    const std::int32_t lay = jbig_t43_layout(std::uint16_t(e->code & 0xFFFF), e->code >> 16, e->colormap != nullptr,
                                             components, bits, gray, space);
    if (lay != CMOD_OK)
        return lay;
    e->components = std::uint8_t(components);
    std::memcpy(e->bits, bits, 4);
    e->gray = gray;
    e->color_space = std::uint8_t(space);
    e->p = std::uint8_t(bits[0] + bits[1] + bits[2] + bits[3]);
    if (e->width <= 0 || e->height <= 0)
        return CMOD_BAD_ARGUMENT;
    MondrelStream* s = static_cast<MondrelStream*>(e->block->stream);
    std::uint8_t pbytes[4];
    jbig_t43_color_space(components, bits, pbytes);
    // The segments go straight to the stream, ahead of the core's first output, because the JBIG
    // header has to follow them directly.
    std::int32_t r = jbig_t43_write_segments(s, space, pbytes, e->resolution, e->colormap, (e->options & 0x80) != 0);
    if (r != CMOD_OK)
        return r;
    JbigContext* c = &e->block->ctx;
    jbig_enc_init(c, 3, 1, 4, sizeof(JbigContext));
    jbig_enc_set_size(c, std::uint32_t(e->width), std::uint32_t(e->height));
    jbig_enc_set_planes(c, e->p);
    jbig_enc_set_output(c, jbig_stream_sink, s);
    jbig_enc_set_block_output(c, jbig_stream_write);
    if (e->l0)
        jbig_enc_set_l0(c, std::uint32_t(e->l0));
    if (e->mx)
        jbig_enc_set_mx(c, e->mx);
    if (e->options & 0x68)
        jbig_enc_set_options(c, e->options & 0x68);
    // SMID is asked for unless option bit 0 is set. It lets the encoder work stripe by stripe, so
    // the buffers need to hold one stripe of each plane instead of the whole image.
    jbig_enc_set_order(c, JBIG_ORDER_ILEAVE | ((e->options & 1) ? 0 : JBIG_ORDER_SMID));
    jbig_enc_write_header(c);
    jbig_enc_start(c);
    if (c->error)
        return mapped(c);
    e->plane_row_bytes = std::int32_t((std::uint32_t(e->width) + 7) / 8);
    e->row_bytes = std::int32_t((std::int64_t(e->width) * (e->code >> 16) + 7) / 8);
    // The order and stripe height are read back from the started context, since the buffers must
    // match what the core uses, including an l0 the caller left to it.
    e->smid = (c->order & JBIG_ORDER_SMID) ? 1 : 0;
    e->l0_used = std::int32_t(c->l0 > 0x7FFFFFFF ? 0x7FFFFFFF : c->l0);
    // For 300 lines and stripes of 128, the batch is 128 rows with SMID and 300 without.
    e->rows_per_batch = e->smid ? (e->l0_used < e->height ? e->l0_used : e->height) : e->height;
    r = CMOD_OK;
    e->planes = planes_new(e->p, std::uint32_t(e->plane_row_bytes), std::uint32_t(e->rows_per_batch),
                           e->rows_per_buffer, r);
    return e->planes ? CMOD_OK : r;
}

std::int32_t t43_enc_line(CmodModule* m, std::uint8_t* line)
{
    auto* e = static_cast<JbigT43Encoder*>(m);
    if (!e->block)
        return CMOD_OK; // the image is complete: surplus lines are ignored
    if (!e->planes)
        return CMOD_BAD_ARGUMENT;
    if (e->lines_coded >= e->height)
        return CMOD_OK;
    const std::size_t row = std::size_t(e->lines_received % e->rows_per_batch);
    if (!planes_reserve(e->planes, e->p, std::uint32_t(e->plane_row_bytes), e->rows_per_buffer, std::uint32_t(row),
                        std::uint32_t(e->rows_per_batch)))
        return CMOD_NO_MEMORY;
    jbig_t43_split_planes(line, std::uint32_t(e->width), e->components, e->bits, e->gray, e->planes,
                          row * std::size_t(e->plane_row_bytes));
    ++e->lines_received;
    if (e->lines_received % e->rows_per_batch != 0 && e->lines_received != e->height)
        return CMOD_OK;
    JbigContext* c = &e->block->ctx;
    // The limit is fixed before the loop because lines_coded moves while the loop runs.
    std::int64_t end = std::int64_t(e->lines_coded) + e->rows_per_batch;
    if (end > e->height)
        end = e->height;
    // The core decides which plane and row comes next, and the loop serves whatever it asks for.
    // With SMID the row is counted within the stripe, otherwise within the image; both match the
    // way the rows were stored.
    while (!c->error && jbig_get_line(c) < end && jbig_get_plane(c) < e->p) {
        const std::uint32_t plane = jbig_get_plane(c);
        const std::uint32_t r = e->smid ? jbig_get_stripe_row(c) : jbig_get_line(c);
        jbig_enc_line(c, e->planes[plane] + std::size_t(r) * std::size_t(e->plane_row_bytes));
        if (plane + 1 == e->p)
            ++e->lines_coded;
    }
    if (c->error)
        return mapped(c);
    if (e->lines_coded >= e->height) {
        jbig_enc_finish(c);
        const std::uint8_t end_marker[2] = {0xFF, 0xA9};
        const std::int32_t r = put_bytes(static_cast<MondrelStream*>(e->block->stream), end_marker, 2);
        // Frees the buffers and the block as soon as the image is complete. Later lines are then
        // ignored and the free function has only the module itself to release.
        t43_enc_release(e);
        return r;
    }
    return CMOD_OK;
}

std::int32_t t43_enc_free(CmodModule* m)
{
    auto* e = static_cast<JbigT43Encoder*>(m);
    std::int32_t status = CMOD_OK;
    if (e->block) {
        // The image did not receive all its lines. With VLENGTH the lines received become the image: the
        // rows still held are coded, NEWLEN gives the height and the stream ends normally. Otherwise the
        // stream stays incomplete (no end marker) and the free fails.
        JbigContext* c = &e->block->ctx;
        bool ended = false;
        if (e->planes && !c->error && (c->options & JBIG_OPT_VLENGTH) && e->lines_received > 0 &&
            jbig_enc_newlen(c, std::uint32_t(e->lines_received)) == 0) {
            while (!c->error && jbig_get_plane(c) < e->p) {
                const std::uint32_t plane = jbig_get_plane(c);
                const std::uint32_t r = e->smid ? jbig_get_stripe_row(c) : jbig_get_line(c);
                jbig_enc_line(c, e->planes[plane] + std::size_t(r) * std::size_t(e->plane_row_bytes));
            }
            jbig_enc_finish(c);
            const std::uint8_t end_marker[2] = {0xFF, 0xA9};
            ended = !c->error &&
                    put_bytes(static_cast<MondrelStream*>(e->block->stream), end_marker, 2) == CMOD_OK;
        } else {
            jbig_enc_finish(c);
        }
        // An ended image is a success, a core error is passed on, and an image that is merely
        // incomplete becomes a format error.
        status = ended ? CMOD_OK : c->error ? mapped(c) : CMOD_FORMAT_ERROR;
        t43_enc_release(e);
    }
    cmod_release(m);
    return status;
}

// ---------------------------------------------------------------- T.85 reader

struct JbigT85Reader : CmodModule {
    InputStorage* storage;
    // Lines this reader will deliver: the stream's height, or fewer when the caller asked for
    // fewer.
    std::int32_t line_count;
    std::int32_t row_bytes;
    std::int32_t lines_delivered;
    JbigBlock* block;
    bool started;
};

// The height a VLENGTH stream ends with: the last NEWLEN value found by scanning the marker segments
// from the storage's position (restored afterwards); 0 when there is none.
std::uint32_t scan_newlen(InputStorage* storage)
{
    const int pos = storage->tell();
    std::uint32_t yd = 0;
    unsigned char buf[4096];
    int have = 0, at = 0;
    bool failed = false;
    // Hands out bytes from a local buffer and refills it from the storage. At the end it sets
    // failed and returns -1, which is why the callers test failed before using a value they
    // assembled.
    auto next = [&]() -> int {
        if (at == have) {
            have = storage->read(buf, int(sizeof buf));
            at = 0;
            if (have <= 0) {
                have = 0;
                failed = true;
                return -1;
            }
        }
        return buf[at++];
    };
    auto skip = [&](std::uint32_t n) {
        for (; n && !failed; --n)
            next();
    };
    // Reads on to the end of the storage, so a later NEWLEN replaces an earlier one. An FF
    // followed by a code other than the three below is passed over, which covers an escaped FF 00
    // in coded data.
    while (!failed) {
        int b = next();
        if (b != 0xFF)
            continue;
        // A run of FF bytes counts as one marker prefix; the first other byte is the marker code.
        do
            b = next();
        while (b == 0xFF);
        if (b == 0x05) {
            // The height is four bytes with the highest first: FF 05 00 00 01 2C sets yd to 300. A
            // value cut off by the end of the data is dropped.
            std::uint32_t v = 0;
            for (int i = 0; i < 4 && !failed; ++i)
                v = v << 8 | std::uint32_t(next());
            if (!failed)
                yd = v;
        } else if (b == 0x06) {
            // The contents of this marker and the next are stepped over, so that an FF 05 inside
            // them is not taken for a height. The first has six bytes, the second a four-byte
            // count and that many bytes.
            skip(6);
        } else if (b == 0x07) {
            std::uint32_t n = 0;
            for (int i = 0; i < 4 && !failed; ++i)
                n = n << 8 | std::uint32_t(next());
            skip(n);
        }
    }
    storage->seek(pos);
    return yd;
}

// The stream's height in lines, held to int32: with VLENGTH the one the last NEWLEN gives (never above the
// header's); -1 when a VLENGTH stream never gives its length, a format error.
std::int32_t stream_height(const JbigContext* c, InputStorage* storage)
{
    std::uint32_t yd = c->yd;
    if (c->options & JBIG_OPT_VLENGTH) {
        const std::uint32_t newlen = scan_newlen(storage);
        // For a header height of 1000, NEWLEN 300 gives 300 and NEWLEN 2000 leaves 1000. Without a
        // NEWLEN the header's height stands, unless it is the all-ones value for an unknown
        // height.
        if (newlen)
            yd = newlen < yd ? newlen : yd;
        else if (yd == 0xFFFFFFFFu)
            return -1;
    }
    return std::int32_t(yd >= 0x80000000u ? 0x7FFFFFFF : yd);
}

std::int32_t t85_reader_header(CmodModule* m, void* out)
{
    auto* r = static_cast<JbigT85Reader*>(m);
    auto* h = static_cast<JbigReaderHeader*>(out);
    if (!h)
        return CMOD_BAD_ARGUMENT;
    // Comes from the JBIG header, which was read when the reader was created, so the width is
    // known before decoding starts.
    h->width = std::int32_t(r->block->ctx.xd);
    h->height = r->line_count;
    h->code = 0x10000 | CMOD_COLOR_GRAY_REVERSE;
    h->extra = 0;
    h->palette = nullptr;
    return CMOD_OK;
}

std::int32_t t85_reader_line(CmodModule* m, std::uint8_t* line)
{
    auto* r = static_cast<JbigT85Reader*>(m);
    if (r->lines_delivered >= r->line_count)
        return 0;
    JbigContext* c = &r->block->ctx;
    // Decoding starts with the first line, so a caller that wants just the header does not trigger
    // block reads. An error from starting stays in the context.
    if (!r->started) {
        r->started = true;
        start_decoding(c);
    }
    // A NEWLEN met while decoding that ends the image before the count taken from the stream.
    if (c->line >= c->yd) {
        jbig_set_error(c, JBIG_ERR_NEWLEN);
        return mapped(c);
    }
    // A line is delivered once the decoder moved past it; an error met in the markers after it shows at
    // the next line. A source that ran dry before the line was decoded is the stream's early end, a
    // format error as a fax stream that breaks off is, not a failure of the storage (which reports its own).
    const std::uint32_t y = c->line;
    if (jbig_dec_line(c, line) && c->line == y)
        return c->error == JBIG_ERR_IO ? CMOD_FORMAT_ERROR : mapped(c);
    ++r->lines_delivered;
    return CMOD_OK;
}

std::int32_t t85_reader_free(CmodModule* m)
{
    auto* r = static_cast<JbigT85Reader*>(m);
    std::int32_t status = CMOD_OK;
    if (JbigBlock* b = r->block) {
        // A reader left before its last line ends without judging the rest of the stream.
        if (r->started && r->lines_delivered >= r->line_count)
            jbig_dec_finish(&b->ctx);
        // Taken after the optional finish, so that an error found in the closing markers still
        // reaches the caller. The context is needed by this call and the next, so the block is
        // freed last.
        status = mapped(&b->ctx);
        give_back(&b->ctx, r->storage);
        std::free(b);
    }
    cmod_release(m);
    return status;
}

// ---------------------------------------------------------------- T.43 reader

struct JbigT43Block : JbigBlock {
    // These fields are filled by jbig_t43_parse_segments. The colour space and its parameters are
    // then used to pick the layout.
    std::uint8_t color_space;
    std::uint8_t params[4];
    std::int16_t resolution;
    // Null until a colour table segment brings entries, then 768 bytes as three tables of 256. The
    // block owns it and t43_block_free releases it; the header call hands out the same pointer, so
    // it is valid only until the reader is freed.
    std::uint8_t* palette;
    std::uint8_t g3fax;
};

struct JbigT43Reader : CmodModule {
    InputStorage* storage;
    std::int32_t line_count;
    std::int32_t row_bytes;
    std::int32_t plane_row_bytes;
    JbigT43Block* block;
    std::uint8_t components;
    std::uint8_t bits[4];
    std::uint8_t p;
    std::int32_t xd;
    std::int32_t yd;
    std::int32_t code;
    std::int32_t extra;
    std::uint8_t gray;
    std::uint8_t** planes;
    std::int32_t rows_per_buffer;
    std::uint8_t smid;
    std::int32_t l0;
    // Counts lines with all their planes decoded. Lines from lines_delivered up to this count are
    // waiting in the plane buffers.
    std::int32_t lines_decoded;
    std::int32_t lines_delivered;
    std::int32_t rows_per_batch;
};

void t43_block_free(JbigT43Block* b)
{
    if (!b)
        return;
    std::free(b->palette);
    std::free(b);
}

// Reads the start marker and the "G3FAX" segments up to the end-of-segments segment.
std::int32_t jbig_t43_parse_segments(JbigT43Block* b, InputStorage* s)
{
    // Skips to the next FF, passes over repeated FF bytes and returns the marker code, or a
    // negative value at the end of the data. Bytes between segments are therefore ignored.
    auto find_marker = [&]() -> int {
        int v;
        do
            v = s->get();
        while (v >= 0 && v != 0xFF);
        while (v == 0xFF)
            v = s->get();
        return v;
    };
    const int first = find_marker();
    if (first != 0xA8)
        return CMOD_NOT_THIS_FORMAT;
    bool basic = false;
    for (;;) {
        const int marker = find_marker();
        if (marker < 0)
            return CMOD_IO_ERROR;
        if (marker != 0xE1 && marker != 0xE3)
            return CMOD_FORMAT_ERROR;
        std::int64_t length;
        if (marker == 0xE1) {
            const int h = s->get(), l = s->get();
            if (h < 0 || l < 0)
                return CMOD_IO_ERROR;
            // The stored length includes its own field, two bytes here and four for the E3 marker,
            // so that field is taken off. A basic segment of 18 leaves 16, and 10 after the
            // identifier and type byte.
            length = (h << 8 | l) - 2;
        } else {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
                const int x = s->get();
                if (x < 0)
                    return CMOD_IO_ERROR;
                v = v << 8 | std::uint32_t(x);
            }
            length = std::int64_t(v) - 4;
        }
        unsigned char id[5];
        if (s->read(id, 5) != 5)
            return CMOD_IO_ERROR;
        // The second character is not checked here but recorded in g3fax, so each segment read
        // overwrites what the one before it set.
        if (id[0] != 'G' || id[2] != 'F' || id[3] != 'A' || id[4] != 'X')
            return CMOD_FORMAT_ERROR;
        b->g3fax = id[1] == '3';
        const int type = s->get();
        if (type < 0)
            return CMOD_IO_ERROR;
        const std::int64_t payload = length - 6;
        if (type == 0) {
            unsigned char v[10];
            if (payload != 10)
                return CMOD_FORMAT_ERROR;
            if (s->read(v, 10) != 10)
                return CMOD_IO_ERROR;
            // Mirrors the layout jbig_t43_write_segments produces: two leading bytes, the
            // resolution in v[2] and v[3], the colour space in v[4] and v[5], then the four
            // parameters. Only the low byte of the colour space is kept.
            b->resolution = std::int16_t(v[2] << 8 | v[3]);
            b->color_space = v[5];
            std::memcpy(b->params, v + 6, 4);
            basic = true;
        } else if (type == 1 || type == 2) {
            // These segments are not interpreted, only stepped over. The count is limited to what
            // an int holds, and comparing the result with the full payload makes a longer or
            // truncated segment fail.
            if (payload < 0 || s->skip(int(payload > 0x7FFFFFFF ? 0x7FFFFFFF : payload)) != payload)
                return CMOD_IO_ERROR;
        } else if (type == 3) {
            unsigned char v[6];
            if (s->read(v, 6) != 6)
                return CMOD_IO_ERROR;
            const int precision = v[0] << 8 | v[1];
            const std::uint32_t n = std::uint32_t(v[2]) << 24 | std::uint32_t(v[3]) << 16 | v[4] << 8 | v[5];
            // A zero count or one with the top bit set brings no entries to store; the search for
            // the next marker simply goes on.
            if (n == 0 || (n & 0x80000000u))
                continue;
            // The palette has room for 256 entries per component, so a larger count has to be
            // refused before the loop below writes.
            if (n > 256)
                return CMOD_UNSUPPORTED_SAMPLING;
            if (!b->palette) {
                b->palette = static_cast<std::uint8_t*>(std::calloc(768, 1));
                if (!b->palette)
                    return CMOD_NO_MEMORY;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                for (int k = 0; k < 3; ++k) {
                    int x;
                    if (precision == 0) {
                        x = s->get();
                    } else {
                        const int h = s->get(), l = s->get();
                        // Two-byte entries keep the upper eight of their low twelve bits: 0x0ABC
                        // becomes 0xAB. The check for a missing byte comes first, because the
                        // masked result could no longer be negative.
                        x = (h < 0 || l < 0) ? -1 : ((h << 8 | l) >> 4) & 0xFF;
                    }
                    if (x < 0)
                        return CMOD_IO_ERROR;
                    b->palette[256 * k + i] = std::uint8_t(x);
                }
            }
        } else if (type == 255) {
            // The end segment is accepted only after a basic segment, since the layout cannot be
            // chosen without a colour space. On success the storage stands directly at the JBIG
            // header.
            return basic ? CMOD_OK : CMOD_FORMAT_ERROR;
        }
    }
}

std::int32_t t43_reader_header(CmodModule* m, void* out)
{
    auto* r = static_cast<JbigT43Reader*>(m);
    auto* h = static_cast<JbigReaderHeader*>(out);
    if (!h)
        return CMOD_BAD_ARGUMENT;
    h->width = r->xd;
    h->height = r->line_count;
    h->code = r->code;
    h->extra = 0;
    h->palette = r->block->palette;
    return CMOD_OK;
}

// Decodes the next batch of lines into the plane buffers: one stripe of every plane with SMID, else the
// whole image plane by plane. CMOD_OK, or the status of a failure.
std::int32_t jbig_t43_decode_batch(JbigT43Reader* r)
{
    JbigContext* c = &r->block->ctx;
    std::int64_t batch = r->smid ? std::int64_t(r->l0) : std::int64_t(r->line_count);
    // The last batch is cut to what is left: 300 lines in stripes of 128 are decoded as 128, 128
    // and 44.
    if (batch > std::int64_t(r->line_count) - r->lines_decoded)
        batch = std::int64_t(r->line_count) - r->lines_decoded;
    const std::int64_t end = r->lines_decoded + batch;
    const std::int32_t base = r->lines_decoded;
    while (!c->error && jbig_get_line(c) < end && jbig_get_plane(c) < r->p) {
        const std::uint32_t plane = jbig_get_plane(c);
        const std::uint32_t row = r->smid ? jbig_get_stripe_row(c) : jbig_get_line(c) - std::uint32_t(base);
        // The row number comes from the core's state, driven by the stream, so it is checked
        // against the batch size that limits the buffers before anything is written.
        if (row >= std::uint32_t(r->rows_per_batch))
            return CMOD_BAD_ARGUMENT;
        if (!planes_reserve(r->planes, r->p, std::uint32_t(r->plane_row_bytes), r->rows_per_buffer, row,
                            std::uint32_t(r->rows_per_batch)))
            return CMOD_NO_MEMORY;
        const std::uint32_t y = c->line;
        jbig_dec_line(c, r->planes[plane] + std::size_t(row) * std::size_t(r->plane_row_bytes));
        // Decoded once the decoder moved past it, even when the markers after it failed.
        if (plane + 1 == r->p && c->line != y)
            ++r->lines_decoded;
    }
    // Lines completed before an error are still delivered: the batch succeeds if it added at least
    // one. On the next call the context's error keeps the loop from running, nothing is added and
    // the error is returned then.
    if (r->lines_delivered >= r->lines_decoded)
        return c->error ? mapped(c) : CMOD_FORMAT_ERROR;
    return CMOD_OK;
}

std::int32_t t43_reader_line(CmodModule* m, std::uint8_t* line)
{
    auto* r = static_cast<JbigT43Reader*>(m);
    if (r->lines_delivered >= r->line_count)
        return 0;
    // Decodes only when the waiting lines are used up, because a new batch overwrites the rows of
    // the last one.
    if (r->lines_delivered >= r->lines_decoded) {
        const std::int32_t status = jbig_t43_decode_batch(r);
        if (status != CMOD_OK)
            return status;
    }
    const std::size_t row = std::size_t(r->lines_delivered % r->rows_per_batch);
    jbig_t43_join_planes(line, std::uint32_t(r->xd), r->components, r->bits, r->gray, r->planes,
                         row * std::size_t(r->plane_row_bytes));
    ++r->lines_delivered;
    return CMOD_OK;
}

std::int32_t t43_reader_free(CmodModule* m)
{
    auto* r = static_cast<JbigT43Reader*>(m);
    if (r->block) {
        // The core is finished first and the unread bytes are given back after it, while the
        // context still exists. Errors from finishing do not show in the result, which is CMOD_OK.
        jbig_dec_finish(&r->block->ctx);
        give_back(&r->block->ctx, static_cast<InputStorage*>(r->block->stream));
    }
    planes_free(r->planes, r->p);
    t43_block_free(r->block);
    cmod_release(m);
    return CMOD_OK;
}

} // namespace

// ---------------------------------------------------------------- public

namespace {

// Shared by both encoders, whose types must have the same block, l0, mx and options members.
// Failure gives an error module instead of null, with the stream put back where it was. Fields not
// set here, such as the line counters and planes, depend on cmod_allocate returning zeroed memory.
template <class Encoder>
CmodModule* enc_module_new(MondrelStream* stream, CmodHeaderFn header, CmodLineFn line, CmodFreeFn free_fn,
                           std::int32_t l0, std::int32_t mx, std::int32_t options)
{
    const std::int32_t pos = stream ? stream->tell(stream->context) : 0;
    auto* e = cmod_allocate<Encoder>();
    JbigBlock* b = e ? block_new(stream) : nullptr;
    if (!b) {
        if (e)
            cmod_release(e);
        if (stream)
            stream->seek(stream->context, pos, 0);
        return cmod_error_new(CMOD_NO_MEMORY);
    }
    e->status = CMOD_OK;
    e->header = header;
    e->line = line;
    e->free = free_fn;
    e->block = b;
    e->l0 = l0;
    e->mx = std::uint8_t(mx);
    e->options = std::uint8_t(options);
    return e;
}

} // namespace

CmodModule* jbig_t85_enc_module_new(MondrelStream* stream, std::int32_t, std::int32_t l0, std::int32_t mx,
                                    std::int32_t options)
{
    return enc_module_new<JbigT85Encoder>(stream, t85_enc_header, t85_enc_line, t85_enc_free, l0, mx, options);
}

CmodModule* jbig_t43_enc_module_new(MondrelStream* stream, std::int32_t, std::int32_t l0, std::int32_t mx,
                                    std::int32_t options, const void*)
{
    return enc_module_new<JbigT43Encoder>(stream, t43_enc_header, t43_enc_line, t43_enc_free, l0, mx, options);
}

CmodModule* jbig_t85_reader_new(InputStorage* storage, std::int32_t, std::int32_t line_count)
{
    if (!storage)
        return nullptr;
    const int pos = storage->tell();
    auto* r = cmod_allocate<JbigT85Reader>();
    JbigBlock* b = r ? block_new(storage) : nullptr;
    // Serves failures at any stage: freeing a null block is harmless, the module is released if it
    // exists, and the storage returns to its starting position so that the caller can try
    // something else on the same data.
    auto fail = [&]() -> CmodModule* {
        std::free(b);
        if (r)
            cmod_release(r);
        storage->seek(pos);
        return nullptr;
    };
    if (!b)
        return fail();
    JbigContext* c = &b->ctx;
    jbig_dec_init(c, 0, 1, 4, sizeof(JbigContext));
    jbig_dec_set_input(c, jbig_storage_source, storage);
    if (jbig_dec_read_header(c))
        return fail();
    // Has to come after the header is read and before decoding starts: it scans from just behind
    // the header and puts the storage back there.
    const std::int32_t height = stream_height(c, storage);
    if (height < 0)
        return fail();
    r->status = CMOD_OK;
    r->header = t85_reader_header;
    r->line = t85_reader_line;
    r->free = t85_reader_free;
    r->storage = storage;
    r->block = b;
    r->line_count = height;
    // A negative line_count means no limit. For a stream of 300 lines, 100 limits the reader to
    // 100, while -1 or 500 leaves 300.
    if (line_count >= 0 && line_count < r->line_count)
        r->line_count = line_count;
    r->row_bytes = std::int32_t((c->xd + 7) / 8);
    return r;
}

CmodModule* jbig_t43_reader_new(InputStorage* storage, std::int32_t, std::int32_t line_count, std::int32_t,
                                const void*)
{
    if (!storage)
        return nullptr;
    const int pos = storage->tell();
    auto* r = cmod_allocate<JbigT43Reader>();
    auto* b = r ? static_cast<JbigT43Block*>(std::calloc(1, sizeof(JbigT43Block))) : nullptr;
    // The block is freed through the local pointer b, which is right both before and after
    // r->block is set. The plane buffers go first because their count is in the module.
    auto fail = [&]() -> CmodModule* {
        if (r)
            planes_free(r->planes, r->p);
        t43_block_free(b);
        if (r)
            cmod_release(r);
        storage->seek(pos);
        return nullptr;
    };
    if (!b)
        return fail();
    b->stream = storage;
    JbigContext* c = &b->ctx;
    jbig_dec_init(c, 3, 1, 4, sizeof(JbigContext));
    jbig_dec_set_input(c, jbig_storage_source, storage);
    if (jbig_t43_parse_segments(b, storage) != CMOD_OK)
        return fail();
    if (jbig_dec_read_header(c))
        return fail();
    // The layout of the colour space: planes, Gray flag and code word; only the layouts the writer makes.
    const std::uint8_t* q = b->params;
    int components = 0;
    bool gray = false;
    std::int32_t code = 0;
    std::uint8_t bits[4] = {};
    // Turns the colour space back into the component layout that jbig_t43_layout chose for
    // writing. The upper half of each code is the bits per pixel: 0x180027 means 24. Anything not
    // listed makes the creation fail.
    switch (b->color_space) {
    case 0: components = 3, bits[0] = bits[1] = bits[2] = 1, code = 0x30008; break;
    case 1: components = 3, bits[0] = bits[1] = bits[2] = 1, code = 0x30060; break;
    case 2: components = 4, bits[0] = bits[1] = bits[2] = bits[3] = 1, code = 0x40060; break;
    case 16:
    case 17:
        if (q[0] != 8)
            return fail();
        components = 1, bits[0] = 8, code = 0x80027;
        break;
    case 32:
        if (q[0] != 8)
            return fail();
        components = 1, bits[0] = 8, gray = true, code = 0x80047;
        break;
    case 48:
        if (q[0] != 8 || q[1] != 8 || q[2] != 8)
            return fail();
        components = 3, bits[0] = bits[1] = bits[2] = 8, gray = true, code = 0x180027;
        break;
    default: return fail();
    }
    // The planes implied by the colour space must agree with the count in the JBIG header, as
    // buffers and joining are laid out for p planes.
    const int p = bits[0] + bits[1] + bits[2] + bits[3];
    if (c->p != p || (p > 1 && (c->order & JBIG_ORDER_SEQ)))
        return fail();
    r->status = CMOD_OK;
    r->header = t43_reader_header;
    r->line = t43_reader_line;
    r->free = t43_reader_free;
    r->storage = storage;
    r->block = b;
    r->components = std::uint8_t(components);
    std::memcpy(r->bits, bits, 4);
    r->p = std::uint8_t(p);
    r->gray = gray;
    r->code = code;
    r->xd = std::int32_t(c->xd);
    const std::int32_t height = stream_height(c, storage);
    if (height < 0)
        return fail();
    r->yd = height;
    r->line_count = r->yd;
    if (line_count >= 0 && line_count < r->line_count)
        r->line_count = line_count;
    // For a width of 100 and 3 bits per pixel, a delivered line has 38 bytes while a row of one
    // plane has 13.
    r->row_bytes = std::int32_t((std::int64_t(r->xd) * (code >> 16) + 7) / 8);
    r->plane_row_bytes = (r->xd + 7) / 8;
    r->smid = (c->order & JBIG_ORDER_SMID) ? 1 : 0;
    r->l0 = std::int32_t(c->l0 > 0x7FFFFFFFu ? 0x7FFFFFFF : c->l0);
    r->rows_per_batch = r->smid ? (r->l0 < r->line_count ? r->l0 : r->line_count) : r->line_count;
    // Checked before allocation. Without SMID the batch is the whole image, so this also limits
    // the height such a stream may have.
    if (r->rows_per_batch > kJbigT43MaxBatchRows)
        return fail();
    std::int32_t status = CMOD_OK;
    r->planes = planes_new(p, std::uint32_t(r->plane_row_bytes), std::uint32_t(r->rows_per_batch), r->rows_per_buffer,
                           status);
    if (!r->planes)
        return fail();
    // Unlike the T.85 reader, decoding is started at creation, so an error in starting gives a
    // null reader instead of a failing first line.
    if (start_decoding(c))
        return fail();
    return r;
}

// Maps a colour type and depth to components, bits, Gray flag and colour space. On an error
// components and color_space may be left unset, so callers must look at them only after CMOD_OK.
std::int32_t jbig_t43_layout(std::uint16_t color_code, int bpp, bool colormap, int& components, std::uint8_t bits[4],
                             bool& gray, int& color_space)
{
    std::memset(bits, 0, 4);
    gray = false;
    switch (color_code) {
    case CMOD_COLOR_RGB:
        if (bpp != 3)
            return CMOD_BITS_CONFLICT;
        components = 3, bits[0] = bits[1] = bits[2] = 1, color_space = 0;
        break;
    case CMOD_COLOR_ITU_LAB:
        if (colormap && bpp == 8)
            components = 1, bits[0] = 8, color_space = 16;
        else if (!colormap && bpp == 24)
            components = 3, bits[0] = bits[1] = bits[2] = 8, gray = true, color_space = 48;
        else
            return CMOD_BITS_CONFLICT;
        // Returns directly, bypassing the colormap test at the end, because this is the one colour
        // type that has a palette layout and it has already been checked.
        return CMOD_OK;
    case CMOD_COLOR_LSTAR:
    case CMOD_COLOR_GRAY:
        if (bpp != 8)
            return CMOD_BITS_CONFLICT;
        components = 1, bits[0] = 8, gray = true, color_space = 32;
        break;
    case CMOD_COLOR_CMYK:
        if (bpp == 3)
            components = 3, bits[0] = bits[1] = bits[2] = 1, color_space = 1;
        else if (bpp == 4)
            components = 4, bits[0] = bits[1] = bits[2] = bits[3] = 1, color_space = 2;
        else
            return CMOD_BITS_CONFLICT;
        break;
    default: return CMOD_UNKNOWN_COLOR;
    }
    // A colormap goes only with the palette layout.
    return colormap ? CMOD_BITS_CONFLICT : CMOD_OK;
}

// Spreads one packed line over the bit planes, starting at byte offset in each plane buffer. Plane
// 0 takes the highest bit of the first component, and later components follow on. The target rows
// are cleared first, since the loops only set bits.
void jbig_t43_split_planes(const std::uint8_t* line, std::uint32_t width, int components, const std::uint8_t* bits,
                           bool gray, std::uint8_t* const* planes, std::size_t offset)
{
    int total = 0;
    for (int k = 0; k < components; ++k)
        total += bits[k];
    const std::size_t plane_bytes = (width + 7) / 8;
    for (int k = 0; k < total; ++k)
        std::memset(planes[k] + offset, 0, plane_bytes);
    // A direct path for one byte per pixel; it gives the same planes as the general loop below.
    if (total == 8 && components == 1) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t v = line[x];
            if (gray)
                v ^= v >> 1;
            const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
            for (int b = 0; b < 8; ++b)
                if (v & (0x80u >> b))
                    planes[b][offset + x / 8] |= mask;
        }
        return;
    }
    std::uint64_t bitpos = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        int plane = 0;
        const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
        for (int k = 0; k < components; ++k) {
            // Reset for each component, so the Gray code of one component does not depend on the
            // bits of the one before it.
            int prev = 0;
            for (int b = 0; b < bits[k]; ++b, ++bitpos) {
                const int in = (line[bitpos >> 3] >> (7 - (bitpos & 7))) & 1;
                // The same Gray step done bit by bit: each bit is combined with the source bit
                // above it, not with the coded one, and the top bit passes unchanged. The bits 110
                // become 101.
                const int out = (gray && b > 0) ? (in ^ prev) : in;
                prev = in;
                if (out)
                    planes[plane][offset + x / 8] |= mask;
                ++plane;
            }
        }
    }
}

// The inverse of jbig_t43_split_planes: it gathers a pixel's bits from the planes and packs them
// with the highest bit first. The line buffer must hold width times the total bits, rounded up to
// bytes, because that much is cleared.
void jbig_t43_join_planes(std::uint8_t* line, std::uint32_t width, int components, const std::uint8_t* bits,
                          bool gray, std::uint8_t* const* planes, std::size_t offset)
{
    int total = 0;
    for (int k = 0; k < components; ++k)
        total += bits[k];
    const std::uint64_t out_bytes = (std::uint64_t(width) * std::uint64_t(total) + 7) / 8;
    std::memset(line, 0, out_bytes);
    std::uint64_t bitpos = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        int plane = 0;
        for (int k = 0; k < components; ++k) {
            int prev = 0;
            for (int b = 0; b < bits[k]; ++b, ++bitpos) {
                int v = (planes[plane][offset + x / 8] >> (7 - (x & 7))) & 1;
                // Undoes the Gray code from the top bit down, using the bit already restored
                // above: 101 gives 1, then 0 ^ 1 = 1, then 1 ^ 1 = 0, which is 110 again. This is
                // why prev keeps the restored value here.
                if (gray && b > 0)
                    v ^= prev;
                prev = v;
                if (v)
                    line[bitpos >> 3] |= std::uint8_t(0x80 >> (bitpos & 7));
                ++plane;
            }
        }
    }
}
