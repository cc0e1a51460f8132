#include "formats/RstReadBMP.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "color/RstConvertBits.h"
#include "color/RstReverseChannel.h"
#include "color/RstUnpackPixel16To24.h"
#include "core/RstReadCode.h"
#include "core/RstReadRaw.h"
#include "core/RstReinterpret.h"
#include "core/RstStatus.h"
#include "formats/RstPrivateHeaderCheck.h"
#include "geometry/RstMirrorY.h"

namespace {

// The run-length code of a bottom-up bitmap decoded and delivered top-down (defined with the decoders).
RstRead* decode_top_down(RstRead* code, bool rle8);

bool usable(InputStorage* storage)
{
    return storage && !storage->closed();
}

// Puts stage on top of the chain held by r; false (r still holding the chain, to be ended) when it failed.
bool stack(RstEndPtr<RstRead>& r, RstRead* stage)
{
    if (!stage)
        return false;
    if (stage != r.get())
        r.release();
    r.reset(stage);
    return true;
}

template <class H>
H* checked(H* h, const char* text)
{
    return rst_check_private_header(h, text, [](H* p) { return p->status; });
}

// Black and white, each gray: 0 when entry 0 is black, 1 when it is white, -1 for any other palette.
int black_and_white(const RstColormap* map)
{
    if (!map || map->entry_count() != 2 || map->components_per_entry() != 3 || map->bits_per_component() != 8)
        return -1;
    const unsigned char* e = map->entries();
    auto gray = [&](int i, unsigned char v) { return e[3 * i] == v && e[3 * i + 1] == v && e[3 * i + 2] == v; };
    if (gray(0, 0) && gray(1, 255))
        return 0;
    if (gray(0, 255) && gray(1, 0))
        return 1;
    return -1;
}

} // namespace

RstReadDIBHeader* RstReadDIB::private_header(InputStorage* storage)
{
    static const char* const kText = "RstReadDIB::private_header()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    auto* h = new (std::nothrow) RstReadDIBHeader();
    if (h) {
        // A report that unwinds from the reading does not take the header with it.
        try {
            h->read_info_header(storage);
        } catch (...) {
            h->release();
            throw;
        }
    }
    return checked(h, kText);
}

RstReadBMPHeader* RstReadBMP::private_header(InputStorage* storage)
{
    static const char* const kText = "RstReadBMP";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    auto* h = new (std::nothrow) RstReadBMPHeader();
    if (h) {
        // A report that unwinds from the reading does not take the header with it.
        try {
            h->read_file_header(storage);
        } catch (...) {
            h->release();
            throw;
        }
    }
    return checked(h, kText);
}

RstRead* RstReadDIB::create(InputStorage* storage, RstReadDIBHeader* header, bool flip)
{
    static const char* const kText = "RstReadDIB::create()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    if (!header) {
        std::unique_ptr<RstReadDIBHeader> own(private_header(storage));
        if (!own) {
            rst_report(RST_NOT_THIS_FORMAT, kText);
            return nullptr;
        }
        return create(storage, own.get(), flip);
    }
    const bool bottom_up = flip && header->height > 0;
    RstEndPtr<RstRead> r;
    if (header->compression == RstBMPTypes::BI_RLE8 || header->compression == RstBMPTypes::BI_RLE4) {
        const bool rle8 = header->compression == RstBMPTypes::BI_RLE8;
        r.reset(RstReadDIBRLE::create(storage, header));
        if (!r)
            return nullptr;
        RstRead* decoded;
        if (bottom_up)
            decoded = decode_top_down(r.get(), rle8);
        else
            decoded = rle8 ? RstDecodeWinRLE8::create(r.get()) : RstDecodeWinRLE4::create(r.get());
        if (!stack(r, decoded))
            return nullptr;
        if (!rle8 && !stack(r, RstConvertBits4To8NoRangeConversion::create(r.get())))
            return nullptr;
        return r.release();
    }
    r.reset(RstReadDIBRaw::create(storage, header, flip));
    if (!r)
        return nullptr;
    switch (header->bit_count) {
    case 1: {
        const int polarity = black_and_white(header->colormap.get());
        if (polarity >= 0) {
            RstHeader h = header->rst_header();
            h.colormap = RstColormapPtr();
            h.color_type = polarity == 0 ? rst_color_type_gray() : rst_color_type_gray_reverse();
            if (!stack(r, RstReinterpret::create(r.get(), h)))
                return nullptr;
        } else if (!stack(r, RstConvertBits1To8::create(r.get(), 0, 1))) {
            return nullptr;
        }
        break;
    }
    case 4:
        if (!stack(r, RstConvertBits4To8NoRangeConversion::create(r.get())))
            return nullptr;
        break;
    case 16:
        if (!stack(r, RstUnpackPixel16To24::create(r.get(), 0x7C00, 0x3E0, 0x1F)))
            return nullptr;
        break;
    case 24:
        if (!stack(r, RstReverseChannel::create(r.get(), nullptr)))
            return nullptr;
        break;
    default:
        break;
    }
    return r.release();
}

