#include "formats/RstReadJPEG.h"

#include <new>

#include "core/RstStatus.h"

RstReadJPEGHeader* RstReadJPEG::check_header(RstReadJPEGHeader* header)
{
    static const char* const kText = "RstReadJPEG::check_header()";
    if (!header) {
        rst_report(RST_NO_MEMORY, kText);
        return nullptr;
    }
    const int status = *header->status();
    if (status == RST_OK)
        return header;
    if (status <= 0) {
        header->release();
        if (status != RST_NOT_THIS_FORMAT)
            rst_report(status, kText);
        return nullptr;
    }
    rst_report(status, kText);
    return header;
}

namespace {

template <class Header>
RstReadJPEGHeader* probe(InputStorage* storage, const char* text)
{
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    return RstReadJPEG::check_header(new (std::nothrow) Header(storage));
}

struct PlainHeader : RstReadJPEGHeader {
    explicit PlainHeader(InputStorage* storage) : RstReadJPEGHeader(storage, true) {}
};

} // namespace

RstReadJPEGHeader* RstReadJFIF::private_header(InputStorage* storage)
{
    return probe<RstReadJFIFHeader>(storage, "RstReadJFIF::private_header()");
}

RstReadJPEGHeader* RstReadJPEGFax::private_header(InputStorage* storage)
{
    return probe<RstReadJPEGFaxHeader>(storage, "RstReadJPEGFax::private_header()");
}

RstReadJPEGHeader* RstReadExifJPEG::private_header(InputStorage*) { return nullptr; }

RstReadJPEGHeader* RstReadJPEG::private_header(InputStorage* storage)
{
    static const char* const kText = "RstReadJPEG::private_header()";
    if (!storage) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    const int p = storage->tell();
    if (RstReadJPEGHeader* h = check_header(new (std::nothrow) RstReadJFIFHeader(storage)))
        return h;
    storage->seek(p);
    if (RstReadJPEGHeader* h = check_header(new (std::nothrow) RstReadJPEGFaxHeader(storage)))
        return h;
    storage->seek(p);
    if (RstReadJPEGHeader* h = RstReadExifJPEG::private_header(storage))
        return h;
    storage->seek(p);
    if (RstReadJPEGHeader* h = check_header(new (std::nothrow) RstReadAdobeJPEGHeader(storage)))
        return h;
    storage->seek(p);
    return check_header(new (std::nothrow) PlainHeader(storage));
}
