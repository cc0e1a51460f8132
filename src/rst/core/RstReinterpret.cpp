/*
 * Compares the two headers before building the decorator: 100 one-byte gray pixels may become 800
 * one-bit pixels, since both lines take 100 bytes and the heights match.
 */
#include "core/RstReinterpret.h"

#include <new>

RstReinterpret* RstReinterpret::create(RstRead* input, const RstHeader& header)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstReinterpret::create()");
        return nullptr;
    }
    RstHeader in(*input);
    if (in.height != header.height || in.line_bytes64() != header.line_bytes64() || header.line_bytes() < 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstReinterpret::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstReinterpret(input, header), guard);
}
