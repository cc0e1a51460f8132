/*
 * Holds the plumbing that the JPEG encoder and decoder share: making and releasing contexts,
 * memory, standard-file callbacks, Huffman code tables and code mappings. A context comes from
 * jpc_context_new, either directly or through jpc_encoder_new, which adds the byte callbacks and
 * chooses their handle. Its later allocations go through jpc_alloc and jpc_free, so the allocator
 * stored in the context serves both ends of a block's life. jpc_context_release must come last,
 * because it frees the context with that same allocator. Failures show as null or as a JpcResult
 * value, which jpc_result_to_status turns into a status code.
 */
#include "tarvel/JpcCodec.h"

#include <cstdlib>
#include <cstring>

#include "tarvel/CmodModule.h"
#include "tarvel/JpcTables.h"

namespace {

void* heap_alloc(void*, std::size_t bytes)
{
    return std::malloc(bytes);
}

void heap_free(void*, void* p)
{
    std::free(p);
}

} // namespace

int jpc_file_putc(void* handle, int byte)
{
    // fputc returns the byte written, which may be 0, so success is judged against EOF: writing
    // byte 0 still gives 1.
    return std::fputc(byte, static_cast<std::FILE*>(handle)) != EOF ? 1 : 0;
}
std::size_t jpc_file_write(void* handle, const void* buffer, std::size_t count)
{
    // An item size of 1 makes the result a byte count, so a short write shows as less than count.
    return std::fwrite(buffer, 1, count, static_cast<std::FILE*>(handle));
}
int jpc_file_getc(void* handle)
{
    const int c = std::fgetc(static_cast<std::FILE*>(handle));
    // EOF stands for both the end of the file and a read error; a real byte comes back as 0..255.
    return c == EOF ? -1 : c;
}
std::size_t jpc_file_read(void* handle, void* buffer, std::size_t count)
{
    return std::fread(buffer, 1, count, static_cast<std::FILE*>(handle));
}
long jpc_file_tell(void* handle)
{
    return std::ftell(static_cast<std::FILE*>(handle));
}
int jpc_file_seek(void* handle, long position)
{
    return std::fseek(static_cast<std::FILE*>(handle), position, SEEK_SET);
}

void* jpc_alloc(JpcContext* ctx, std::size_t bytes)
{
    return ctx->allocator.alloc(ctx->user, bytes);
}

// Stopping null here lets jpc_huffman_table_free run on a table whose allocations only partly
// succeeded.
void jpc_free(JpcContext* ctx, void* p)
{
    if (p)
        ctx->allocator.free(ctx->user, p);
}

JpcContext* jpc_context_new(const JpcAllocator* allocator, void* user)
{
    const JpcAllocator a = allocator ? *allocator : JpcAllocator{heap_alloc, heap_free};
    // There is no context to read the allocator from yet, so it is called directly with user.
    auto* ctx = static_cast<JpcContext*>(a.alloc(user, sizeof(JpcContext)));
    if (!ctx)
        return nullptr;
    // Zeroing gives state 0, no application segments and null encoder and decoder records. It has
    // to come before the assignments below, which it would otherwise wipe.
    std::memset(static_cast<void*>(ctx), 0, sizeof(JpcContext));
    ctx->allocator = a;
    ctx->user = user;
    jpc_reset_quant_tables(ctx);
    return ctx;
}

JpcContext* jpc_encoder_new(const JpcIoOps* io, const JpcAllocator* allocator, void* user, int* status)
{
    if (!io) {
        if (status)
            *status = JPC_BAD_ARGUMENT;
        return nullptr;
    }
    JpcContext* ctx = jpc_context_new(allocator, user);
    if (!ctx) {
        if (status)
            *status = JPC_NO_MEMORY;
        return nullptr;
    }
    ctx->io = *io;
    // All four routines must match before the context takes over the file. With even one replaced,
    // the callbacks receive user and the file is left open at release.
    ctx->owns_file = io->putc == jpc_file_putc && io->write == jpc_file_write && io->tell == jpc_file_tell &&
                     io->seek == jpc_file_seek;
    ctx->handle = ctx->owns_file ? static_cast<void*>(io->file) : user;
    if (status)
        *status = JPC_OK;
    return ctx;
}

