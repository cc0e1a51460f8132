#include "formats/mrc/RstBlankAfterDataEnd.h"

#include <new>

#include "core/RstHeader.h"
#include "core/RstStatus.h"

RstBlankAfterDataEnd::RstBlankAfterDataEnd(RstRead* input) : RstReadDecorator(input) {}

RstRead* RstBlankAfterDataEnd::create(RstRead* input)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstBlankAfterDataEnd::create()");
        return nullptr;
    }
    return rst_create_end(static_cast<RstRead*>(new (std::nothrow) RstBlankAfterDataEnd(input)), guard);
}

bool RstBlankAfterDataEnd::initiate()
{
    header_ = RstHeader(upstream());
    height_ = header_.height > 0 ? static_cast<std::uint32_t>(header_.height) : 0;
    row_bytes_ = upstream()->row_bytes();
    return true;
}

void RstBlankAfterDataEnd::note(int code)
{
    if (rst_rows_not_from_data(code))
        ended_ = true;
}

int RstBlankAfterDataEnd::read(unsigned char* line)
{
    if (ended_) {
        if (rows_ >= height_ || row_bytes_ <= 0)
            return 0;
        rst_fill_blank_row(header_, line, static_cast<std::size_t>(row_bytes_));
        ++rows_;
        return row_bytes_;
    }
    RstStatusScope step;
    const int n = upstream()->read(line);
    const int code = step.settle();
    if (n <= 0)
        return n;
    ++rows_;
    note(code);
    return n;
}

int RstBlankAfterDataEnd::skip(unsigned n)
{
    if (ended_) {
        const std::uint32_t left = rows_ < height_ ? height_ - rows_ : 0;
        const std::uint32_t k = n < left ? n : left;
        rows_ += k;
        return static_cast<int>(k);
    }
    RstStatusScope step;
    const int k = upstream()->skip(n);
    const int code = step.settle();
    if (k > 0) {
        rows_ += static_cast<std::uint32_t>(k);
        note(code);
    }
    return k;
}

void RstBlankAfterDataEnd::reset()
{
    upstream()->reset();
    rows_ = 0;
    ended_ = false;
}
