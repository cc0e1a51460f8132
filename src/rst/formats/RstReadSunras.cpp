#include "formats/RstReadSunras.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "codec/RstByteDecode.h"
#include "color/RstReverseChannel.h"
#include "core/DataStream.h"
#include "core/RstSourceCreate.h"
#include "core/RstStatus.h"
#include "formats/RstPrivateHeaderCheck.h"

namespace {

bool usable(InputStorage* storage)
{
    return storage && !storage->closed();
}

// Entries of a colormap of 8-bit indices.
constexpr int kSunrasMapEntries = 256;

} // namespace

RstSunrasHeader::RstSunrasHeader(InputStorage* storage)
{
    std::uint32_t w[8] = {};
    DataInput in(storage, 0);
    for (auto& v : w)
        if (!in.read32(&v)) {
            status = RST_NOT_THIS_FORMAT;
            return;
        }
    const auto s = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    if (w[0] != MAGIC)
        status = RST_NOT_THIS_FORMAT;
    else if (s(w[1]) <= 0)
        status = RST_NO_WIDTH;
    else if (s(w[2]) <= 0)
        status = RST_NO_LENGTH;
    else if (w[3] != 1 && w[3] != 8 && w[3] != 24 && w[3] != 32)
        status = RST_HEADER_CONVERSION;
    else if (s(w[7]) < 0 || (w[7] != 0 && (w[6] != 1 || w[3] != 8)) || w[7] % 3 != 0)
        status = RST_INCONSISTENT;
    else if (s(w[5]) < 0 || s(w[5]) > 3)
        status = -14;
    if (status != RST_OK)
        return;
    const std::int64_t row = (std::int64_t(w[1]) * w[3] + 7) / 8;
    const std::int64_t padded = row + (row & 1);
    if (row > INT_MAX - 1 || padded * s(w[2]) > INT_MAX) {
        status = RST_UNSUPPORTED_INPUT;
        return;
    }
    type = s(w[5]);
    width = s(w[1]);
    height = s(w[2]);
    depth = s(w[3]);
    length = type == 0 ? static_cast<std::int32_t>(padded * height) : s(w[4]);
    map_length = s(w[7]);
}

std::int32_t RstSunrasHeader::row_bytes() const
{
    return static_cast<std::int32_t>((std::int64_t(width) * depth + 7) / 8);
}

RstSunrasHeader* RstReadSunras::private_header(InputStorage* storage)
{
    static const char* const kText = "RstReadSunras::private_header()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    return rst_check_private_header(new (std::nothrow) RstSunrasHeader(storage), kText,
                                    [](RstSunrasHeader* h) { return h->status; });
}

RstRead* RstReadSunras::create(InputStorage* storage, RstSunrasHeader* header)
{
    static const char* const kText = "RstReadSunras::create()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    if (!header) {
        // A Sun raster file whose header is refused has said why; only a file of another kind is reported.
        RstCreateGuard guard;
        std::unique_ptr<RstSunrasHeader> own(private_header(storage));
        if (!own) {
            if (!guard.failure_reported())
                rst_report(RST_NOT_THIS_FORMAT, kText);
            return nullptr;
        }
        return create(storage, own.get());
    }
    if (header->type < 0 || header->type > 3) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    RstEndPtr<RstRead> r;
    auto stack = [&r](RstRead* stage) {
        if (!stage)
            return false;
        if (stage != r.get()) {
            r.release();
            r.reset(stage);
        }
        return true;
    };
    if (header->type == 2) {
        if (!stack(RstReadSunrasEncode::create(storage, header)) || !stack(RstByteDecode::create(r.get())))
            return nullptr;
    } else if (!stack(RstReadSunrasRaw::create(storage, header))) {
        return nullptr;
    }
    if (header->type != 3 && !stack(RstReverseChannel::create(r.get(), nullptr)))
        return nullptr;
    return r.release();
}

void RstReadSunras::header(RstHeader& out)
{
    RstHeader h;
    h.width = sun_.width;
    h.height = sun_.height;
    h.bits_per_sample = sun_.depth == 1 ? 1 : 8;
    h.samples_per_pixel = sun_.depth <= 8 ? 1 : sun_.depth / 8;
    h.encode_type = sun_.type == 2 ? RST_ENCODE_SUN_RLE : RST_ENCODE_RAW;
    if (sun_.depth == 1)
        h.color_type = rst_color_type_gray_reverse();
    else if (sun_.depth == 8 && !colormap_)
        h.color_type = rst_color_type_gray();
    else
        h.color_type = rst_color_type_rgb();
    h.colormap = colormap_;
    out = h;
}

