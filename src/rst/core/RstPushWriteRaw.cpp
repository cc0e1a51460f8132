/*
 * Passes lines straight to the output, with no code to complete at the end.
 */
#include "core/RstPushWriteRaw.h"

#include <new>

#include "core/RstRoot.h"

RstPushWriteRaw* RstPushWriteRaw::create(OutputStorage* storage, const RstHeader& header, int row_bytes,
                                         bool bit_reverse)
{
    int code = RST_OK;
    // The null test comes first, so closed() is never called on a null storage; the encode type is
    // looked at only when these arguments pass.
    if (!storage || storage->closed() || row_bytes < 1)
        code = RST_INVALID_ARGUMENT;
    else if (header.encode_type != RST_ENCODE_RAW)
        code = RST_UNSUPPORTED_INPUT;
    if (code != RST_OK) {
        code = rst_report(code, "RstPushWriteRaw::create()");
        if (code < 1)
            return nullptr;
    }
    RstEndPtr<RstPushWrite> made(new (std::nothrow) RstPushWriteRaw(storage, header, row_bytes, bit_reverse));
    return static_cast<RstPushWriteRaw*>(rst_create_end(made));
}

int RstPushWriteRaw::write(const unsigned char* line)
{
    // A partial write counts as failure; bytes beyond row_bytes_ in the line are ignored.
    if (output()->write(line, row_bytes_) != row_bytes_) {
        rst_report(RST_IO, "RstPushWriteRaw::write()");
        return 0;
    }
    return row_bytes_;
}