void jpc_context_release(JpcContext* ctx)
{
    // Segment data goes while the context is still alive, since jpc_free reads the allocator from
    // it. The encoder and decoder records are not freed here, so whoever made them has to do that
    // first.
    for (int i = 0; i < ctx->app_count; ++i)
        jpc_free(ctx, ctx->app[i].data);
    if (ctx->owns_file && ctx->io.file)
        std::fclose(ctx->io.file);
    // The allocator is copied out because the block being freed is the one that holds it.
    const JpcAllocator a = ctx->allocator;
    a.free(ctx->user, ctx);
}

// Assigns canonical codes in the order of huffval. With one code of length 2 and five of length 3,
// the first gets 0, the next start at (0 + 1) << 1 = 2 and run to 6, so for length 3 valptr is 1,
// mincode 2 and maxcode 6. The arrays are indexed by length minus 1.
int jpc_huffman_table_build(JpcContext* ctx, JpcHuffmanTable* t, const std::uint8_t bits[16],
                            const std::uint8_t* huffval, int symbol_space)
{
    int count = 0;
    for (int i = 0; i < 16; ++i)
        count += bits[i];
    if (count > symbol_space || (symbol_space != 16 && symbol_space != 256))
        return JPC_BAD_ARGUMENT;
    // Clearing first makes the cleanup below valid after a partial failure. It also drops any
    // pointers t held, so an earlier table must be freed by the caller beforehand.
    std::memset(t, 0, sizeof *t);
    t->symbol_space = symbol_space;
    t->codes = static_cast<JpcHuffmanCodes*>(jpc_alloc(ctx, sizeof(JpcHuffmanCodes)));
    t->bits = static_cast<std::uint8_t*>(jpc_alloc(ctx, 16));
    // An empty table still asks for one byte, so that a null result can only mean a failed
    // allocation.
    t->huffval = static_cast<std::uint8_t*>(jpc_alloc(ctx, count > 0 ? static_cast<std::size_t>(count) : 1));
    if (!t->codes || !t->bits || !t->huffval) {
        jpc_huffman_table_free(ctx, t);
        return JPC_NO_MEMORY;
    }
    std::memcpy(t->bits, bits, 16);
    std::memcpy(t->huffval, huffval, static_cast<std::size_t>(count));
    std::memset(t->codes, 0, sizeof(JpcHuffmanCodes));
    // Codes of each length are consecutive; the next length starts from the following code shifted left.
    std::uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = bits[len - 1];
        if (n == 0) {
            t->maxcode[len - 1] = -1;
        } else {
            t->valptr[len - 1] = k;
            t->mincode[len - 1] = static_cast<std::int32_t>(code);
            for (int i = 0; i < n; ++i, ++k, ++code) {
                const std::uint8_t symbol = huffval[k];
                // A symbol outside the space gets no entry, but it still uses up its code and its
                // place in huffval, so the codes after it stay correct.
                if (symbol >= symbol_space)
                    continue;
                t->codes->code[symbol] = code;
                t->codes->size[symbol] = static_cast<std::uint8_t>(len);
            }
            t->maxcode[len - 1] = static_cast<std::int32_t>(code - 1);
        }
        // More codes of this length than the length can hold.
        if (code > (1u << len)) {
            // A completely filled length passes: two codes of length 1 leave code at 2, which
            // equals 1 << 1, while a third would make it 3 and end here.
            jpc_huffman_table_free(ctx, t);
            return JPC_BAD_ARGUMENT;
        }
        code <<= 1;
    }
    return JPC_OK;
}

