#include "tarvel/MondrelStream.h"

#include <new>

#include "core/InputStorage.h"
#include "core/OutputStorage.h"
#include "core/RstStatus.h"

namespace {

InputStorage* in(void* c)
{
    return static_cast<InputStorage*>(c);
}
OutputStorage* out(void* c)
{
    return static_cast<OutputStorage*>(c);
}

std::int32_t zero()
{
    return 0;
}
std::int32_t one()
{
    return 1;
}

std::int32_t close_stream(MondrelStream* s)
{
    delete s;
    return 1;
}

// Positioning shared by both directions: 0 when the storage moved the whole offset.
template <class Storage>
std::int32_t seek_storage(Storage* s, std::int32_t offset, std::int32_t whence)
{
    switch (whence) {
    case 0: return s->seek(offset) == offset ? 0 : -1;
    case 1: return s->move(offset) == offset ? 0 : -1;
    case 2: return s->seek_end(offset) == offset ? 0 : -1;
    default: return -1;
    }
}

// ---- input side ----

std::int32_t in_read(std::uint8_t* buf, std::int32_t size, std::int32_t count, void* c)
{
    if (size <= 0 || count <= 0)
        return 0;
    long long want = static_cast<long long>(size) * count;
    if (want > 0x7FFFFFFF)
        want = 0x7FFFFFFF - 0x7FFFFFFF % size;
    int got = in(c)->read(buf, static_cast<int>(want));
    return got > 0 ? got / size : 0;
}
std::int32_t in_write(const std::uint8_t*, std::int32_t, std::int32_t, void*)
{
    return 0;
}
std::int32_t in_getc(void* c)
{
    return in(c)->get();
}
std::int32_t in_putc(std::int32_t, void*)
{
    return -1;
}
bool in_bytes(void* c, std::uint8_t* b, int n)
{
    return in(c)->read(b, n) == n;
}
std::int32_t in_get16_be(void* c)
{
    std::uint8_t b[2];
    return in_bytes(c, b, 2) ? (b[0] << 8 | b[1]) : -1;
}
std::int32_t in_get16_le(void* c)
{
    std::uint8_t b[2];
    return in_bytes(c, b, 2) ? (b[1] << 8 | b[0]) : -1;
}
std::int32_t in_get32_be(void* c)
{
    std::uint8_t b[4];
    if (!in_bytes(c, b, 4))
        return -1;
    return static_cast<std::int32_t>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | b[2] << 8 | b[3]);
}
std::int32_t in_get32_le(void* c)
{
    std::uint8_t b[4];
    if (!in_bytes(c, b, 4))
        return -1;
    return static_cast<std::int32_t>(std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | b[1] << 8 | b[0]);
}
std::int32_t in_put16(std::int32_t, void*)
{
    return 0xFFFF;
}
std::int32_t in_put32(std::int32_t, void*)
{
    return -1;
}
std::int32_t in_seek(void* c, std::int32_t offset, std::int32_t whence)
{
    return seek_storage(in(c), offset, whence);
}
std::int32_t in_tell(void* c)
{
    return in(c)->tell();
}
std::int32_t in_set_byte_order(MondrelStream* s, std::int32_t flag)
{
    std::int32_t old = s->get16 == in_get16_le ? 1 : 0;
    s->get16 = flag ? in_get16_le : in_get16_be;
    s->get32 = flag ? in_get32_le : in_get32_be;
    return old;
}
std::int32_t in_is_little_endian(MondrelStream* s)
{
    return s->get16 == in_get16_le ? 1 : 0;
}

// ---- output side ----

std::int32_t out_read(std::uint8_t*, std::int32_t, std::int32_t, void*)
{
    return 0;
}
std::int32_t out_write(const std::uint8_t* buf, std::int32_t size, std::int32_t count, void* c)
{
    if (size <= 0 || count <= 0)
        return 0;
    long long want = static_cast<long long>(size) * count;
    if (want > 0x7FFFFFFF)
        return 0;
    return out(c)->write(buf, static_cast<int>(want)) == want ? count : 0;
}
std::int32_t out_getc(void*)
{
    return -1;
}
std::int32_t out_putc(std::int32_t byte, void* c)
{
    return out(c)->put(byte & 0xFF);
}
std::int32_t out_get16(void*)
{
    return 0xFFFF;
}
std::int32_t out_get32(void*)
{
    return -1;
}
std::int32_t out_value(void* c, const std::uint8_t* b, int n, std::int32_t value)
{
    return out(c)->write(b, n) == n ? value : -1;
}
std::int32_t out_put16_be(std::int32_t v, void* c)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return out_value(c, b, 2, v);
}
std::int32_t out_put16_le(std::int32_t v, void* c)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    return out_value(c, b, 2, v);
}
std::int32_t out_put32_be(std::int32_t v, void* c)
{
    const auto u = static_cast<std::uint32_t>(v);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                               static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
    return out_value(c, b, 4, v);
}
std::int32_t out_put32_le(std::int32_t v, void* c)
{
    const auto u = static_cast<std::uint32_t>(v);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                               static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
    return out_value(c, b, 4, v);
}
std::int32_t out_seek(void* c, std::int32_t offset, std::int32_t whence)
{
    return seek_storage(out(c), offset, whence);
}
std::int32_t out_tell(void* c)
{
    return out(c)->tell();
}
std::int32_t out_set_byte_order(MondrelStream* s, std::int32_t flag)
{
    std::int32_t old = s->put16 == out_put16_le ? 1 : 0;
    s->put16 = flag ? out_put16_le : out_put16_be;
    s->put32 = flag ? out_put32_le : out_put32_be;
    return old;
}
std::int32_t out_is_little_endian(MondrelStream* s)
{
    return s->put16 == out_put16_le ? 1 : 0;
}

} // namespace

MondrelStream* rstCreateStreamByMondrelInputStorage(InputStorage* storage)
{
    if (!storage)
        return nullptr;
    auto* s = new (std::nothrow) MondrelStream{storage, in_read, in_write, in_getc, in_putc, nullptr, in_put16,
                                               nullptr, in_put32, in_seek, in_tell, close_stream,
                                               in_set_byte_order, zero, in_is_little_endian, zero, one, zero};
    if (!s) {
        rst_report(RST_NO_MEMORY, "rstCreateStreamByMondrelInputStorage()");
        return nullptr;
    }
    s->set_byte_order(s, 0);
    return s;
}

MondrelStream* rstCreateStreamByMondrelOutputStorage(OutputStorage* storage)
{
    if (!storage)
        return nullptr;
    auto* s = new (std::nothrow) MondrelStream{storage, out_read, out_write, out_getc, out_putc, out_get16,
                                               nullptr, out_get32, nullptr, out_seek, out_tell, close_stream,
                                               out_set_byte_order, zero, out_is_little_endian, zero, one, zero};
    if (!s) {
        rst_report(RST_NO_MEMORY, "rstCreateStreamByMondrelOutputStorage()");
        return nullptr;
    }
    s->set_byte_order(s, 0);
    return s;
}