RstRead* RstReadBMP::create(InputStorage* storage, RstReadDIBHeader* header, bool flip)
{
    static const char* const kText = "RstReadBMP::create()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    if (header)
        return RstReadDIB::create(storage, header, flip);
    std::unique_ptr<RstReadBMPHeader> own(private_header(storage));
    if (!own) {
        rst_report(RST_NOT_THIS_FORMAT, kText);
        return nullptr;
    }
    return RstReadDIB::create(storage, own.get(), flip);
}

RstRead* RstReadDIBRaw::create(InputStorage* storage, RstReadDIBHeader* header, bool flip)
{
    static const char* const kText = "RstReadDIBRaw::create()";
    if (!usable(storage) || !header) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    const std::int64_t stride = RstBMPTypes::stride(header->bit_count, header->width);
    if (stride < 1 || stride > INT_MAX || header->offset_to_bits > static_cast<std::uint32_t>(INT_MAX)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    // Pixel data that begin past the end read as rows cut short (warning 3 of the raw reader).
    storage->seek(static_cast<int>(header->offset_to_bits));
    const bool bottom_up = flip && header->height > 0;
    const RstHeader& view = header->rst_header();
    if (header->bit_count == 16)
        return RstReadRawDepth16::create(storage, view, static_cast<int>(stride), 1, bottom_up, false);
    return RstReadRaw::create(storage, view, static_cast<int>(stride), bottom_up, false);
}

RstRead* RstReadDIBRLE::create(InputStorage* storage, RstReadDIBHeader* header)
{
    static const char* const kText = "RstReadDIBRLE::create()";
    if (!usable(storage) || !header) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    const std::int64_t left = std::max<std::int64_t>(0, std::int64_t(storage->size()) - header->offset_to_bits);
    const std::int64_t count = header->image_size == 0 ? left : std::min<std::int64_t>(header->image_size, left);
    if (left > 0)
        storage->seek(static_cast<int>(header->offset_to_bits));
    else
        storage->to_end();
    return RstReadCode::create(storage, header->rst_header(), static_cast<int>(count), false);
}

// --- run-length decoding --------------------------------------------------------------------------------

template <int Bits>
void RstWinRLEDecoder<Bits>::start(std::int32_t width)
{
    width_ = width;
    row_bytes_ = Bits == 8 ? width : static_cast<std::int32_t>((std::int64_t(width) * 4 + 7) / 8);
    clear();
}

template <int Bits>
void RstWinRLEDecoder<Bits>::put(unsigned char* row, std::int64_t column, int value) const
{
    if (column < 0 || column >= width_)
        return;
    if (Bits == 8) {
        row[column] = static_cast<unsigned char>(value);
    } else {
        unsigned char& b = row[column / 2];
        b = (column & 1) ? static_cast<unsigned char>((b & 0xF0) | (value & 0x0F))
                         : static_cast<unsigned char>((b & 0x0F) | (value & 0x0F) << 4);
    }
}

template <int Bits>
int RstWinRLEDecoder<Bits>::decode_row(RstCodeBuffer& code, unsigned char* row)
{
    std::memset(row, 0, static_cast<std::size_t>(row_bytes_));
    if (delivered_ < input_row_) {
        ++delivered_;
        return 1;
    }
    if (delivered_ > input_row_)
        return 1;
    auto end_row = [&] {
        column_ = 0;
        ++input_row_;
        ++delivered_;
    };
    for (;;) {
        if (column_ >= width_) {
            const int a = code.get(), b = code.get();
            if (a != 0 || (b != 0 && b != 1))
                return -4;
            end_row();
            return 1;
        }
        const int n = code.get();
        if (n < 0)
            return -4;
        if (n > 0) {
            const int v = code.get();
            if (v < 0)
                return -4;
            for (int i = 0; i < n; ++i) {
                const int value = Bits == 8 ? v : (i & 1) ? (v & 0x0F) : (v >> 4);
                put(row, column_ + i, value);
            }
            column_ += n;
            continue;
        }
        const int e = code.get();
        if (e < 0)
            return -4;
        if (e == 0) {
            end_row();
            return 1;
        }
        if (e == 1) {
            input_row_ = 0;
            ++delivered_;
            return 1;
        }
        if (e == 2) {
            const int dx = code.get();
            const int dy = dx < 0 ? -1 : code.get();
            if (dy < 0)
                return -4;
            column_ += dx;
            input_row_ += dy;
            if (dy > 0) {
                ++delivered_;
                return 1;
            }
            continue;
        }
        // An absolute run of e pixels, padded to a whole number of 16-bit words.
        const int bytes = Bits == 8 ? e : (e + 1) / 2;
        for (int i = 0; i < bytes; ++i) {
            int v = code.get();
            if (v < 0)
                v = 255;
            if (Bits == 8) {
                put(row, column_ + i, v);
            } else {
                put(row, column_ + 2 * i, v >> 4);
                if (2 * i + 1 < e)
                    put(row, column_ + 2 * i + 1, v & 0x0F);
            }
        }
        if (bytes & 1)
            code.get();
        column_ += e;
    }
}

template class RstWinRLEDecoder<8>;
template class RstWinRLEDecoder<4>;

RstDecodeWinRLE::RstDecodeWinRLE(RstRead* input) : RstCodeDecode(input)
{
    RstHeader h(input);
    height_ = h.height;
    rows_left_ = h.height;
}

void RstDecodeWinRLE::reset()
{
    upstream()->reset();
    code_.clear();
    rows_left_ = height_;
    status_ = 1;
}

template <int Bits>
RstDecodeWinRLEOf<Bits>::RstDecodeWinRLEOf(RstRead* input, const char* read_text)
    : RstDecodeWinRLE(input), read_text_(read_text)
{
    decoder_.start(RstHeader(input).width);
}

template <int Bits>
bool RstDecodeWinRLEOf<Bits>::accepts(RstRead* input, const char* text)
{
    if (!input)
        return true;
    RstHeader h(input);
    if (h.bits_per_sample == Bits && h.samples_per_pixel == 1)
        return true;
    rst_report(RST_UNSUPPORTED_INPUT, text);
    return false;
}

template <int Bits>
int RstDecodeWinRLEOf<Bits>::read(unsigned char* row)
{
    if (rows_left_ <= 0)
        return 0;
    --rows_left_;
    if (status_ == 1) {
        status_ = decoder_.decode_row(code_, row);
        if (status_ != 1)
            rst_report(RST_WARN_RESYNC, read_text_);
    } else {
        std::memset(row, 0, static_cast<std::size_t>(decoder_.row_bytes()));
    }
    return decoder_.row_bytes();
}

template <int Bits>
void RstDecodeWinRLEOf<Bits>::reset()
{
    RstDecodeWinRLE::reset();
    decoder_.clear();
}

template class RstDecodeWinRLEOf<8>;
template class RstDecodeWinRLEOf<4>;

namespace {

// Bottom-up run-length code delivered top-down. The code is decoded whole when the stage is made, in the
// file's order, and only the rows it paints are kept: rows a delta skips, rows after the end of bitmap and
// rows after a decoding error are blank and cost nothing, so the kept rows never outnumber the code's
// bytes, whatever height the header declares. A decoding error is reported (warning 4) with the first row
// delivered after making or a reset: the rows at the top are the ones the broken code never reached.
template <int Bits>
class RstDecodeWinRLETopDown : public RstDecodeWinRLEOf<Bits> {
public:
    static RstRead* create(RstRead* input)
    {
        const char* const text = Bits == 8 ? "RstDecodeWinRLE8::create()" : "RstDecodeWinRLE4::create()";
        if (!RstDecodeWinRLEOf<Bits>::accepts(input, text))
            return nullptr;
        return RstCodeDecode::create_decoder(input, RST_ENCODE_BMP_RLE, text,
                                             [](RstRead* in, const RstHeader&) -> RstCodeDecode* {
                                                 return new (std::nothrow) RstDecodeWinRLETopDown(in);
                                             });
    }

    bool initiate() override
    {
        if (!RstDecodeWinRLEOf<Bits>::initiate())
            return false;
        const std::size_t room = static_cast<std::size_t>(this->decoder_.row_bytes());
        for (std::int32_t row = 0; row < this->height_ && !this->decoder_.bitmap_ended();) {
            if (const std::int64_t blank = this->decoder_.skipped_rows(); blank > 0) {
                this->decoder_.pass_skipped_rows();
                row = static_cast<std::int32_t>(std::min<std::int64_t>(this->height_, row + blank));
                continue;
            }
            unsigned char* slot = kept_.reserve(room);
            if (!slot) {
                rst_report(RST_NO_MEMORY, this->read_text_);
                return false;
            }
            const int status = this->decoder_.decode_row(this->code_, slot);
            if (!kept_.commit(room) || !push(row)) {
                rst_report(RST_NO_MEMORY, this->read_text_);
                return false;
            }
            ++row;
            if (status != 1) {
                failed_ = true;
                break;
            }
        }
        reset();
        return true;
    }

    int read(unsigned char* line) override
    {
        if (next_ >= this->height_)
            return 0;
        if (warn_) {
            warn_ = false;
            rst_report(RST_WARN_RESYNC, this->read_text_);
        }
        const std::int32_t row = this->height_ - 1 - next_++;
        while (cursor_ > 0 && rows_[cursor_ - 1] > row)
            --cursor_;
        const std::size_t bytes = static_cast<std::size_t>(this->decoder_.row_bytes());
        if (cursor_ > 0 && rows_[cursor_ - 1] == row)
            std::memcpy(line, kept_.line(cursor_ - 1), bytes);
        else
            std::memset(line, 0, bytes);
        return this->decoder_.row_bytes();
    }

    int skip(unsigned n) override
    {
        const std::int64_t k = std::min<std::int64_t>(n, std::int64_t{this->height_} - next_);
        if (k <= 0)
            return 0;
        if (warn_) {
            warn_ = false;
            rst_report(RST_WARN_RESYNC, this->read_text_);
        }
        next_ += static_cast<std::int32_t>(k);
        return static_cast<int>(k);
    }

    void reset() override
    {
        next_ = 0;
        cursor_ = rows_.size();
        warn_ = failed_;
    }

private:
    explicit RstDecodeWinRLETopDown(RstRead* input) : RstDecodeWinRLEOf<Bits>(input, read_text()) {}

    static const char* read_text()
    {
        return Bits == 8 ? "RstDecodeWinRLE8::read()" : "RstDecodeWinRLE4::read()";
    }

    bool push(std::int32_t row)
    {
        try {
            rows_.push_back(row);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    RstMirrorLines kept_;              // the painted rows in the file's order
    std::vector<std::int32_t> rows_;   // the file row of each kept row, ascending
    std::size_t cursor_ = 0;           // kept rows at or below the next row delivered, from the top
    std::int32_t next_ = 0;            // the next row delivered, from the top
    bool failed_ = false;
    bool warn_ = false;
};

RstRead* decode_top_down(RstRead* code, bool rle8)
{
    return rle8 ? RstDecodeWinRLETopDown<8>::create(code) : RstDecodeWinRLETopDown<4>::create(code);
}

} // namespace

RstRead* RstDecodeWinRLE8::create(RstRead* input)
{
    static const char* const kText = "RstDecodeWinRLE8::create()";
    if (!accepts(input, kText))
        return nullptr;
    return create_decoder(input, RST_ENCODE_BMP_RLE, kText, [](RstRead* in, const RstHeader&) -> RstCodeDecode* {
        return new (std::nothrow) RstDecodeWinRLE8(in);
    });
}

RstRead* RstDecodeWinRLE4::create(RstRead* input)
{
    static const char* const kText = "RstDecodeWinRLE4::create()";
    if (!accepts(input, kText))
        return nullptr;
    return create_decoder(input, RST_ENCODE_BMP_RLE, kText, [](RstRead* in, const RstHeader&) -> RstCodeDecode* {
        return new (std::nothrow) RstDecodeWinRLE4(in);
    });
}
