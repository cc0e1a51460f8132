#include "formats/RstImageInfo.h"

#include <algorithm>
#include <new>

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

using Probe = bool (*)(InputStorage* storage, unsigned page, RstImageInfoFound& found);

// One probe of the order: the format switch it honours, the format code it gives, whether it takes the page.
struct Slot {
    int format_switch;
    int format_code;
    bool paged;
    Probe probe;
};

bool found_jpeg(RstReadJPEGHeader* h, RstImageInfoFound& found, bool resolution)
{
    if (!h)
        return false;
    found.header = h;
    found.raster = h->rst_header();
    if (resolution) {
        found.x_dpi = h->x_resolution();
        found.y_dpi = h->y_resolution();
    }
    return true;
}

bool probe_tiff(InputStorage* storage, unsigned page, RstImageInfoFound& found)
{
    RstReadTIFFHeader* h = RstReadTIFF::private_header(storage, static_cast<int>(page), 3);
    if (!h)
        return false;
    found.header = h;
    found.raster = h->cached_rst_header();
    found.x_dpi = static_cast<std::int32_t>(h->x_dpi());
    found.y_dpi = static_cast<std::int32_t>(h->y_dpi());
    return true;
}

// A PDF page whose header carries a failure (a page the library cannot show) is that failure, not a
// 0 x 0 page.
bool probe_pdf(InputStorage* storage, unsigned page, RstImageInfoFound& found)
{
    RstReadPDFHeader* h = RstReadPDF::private_header(storage, page);
    if (!h)
        return false;
    if (h->status() != RST_OK) {
        h->release_as_failure("RstImageInfo::create()");
        return false;
    }
    found.header = h;
    found.raster = h->rst_header();
    found.x_dpi = h->x_resolution();
    found.y_dpi = h->y_resolution();
    found.page_count = h->doc_info() ? h->doc_info()->page_count : 0;
    return true;
}

bool probe_jfif(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    return found_jpeg(RstReadJFIF::private_header(storage), found, true);
}

bool probe_bmp(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    RstReadBMPHeader* h = RstReadBMP::private_header(storage);
    if (!h)
        return false;
    found.header = h;
    found.raster = h->rst_header();
    found.x_dpi = RstBMPTypes::dpi_of_pixels_per_metre(h->x_pels_per_meter);
    found.y_dpi = RstBMPTypes::dpi_of_pixels_per_metre(h->y_pels_per_meter);
    return true;
}

bool probe_exif(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    RstReadExifHeader* h = RstReadExif::private_header(storage);
    if (!h)
        return false;
    found.header = h;
    found.raster = h->rst_header();
    found.x_dpi = h->x_resolution();
    found.y_dpi = h->y_resolution();
    return true;
}

bool probe_jpeg_fax(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    return found_jpeg(RstReadJPEGFax::private_header(storage), found, true);
}

bool probe_png(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    RstReadPNGHeader* h = RstReadPNG::private_header(storage);
    if (!h)
        return false;
    found.header = h;
    found.raster = h->rst_header();
    found.x_dpi = h->x_dpi();
    found.y_dpi = h->y_dpi();
    return true;
}

// The raster header is the reader's: the reader is made over the header and ended.
bool probe_sunras(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    RstSunrasHeader* h = RstReadSunras::private_header(storage);
    if (!h)
        return false;
    found.header = h;
    RstEndPtr<RstRead> reader(RstReadSunras::create(storage, h));
    if (!reader)
        return false;
    found.raster = RstHeader(reader.get());
    if (h->type == 2)
        found.raster.encode_type = RST_ENCODE_SUN_RLE;
    return true;
}

bool probe_edmics_mmr(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    RstReadEdmicsMMRHeader* h = RstReadEdmicsMMR::private_header(storage);
    if (!h)
        return false;
    found.header = h;
    found.raster = h->rst_header();
    found.x_dpi = found.y_dpi = h->resolution();
    return true;
}

bool probe_edmics_rlc(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    RstReadEdmicsRLCHeader* h = RstReadEdmicsRLC::private_header(storage);
    if (!h)
        return false;
    found.header = h;
    found.raster = h->rst_header();
    found.x_dpi = found.y_dpi = h->resolution;
    return true;
}

