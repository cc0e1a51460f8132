/*
 * Creates readers that hand out a storage's bytes in blocks, after the creators have checked
 * storage and sizes. The record form picks one of the other creators. Reading and rewinding both
 * go through current(), the top of the stack the base class builds.
 */
#include "core/RstReadCode.h"

#include <new>

#include "core/RstSourceCreate.h"

bool RstReadCode::usable(InputStorage* storage)
{
    return storage && !storage->closed();
}

RstReadCode* RstReadCode::create(InputStorage* storage, int block_size, const RstHeader& header, bool bit_reverse)
{
    if (!usable(storage) || block_size < 1) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadCode::create()");
        return nullptr;
    }
    return rst_create_end_held(new (std::nothrow) RstReadCode(storage, header, bit_reverse, block_size));
}

RstReadCode* RstReadCode::create(InputStorage* storage, const RstHeader& header, int byte_length, bool bit_reverse)
{
    if (!usable(storage) || byte_length < 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadCode::create()");
        return nullptr;
    }
    return rst_create_end_held(
        new (std::nothrow) RstReadCode(storage, header, byte_length, bit_reverse, default_block_size));
}

RstReadCode* RstReadCode::create(InputStorage* storage, const RstHeader& header, bool bit_reverse)
{
    return create(storage, default_block_size, header, bit_reverse);
}

RstReadCode* RstReadCode::create(InputStorage* storage, const RstReadCodeParams& p)
{
    // With count 4096, a byte length means 4096 bytes in all, while a block size means 4096 bytes
    // per read up to the storage's end.
    if (p.is_byte_length)
        return create(storage, p.header, static_cast<int>(p.count), p.bit_reverse);
    if (p.count != 0)
        return create(storage, static_cast<int>(p.count), p.header, p.bit_reverse);
    return create(storage, p.header, p.bit_reverse);
}

int RstReadCode::read(unsigned char* line)
{
    // A negative count from the storage becomes 0, so callers can loop while the result is
    // positive.
    int n = current()->read(line, block_size_);
    return n > 0 ? n : 0;
}

int RstReadCode::skip(unsigned n)
{
    if (n == 0)
        return 0;
    rst_report(RST_NOT_SUPPORTED, "RstReadCode::skip()");
    return 0;
}

void RstReadCode::reset()
{
    if (!current()->rewind())
        rst_report(RST_IO, "RstReadCode::reset() - cannot seek.");
}
