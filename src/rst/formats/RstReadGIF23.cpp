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
    CmodModule* m = nullptr;
    // The module and the stream go, and the storage stands where it stood, however the reading ends (the
    // header's colour map can fail to allocate).
    struct Release {
        InputStorage* storage;
        int start;
        MondrelStream* s;
        CmodModule*& m;
        ~Release()
        {
            if (m)
                m->free(m);
            storage->seek(start);
            s->close(s);
        }
    } release{storage, start, s, m};
    try {
        m = gif_decoder_module_new(s, 0, kAllRows);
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
    } catch (const std::bad_alloc&) {
        status_ = RST_NO_MEMORY;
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
