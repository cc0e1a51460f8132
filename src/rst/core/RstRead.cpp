/*
 * Default skipping reads lines into a scratch buffer allocated on first use and discards them; a
 * composed reader links its inputs in vector order.
 */
#include "core/RstRead.h"

#include <new>

int RstRead::skip(unsigned n)
{
    if (!scratch_line_) {
        int size = row_bytes();
        // At least one byte, so a row size of 0 still gets a buffer.
        unsigned char* p = new (std::nothrow) unsigned char[size > 0 ? size : 1];
        if (!p) {
            rst_report(RST_NO_MEMORY, "RstRead::skip()");
            return 0;
        }
        scratch_line_.reset(p);
    }
    unsigned done = 0;
    while (done < n && read(scratch_line_.get()) != 0)
        ++done;
    return static_cast<int>(done);
}

int RstRead::row_bytes()
{
    RstHeader h;
    header(h);
    return h.row_bytes();
}

RstCompose::RstCompose(const std::vector<RstRead*>& inputs)
{
    for (RstRead* in : inputs)
        link(in);
}