bool RstReadSunras::initiate()
{
    static const char* const kText = "RstReadSunras::initiate()";
    if (sun_.map_length != 0) {
        // Planes of red, green and blue. Indices are 8-bit, so the first 256 values of each plane are all a
        // page can use; the rest of a longer map is passed over, never allocated. A map cut short by the end
        // of the file reads as 255 (the image data after it are then missing too, which reading reports).
        const int plane = sun_.map_length / 3;
        const int kept = std::min(plane, kSunrasMapEntries);
        RstColormapPtr map(new (std::nothrow) RstColormap(8, 3, kSunrasMapEntries));
        if (!map || !map->entries()) {
            rst_report(RST_NO_MEMORY, kText);
            return false;
        }
        unsigned char* e = map->entries();
        const std::int64_t start = storage_->tell();
        unsigned char values[kSunrasMapEntries];
        for (int p = 0; p < 3; ++p) {
            storage_->seek(static_cast<int>(start + std::int64_t(p) * plane));
            const int got = kept > 0 ? std::max(0, storage_->read(values, kept)) : 0;
            std::fill(values + got, values + kept, 255);
            for (int i = 0; i < kept; ++i)
                e[3 * i + p] = values[i];
        }
        storage_->seek(static_cast<int>(std::min<std::int64_t>(start + sun_.map_length, INT_MAX)));
        colormap_ = map;
    }
    window_.reset(new (std::nothrow) NestedInputStorage(storage_, sun_.length));
    if (!window_) {
        rst_report(RST_NO_MEMORY, kText);
        return false;
    }
    return true;
}

int RstReadSunras::read_window(unsigned char* out, int n, const char* text)
{
    if (cut_)
        return -1;
    const int got = std::max(0, window_->read(out, n));
    if (got == n || window_->tell() >= sun_.length)
        return got;
    cut_ = true;
    rst_report(RST_IO, text);
    return -1;
}

int RstReadSunras::skip(unsigned n)
{
    if (n == 0 || cut_)
        return 0;
    std::int64_t c = row_bytes();
    if ((c & 1) && sun_.type != 2)
        ++c;
    const std::int64_t want = std::min<std::int64_t>(std::int64_t(n) * c, INT_MAX);
    const int got = window_->skip(static_cast<int>(want));
    if (got < want && window_->tell() < sun_.length) {
        cut_ = true;
        rst_report(RST_IO, "RstReadSunras::skip()");
        return 0;
    }
    return static_cast<int>((got + c - 1) / c);
}

void RstReadSunras::reset()
{
    cut_ = false;
    if (!window_->rewind())
        rst_report(RST_IO, "RstReadSunras::reset()");
}

namespace {

template <class Make>
RstRead* make_sun(InputStorage* storage, RstSunrasHeader* header, bool encoded, const char* text, Make make)
{
    if (!usable(storage) || !header || (header->type == 2) != encoded || header->type < 0 || header->type > 3) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    return rst_create_end_held(make(*header));
}

} // namespace

RstRead* RstReadSunrasRaw::create(InputStorage* storage, RstSunrasHeader* header)
{
    return make_sun(storage, header, false, "RstReadSunrasRaw::create()", [storage](const RstSunrasHeader& h) {
        return new (std::nothrow) RstReadSunrasRaw(storage, h);
    });
}

RstRead* RstReadSunrasEncode::create(InputStorage* storage, RstSunrasHeader* header)
{
    return make_sun(storage, header, true, "RstReadSunrasEncode::create()", [storage](const RstSunrasHeader& h) {
        return new (std::nothrow) RstReadSunrasEncode(storage, h);
    });
}

int RstReadSunrasRaw::read(unsigned char* row)
{
    static const char* const kText = "RstReadSunrasRaw::read()";
    const int n = read_window(row, sun_.row_bytes(), kText);
    if (n < 0)
        return 0;
    if (n & 1)
        window_->get();
    return n;
}

int RstReadSunrasEncode::read(unsigned char* block)
{
    const int n = read_window(block, 1024, "RstReadSunrasEncode::read()");
    return n < 0 ? 0 : n;
}
