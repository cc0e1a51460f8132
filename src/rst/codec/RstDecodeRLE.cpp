/*
 * Paints runs of black pixels into packed lines. initiate() settles which of two paths read()
 * takes: an upstream that can switch to packed output writes the line itself, otherwise its runs
 * are fetched into input_runs_ and laid by lay(). lay() only sets bits, so the line has to be
 * zeroed before it.
 */
#include "codec/RstDecodeRLE.h"

#include <cstring>
#include <new>


RstRead* RstDecodeRLE::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstDecodeRLE::create()");
        return nullptr;
    }
    if (!bilevel(RstHeader(input), RST_ENCODE_RLE)) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstDecodeRLE::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstDecodeRLE(input), guard);
}

bool RstDecodeRLE::initiate()
{
    RstHeader h(upstream());
    width_ = h.width;
    output_bytes_ = h.line_bytes();
    input_bytes_ = upstream()->row_bytes();
    if (output_bytes_ < 0 || input_bytes_ < 0) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstDecodeRLE::initiate()");
        return false;
    }
    packed_ = rst_switch_input_to_packed(this);
    // The extra element covers a byte count that is not a multiple of 4.
    input_runs_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(input_bytes_) / 4 + 1]);
    if (!input_runs_) {
        rst_report(RST_NO_MEMORY, "RstDecodeRLE::initiate()");
        return false;
    }
    return true;
}

namespace {

// ORs the runs of `records` records into line[0, line_bytes) of a line of `width` pixels. Runs are
// clipped to the line and reversed ones passed over.
void lay(const std::int32_t* runs, int records, int width, unsigned char* line, int line_bytes)
{
    for (int i = 0; i < records; ++i) {
        std::int32_t start = runs[2 * i];
        std::int32_t end = runs[2 * i + 1];
        // Tested before clipping, since other negative starts are moved to 0 and still drawn.
        if (start == -1)
            break;
        if (start < 0)
            start = 0;
        if (end >= width)
            end = width - 1;
        if (start > end)
            continue;
        const int c = start >> 3;
        const int p = end >> 3;
        // The second condition keeps the 8-byte load and store inside the line. For pixels 10 to
        // 20, c is 1 and the mask keeps bits 2 to 12 counted from the top.
        if (p - c < 8 && line_bytes - c >= 8) {
            // A run within the 64 pixels from byte c: one word mask.
            const std::uint64_t mask = (~std::uint64_t{0} >> (start & 7)) & (~std::uint64_t{0} << (63 - (end - 8 * c)));
            std::uint64_t w;
            std::memcpy(&w, line + c, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // The mask has the leftmost pixel in its top bit, which must land in the byte at the
            // lowest address.
            w |= __builtin_bswap64(mask);
#else
            w |= mask;
#endif
            std::memcpy(line + c, &w, sizeof w);
            continue;
        }
        // Start 10 gives head 0x3F and end 20 gives tail 0xF8; a run inside one byte needs the
        // bits common to both.
        const unsigned char head = static_cast<unsigned char>(0xFF >> (start & 7));
        const unsigned char tail = static_cast<unsigned char>(0xFF << (7 - (end & 7)));
        if (c == p) {
            line[c] |= head & tail;
        } else {
            line[c] |= head;
            if (p - c > 1)
                std::memset(line + c + 1, 0xFF, static_cast<std::size_t>(p - c - 1));
            line[p] |= tail;
        }
    }
}

} // namespace

void RstDecodeRLE::lay_runs(const std::int32_t* runs, int bytes, int width, unsigned char* line)
{
    // Widened to 64 bits so that adding 7 cannot overflow for a width near the int limit.
    const int line_bytes = static_cast<int>((std::int64_t{width > 0 ? width : 0} + 7) / 8);
    lay(runs, bytes / rst_rle_record_bytes, width, line, line_bytes);
}

int RstDecodeRLE::read(unsigned char* line)
{
    if (packed_)
        return packed_->read_packed(line) > 0 ? output_bytes_ : 0;
    int n = upstream()->read(reinterpret_cast<unsigned char*>(input_runs_.get()));
    if (n <= 0)
        return 0;
    // The count bounds how many records lay() reads, so it must not exceed the buffer.
    if (n > input_bytes_)
        n = input_bytes_;
    std::memset(line, 0, static_cast<std::size_t>(output_bytes_));
    lay(input_runs_.get(), n / rst_rle_record_bytes, width_, line, output_bytes_);
    return output_bytes_;
}
