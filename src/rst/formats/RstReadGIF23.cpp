#include "formats/RstReadGIF23.h"

#include <cstdlib>
#include <new>

#include "core/RstStatus.h"
#include "tarvel/GifDecoderModule.h"
#include "tarvel/RstHeaderTarvel.h"

namespace {
constexpr int kAllRows = 0x7fffffff;
}

RstReadGIFHeader::RstReadGIFHeader(InputStorage* storage)
{
    const int start = storage->tell();
    MondrelStream* s = rstCreateStreamByMondrelInputStorage(storage);
    if (!s) {
        status_ = RST_NO_MEMORY;
        return;
    }
    // The module and the stream go whichever way the header is left (a report may unwind from it).
    struct Done {
        InputStorage* storage;
        int start;
        MondrelStream* s;
        CmodModule* m = nullptr;
        ~Done()
        {
            if (m)
                m->free(m);
            storage->seek(start);
            s->close(s);
        }
    } done{storage, start, s};
    CmodModule* m = done.m = gif_decoder_module_new(s, 0, kAllRows);
    if (!m) {
        status_ = RST_NO_MEMORY;
    } else if (m->status <= 0) {
        status_ = m->status;
    } else {
        CmodImageHeader h{};
        m->header(m, &h);
        storage->seek(start);
        GifProbeRecord* probe = gif_probe_header(s);
        if (!probe) {
            status_ = RST_NO_MEMORY;
        } else {
            h.code = probe->color_word;
            std::free(probe);
            header_ = RstHeaderTarvel(h);
            header_.encode_type = RST_ENCODE_LZW_GIF;
        }
    }
}

RstReadGIFHeader* RstReadGIF23::private_header(InputStorage* storage)
{
    static const char* const kWhere = "RstReadGIF23::private_header()";
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, kWhere);
        return nullptr;
    }
    auto* h = new (std::nothrow) RstReadGIFHeader(storage);
    if (!h) {
        rst_report(RST_NO_MEMORY, kWhere);
        return nullptr;
    }
    if (h->status() == 1)
        return h;
    const int status = h->status();
    delete h;
    if (status != CMOD_NOT_THIS_FORMAT)
        rst_report(status, kWhere);
    return nullptr;
}

RstReadGIF23* RstReadGIF23::create(InputStorage* storage, RstReadGIFHeader*)
{
    if (!storage || storage->closed()) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadGIF23::create()");
        return nullptr;
    }
    storage->rewind();
    RstEndPtr<RstReadGIF23> made(new (std::nothrow) RstReadGIF23(storage));
    return rst_create_end(made);
}

CmodModule* RstReadGIF23::create_module(MondrelStream* stream)
{
    return gif_decoder_module_new(stream, 0, kAllRows);
}
