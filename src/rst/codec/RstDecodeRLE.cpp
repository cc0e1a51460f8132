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
    input_runs_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(input_bytes_) / 4 + 1]);
    if (!input_runs_) {
        rst_report(RST_NO_MEMORY, "RstDecodeRLE::initiate()");
        return false;
    }
    return true;
}

namespace {

// Writes v to line[from, to). When the stretch is short and the line has room, one fixed 16-byte
// store is made instead, reaching past `to`; callers allow that only over bytes still to be written.
inline void fill_bytes(unsigned char* line, int from, int to, int line_bytes, unsigned char v, bool spill)
{
    const int n = to - from;
    if (n <= 0)
        return;
    if (spill && n <= 16 && line_bytes - from >= 16)
        std::memset(line + from, v, 16);
    else
        std::memset(line + from, v, static_cast<std::size_t>(n));
}

// Lays the runs of `records` records into line[0, line_bytes) of a line of `width` pixels. Bytes
// before `kept` hold content that runs are ORed into; bytes from `kept` on are written afresh, white
// where no run falls. Runs are clipped to the line and reversed ones passed over.
void lay(const std::int32_t* runs, int records, int width, unsigned char* line, int line_bytes, int kept)
{
    // Bytes before `front` are final or hold kept content; the rest are still to be written.
    int front = kept;
    for (int i = 0; i < records; ++i) {
        std::int32_t start = runs[2 * i];
        std::int32_t end = runs[2 * i + 1];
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
        unsigned char head = static_cast<unsigned char>(0xFF >> (start & 7));
        const unsigned char tail = static_cast<unsigned char>(0xFF << (7 - (end & 7)));
        if (c == p)
            head &= tail;
        if (c >= front) {
            fill_bytes(line, front, c, line_bytes, 0x00, true);
            line[c] = head;
        } else {
            line[c] |= head;
        }
        if (c != p) {
            fill_bytes(line, c + 1, p, line_bytes, 0xFF, p >= front);
            if (p >= front)
                line[p] = tail;
            else
                line[p] |= tail;
        }
        if (p >= front)
            front = p + 1;
    }
    if (front < line_bytes)
        std::memset(line + front, 0, static_cast<std::size_t>(line_bytes - front));
}

} // namespace

void RstDecodeRLE::lay_runs(const std::int32_t* runs, int bytes, int width, unsigned char* line)
{
    const int line_bytes = static_cast<int>((std::int64_t{width > 0 ? width : 0} + 7) / 8);
    lay(runs, bytes / rst_rle_record_bytes, width, line, line_bytes, line_bytes);
}

int RstDecodeRLE::read(unsigned char* line)
{
    int n = upstream()->read(reinterpret_cast<unsigned char*>(input_runs_.get()));
    if (n <= 0)
        return 0;
    if (n > input_bytes_)
        n = input_bytes_;
    lay(input_runs_.get(), n / rst_rle_record_bytes, width_, line, output_bytes_, 0);
    return output_bytes_;
}
