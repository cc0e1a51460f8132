#include "formats/RstReadRaster.h"

#include "color/RstColorAdjustment.h"
#include "color/RstLabEncoding.h"
#include "core/RstStatus.h"
#include "formats/RstReadBMP.h"
#include "formats/RstReadCALSRaster.h"
#include "formats/RstReadEdmicsMMR.h"
#include "formats/RstReadEdmicsRLC.h"
#include "formats/RstReadExif.h"
#include "formats/RstReadGIF23.h"
#include "formats/RstReadJPEG.h"
#include "formats/RstReadPDF.h"
#include "formats/RstReadPNG.h"
#include "formats/RstReadSunras.h"
#include "formats/RstReadTIFF.h"

namespace {

// One format of the order: its probe (null when the storage is not of the format) and the factory of its
// reader over the probe's header, which stays the caller's.
struct Slot {
    RstPrivateHeader* (*probe)(InputStorage* storage, unsigned page);
    RstRead* (*make)(InputStorage* storage, RstPrivateHeader* header);
    // The reader parses the stream again itself, from where the probe started.
    bool from_start = false;
};

template <class H>
H* as(RstPrivateHeader* header)
{
    return static_cast<H*>(header);
}

// A TIFF page as lines; a page with Decode ranges is brought from its own Lab encoding to the default one.
RstRead* read_tiff_page(InputStorage* storage, RstReadTIFFHeader* tags)
{
    RstRead* page = RstReadTIFF::create(storage, tags, false);
    if (!page || tags->decode.empty())
        return page;
    RstRead* converted = RstConvertColorRange::create(page, tags->lab_encoding().matrix(),
                                                      rst_default_lab_encoding().matrix(), nullptr);
    if (!converted)
        page->end();
    return converted;
}

// A PDF page header that carries a failure (a page the library cannot show) reports it.
RstPrivateHeader* pdf_page_header(InputStorage* storage, unsigned page)
{
    RstReadPDFHeader* h = RstReadPDF::private_header(storage, page);
    if (h && h->status() != RST_OK) {
        h->release_as_failure("RstReadRaster::create()");
        return nullptr;
    }
    return h;
}

// The order. A format joins with one line here.
constexpr Slot kSlots[] = {
    {[](InputStorage* s, unsigned page) -> RstPrivateHeader* { return RstReadTIFF::private_header(s, int(page), 3); },
     [](InputStorage* s, RstPrivateHeader* h) { return read_tiff_page(s, as<RstReadTIFFHeader>(h)); }},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadJPEG::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) { return RstReadJPEG::create(s, as<RstReadJPEGHeader>(h), nullptr); }, true},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadBMP::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) { return RstReadBMP::create(s, as<RstReadBMPHeader>(h), true); }},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadExif::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) { return RstReadExif::create(s, as<RstReadExifHeader>(h)); }},
    {[](InputStorage* s, unsigned page) -> RstPrivateHeader* { return pdf_page_header(s, page); },
     [](InputStorage* s, RstPrivateHeader* h) { return RstReadPDF::create(s, as<RstReadPDFHeader>(h)); }},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadSunras::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) { return RstReadSunras::create(s, as<RstSunrasHeader>(h)); }},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadCALSRaster::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) {
         return RstReadCALSRaster::create(s, as<RstReadCALSRasterHeader>(h), RstCALSRasterTypes::BIT_ORDER_FROM_NOTES);
     }},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadEdmicsMMR::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) { return RstReadEdmicsMMR::create(s, as<RstReadEdmicsMMRHeader>(h)); }},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadEdmicsRLC::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) { return RstReadEdmicsRLC::create(s, as<RstReadEdmicsRLCHeader>(h)); }},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadGIF23::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) -> RstRead* { return RstReadGIF23::create(s, as<RstReadGIFHeader>(h)); }},
    {[](InputStorage* s, unsigned) -> RstPrivateHeader* { return RstReadPNG::private_header(s); },
     [](InputStorage* s, RstPrivateHeader* h) { return RstReadPNG::create(s, as<RstReadPNGHeader>(h)); }},
};

// Releases the probe's header on every way out.
struct HeaderRelease {
    RstPrivateHeader* header;
    ~HeaderRelease() { header->release(); }
};

} // namespace

RstRead* RstReadRaster::create(InputStorage* storage, unsigned page)
{
    static const char* const kText = "RstReadRaster::create()";
    if (!storage || storage->closed() || page == 0) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    const int position = storage->tell();
    for (const Slot& slot : kSlots) {
        storage->seek(position);
        RstStatusScope probing;
        RstPrivateHeader* header = slot.probe(storage, page);
        // A probe that recognised its format and reported why it cannot be read ends the search: that
        // report is the only one.
        if (probing.settle() <= 0) {
            if (header)
                header->release();
            storage->seek(position);
            return nullptr;
        }
        if (header) {
            HeaderRelease release{header};
            if (slot.from_start)
                storage->seek(position);
            return slot.make(storage, header);
        }
    }
    storage->seek(position);
    rst_report(RST_NOT_THIS_FORMAT, kText);
    return nullptr;
}