bool probe_cals(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    RstReadCALSRasterHeader* h = RstReadCALSRaster::private_header(storage);
    if (!h)
        return false;
    found.header = h;
    found.raster = h->rst_header();
    found.x_dpi = found.y_dpi = h->density;
    return true;
}

bool probe_gif(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    RstReadGIFHeader* h = RstReadGIF23::private_header(storage);
    if (!h)
        return false;
    found.header = h;
    found.raster = h->rst_header();
    return true;
}

bool probe_jpeg(InputStorage* storage, unsigned, RstImageInfoFound& found)
{
    return found_jpeg(RstReadJPEG::private_header(storage), found, false);
}

// Puts the storage back where it was, also when a probe's report unwinds.
class PositionKeeper {
public:
    explicit PositionKeeper(InputStorage* storage) : storage_(storage), position_(storage->tell()) {}
    ~PositionKeeper() { storage_->seek(position_); }
    int position() const { return position_; }

private:
    InputStorage* storage_;
    int position_;
};

using F = RstStatusHolder::Format;
using C = RstImageFormat;

// The probe order. A format joins with one line here.
constexpr Slot kSlots[] = {
    {F::FORMAT_TIFF, C::TIFF, true, probe_tiff},
    {F::FORMAT_PDF, C::PDF, true, probe_pdf},
    {F::FORMAT_JPEG, C::JPEG, false, probe_jfif},
    {F::FORMAT_BMP, C::BMP, false, probe_bmp},
    {F::FORMAT_EXIF, C::EXIF, false, probe_exif},
    {F::FORMAT_JPEG, C::JPEG_FAX, false, probe_jpeg_fax},
    {F::FORMAT_PNG, C::PNG, false, probe_png},
    {F::FORMAT_SUN_RASTER, C::SUN_RASTER, false, probe_sunras},
    {F::FORMAT_EDMICS_MMR, C::EDMICS_MMR, false, probe_edmics_mmr},
    {F::FORMAT_EDMICS_RLC, C::EDMICS_RLC, false, probe_edmics_rlc},
    {F::FORMAT_CALS, C::CALS, false, probe_cals},
    {F::FORMAT_GIF, C::GIF, false, probe_gif},
    {F::FORMAT_JPEG, C::JPEG, false, probe_jpeg},
};

} // namespace

RstImageInfo::RstImageInfo(InputStorage* storage, int position, const RstHeader& header, int x_resolution,
                           int y_resolution, RstImageFormat format, RstPrivateHeader* private_header)
    : RstHeader(header), x_resolution(x_resolution), y_resolution(y_resolution), format(format), storage(storage),
      private_header(private_header)
{
    if (storage)
        storage->seek(position);
}

RstImageInfo::~RstImageInfo()
{
    if (private_header)
        private_header->release();
}

RstImageInfo* RstImageInfo::create(InputStorage* storage, unsigned page)
{
    static const char* const kText = "RstImageInfo::create()";
    if (!storage || storage->closed() || page == 0) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    PositionKeeper keeper(storage);
    unsigned char enabled[RstStatusHolder::format_count];
    if (RstStatusHolder* holder = RstStatusHolder::instance())
        holder->copy_format_enabled(enabled);
    else
        std::fill(enabled, enabled + RstStatusHolder::format_count, 1);

    for (const Slot& slot : kSlots) {
        // Past the paged formats a page other than 1 cannot be found.
        if (page != 1 && !slot.paged)
            break;
        if (!enabled[slot.format_switch])
            continue;
        storage->seek(0);
        RstImageInfoFound found;
        RstStatusScope probing;
        const bool recognised = slot.probe(storage, page, found);
        // A probe that reported why its file cannot be read ends the search.
        if (probing.settle() <= 0)
            return nullptr;
        if (!recognised)
            continue;
        auto* info = new (std::nothrow) RstImageInfo(storage, keeper.position(), found.raster, found.x_dpi, found.y_dpi,
                                                     RstImageFormat(slot.format_code), found.header);
        if (!info) {
            rst_report(RST_NO_MEMORY, kText);
            return nullptr;
        }
        found.take();
        info->page_count = found.page_count;
        return info;
    }
    return nullptr;
}
