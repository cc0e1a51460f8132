#include "codec/RstDecodeRLE.h"

#include <cstring>
#include <new>

#include "codec/RstRLELine.h"

RstRead* RstDecodeRLE::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstDecodeRLE::create()");
        return nullptr;
    }
    RstHeader h(input);
    if (h.bits_per_sample != 1 || h.samples_per_pixel != 1 || h.encode_type != RST_ENCODE_RLE || h.width < 0) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstDecodeRLE::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstDecodeRLE(input), guard);
}

void RstDecodeRLE::header(RstHeader& out)
{
    upstream()->header(out);
    out.encode_type = RST_ENCODE_RAW;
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

void RstDecodeRLE::lay_runs(const std::int32_t* runs, int bytes, int width, unsigned char* line)
{
    const int records = bytes / rst_rle_record_bytes;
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

int RstDecodeRLE::read(unsigned char* line)
{
    int n = upstream()->read(reinterpret_cast<unsigned char*>(input_runs_.get()));
    if (n <= 0)
        return 0;
    if (n > input_bytes_)
        n = input_bytes_;
    std::memset(line, 0, static_cast<std::size_t>(output_bytes_));
    lay_runs(input_runs_.get(), n, width_, line);
    return output_bytes_;
}

int RstDecodeRLE::skip(unsigned n)
{
    return n == 0 ? 0 : upstream()->skip(n);
}