void jpc_huffman_table_free(JpcContext* ctx, JpcHuffmanTable* t)
{
    jpc_free(ctx, t->codes);
    jpc_free(ctx, t->bits);
    jpc_free(ctx, t->huffval);
    jpc_free(ctx, t->lookahead);
    t->codes = nullptr;
    t->bits = nullptr;
    t->huffval = nullptr;
    t->lookahead = nullptr;
}

// Warnings and most errors keep their number, but a skipped segment changes from 14 to 13 and the
// end of data counts as success. Results without a case, such as JPC_WRONG_STATE and
// JPC_TOO_MANY_LINES, become 0.
int jpc_result_to_status(int result)
{
    switch (result) {
    case JPC_OK: return 1;
    case JPC_DATA_ENDED: return 3;
    case JPC_SEGMENT_SKIPPED: return 13;
    case JPC_NO_RESOLUTION: return 100;
    case JPC_NO_MEMORY:
    case JPC_BAD_ARGUMENT:
    case JPC_MALFORMED:
    case JPC_IO:
    case JPC_NO_SOI:
    case JPC_BAD_LENGTH:
    case JPC_UNSUPPORTED:
    case JPC_UNSUPPORTED_SAMPLING: return result;
    case JPC_END_OF_DATA: return 1;
    default: return 0;
    }
}

int jpc_color_components(int color)
{
    switch (color) {
    case JPC_COLOR_RGB:
    case JPC_COLOR_YCBCR:
    case JPC_COLOR_CIELAB: return 3;
    case JPC_COLOR_GRAY:
    case JPC_COLOR_GRAY_REVERSE:
    case JPC_COLOR_LSTAR: return 1;
    case JPC_COLOR_CMYK: return 4;
    default: return 0;
    }
}

std::uint16_t jpc_color_to_cmod(int color)
{
    switch (color) {
    case JPC_COLOR_RGB: return CMOD_COLOR_RGB;
    case JPC_COLOR_YCBCR: return CMOD_COLOR_YCBCR;
    case JPC_COLOR_CIELAB: return CMOD_COLOR_ITU_LAB;
    case JPC_COLOR_GRAY: return CMOD_COLOR_GRAY;
    case JPC_COLOR_GRAY_REVERSE: return CMOD_COLOR_GRAY_REVERSE;
    case JPC_COLOR_LSTAR: return CMOD_COLOR_LSTAR;
    case JPC_COLOR_CMYK: return CMOD_COLOR_CMYK;
    default: return CMOD_COLOR_NONE;
    }
}

int jpc_get_width(const JpcContext* ctx)
{
    return ctx->width;
}
int jpc_get_height(const JpcContext* ctx)
{
    return ctx->height;
}
int jpc_get_components(const JpcContext* ctx)
{
    return ctx->components;
}
int jpc_get_app_segment_count(const JpcContext* ctx)
{
    return ctx->app_count;
}
const JpcAppSegment* jpc_get_app_segment(const JpcContext* ctx, int index)
{
    // The pointer leads into the context itself, so it is valid only until the context is
    // released.
    return index >= 0 && index < ctx->app_count ? &ctx->app[index] : nullptr;
}

void jpc_set_quant_tables(JpcContext* ctx, const int* luminance, const int* chrominance)
{
    if (luminance)
        std::memcpy(ctx->quant_tables[0], luminance, sizeof ctx->quant_tables[0]);
    if (chrominance)
        std::memcpy(ctx->quant_tables[1], chrominance, sizeof ctx->quant_tables[1]);
}

void jpc_reset_quant_tables(JpcContext* ctx)
{
    std::memcpy(ctx->quant_tables[0], kJpcLuminanceQuant, sizeof ctx->quant_tables[0]);
    std::memcpy(ctx->quant_tables[1], kJpcChrominanceQuant, sizeof ctx->quant_tables[1]);
}
