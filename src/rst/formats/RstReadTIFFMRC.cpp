/*
 * Composes a mixed-raster-content page by decoding its mask strip by strip and letting
 * RstSelectPlaneMask choose between a background and a foreground plane in ITU Lab. next_link
 * takes a mask strip, sets band_ to its rows and calls compose_planes when the planes end before
 * the band does. compose_planes reads and places the layer directories, and RstReadTIFFMRCChild
 * pastes the layers in list order over white or black. Layer pixels come from LayerStream objects
 * that outlive a band and decode forward. Band stages point into planes_, and planes_ into
 * streams_, so they must be dropped in that order.
 */
#include "formats/RstReadTIFFMRC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "codec/RstDecodeRLE.h"
#include "codec/RstGenerateConstantColorRaster.h"
#include "color/RstPixelBinaryOperation.h"
#include "color/RstSelectPlaneMask.h"
#include "core/RstColorType.h"
#include "core/RstSourceCreate.h"
#include "formats/mrc/RstMRCCanvas.h"
#include "geometry/RstClip.h"
#include "geometry/RstScale.h"
#include "geometry/RstScaleMaskRef.h"

namespace {

// Pastes overlay over base with its top-left pixel at (x, y); the result replaces base. False when the
// paste could not be made (both still held).
bool paste_over(RstEndPtr<RstRead>& base, RstEndPtr<RstRead>& overlay, std::int64_t x, std::int64_t y)
{
    RstPixelOpaqueCommand opaque;
    RstRead* made = RstPixelBinaryOperation::create(base.get(), overlay.get(), opaque, static_cast<int>(x),
                                                    static_cast<int>(y));
    if (!made)
        return false;
    // The paste owns both now (or returned the base after ending an overlay that missed it).
    base.release();
    // Both holders let go before base takes the paste; resetting base while it still held the old
    // reader would end an input that the paste reads from.
    overlay.release();
    base.reset(made);
    return true;
}

// A resolution the page can be placed by: a positive value.
bool usable(const RstRational& r)
{
    // A zero denominator has no value, and a zero resolution could not serve as the divisor in
    // place().
    return r.numerator != 0 && r.denominator != 0;
}

// The 8-bit ITU Lab header of a band or plane.
RstHeader lab_header(std::int32_t width, std::int32_t height)
{
    RstHeader h;
    h.width = width;
    h.height = height;
    h.bits_per_sample = 8;
    h.samples_per_pixel = 3;
    h.sample_format = 0;
    h.encode_type = RST_ENCODE_RAW;
    h.color_type = rst_color_type_itu_lab();
    return h;
}

// White and black in 8-bit ITU Lab (L*, then a* and b* at their default offsets).
const unsigned char lab_white[3] = {255, 128, 96};
const unsigned char lab_black[3] = {0, 128, 96};

// Source column (or row) under the centre of target pixel t of a layer of `source` pixels placed at p and
// scaled to `target` pixels: floor((t - p + 1/2) x source / target).
std::int64_t source_of(std::int64_t t, std::int64_t p, std::int64_t source, std::int64_t target)
{
    // Integer division equals the floor only while t >= p, which callers ensure by clamping t to
    // the layer's first pixel. With 100 source pixels on 300 target pixels, t - p = 4 gives 9 x
    // 100 / 600 = 1. The last pixel, 299, gives 599 x 100 / 600 = 99, so the result stays below
    // source.
    return ((2 * (t - p) + 1) * source) / (2 * target);
}

// Rows [first, first + count) of a layer stream, as a reader of its own that does not own the stream.
class LayerRows : public RstRead {
public:
    // The stream must outlive this reader. first counts rows of the stream as it delivers them,
    // which are source rows for a mask-referenced layer and page-scaled rows otherwise.
    LayerRows(RstReadAndDecodeTIFFMRC::LayerStream* stream, std::int64_t first, std::int32_t count)
        : stream_(stream), first_(first), count_(count)
    {
    }
    void header(RstHeader& out) override
    {
        out = stream_->header;
        out.height = count_;
    }
    int read(unsigned char* line) override
    {
        if (done_ >= count_)
            return 0;
        // The row is asked for by its absolute number, so several LayerRows can share one stream:
        // the stream itself works out whether to skip, rewind or repeat a row. A failed read
        // leaves done_ where it was.
        int n = stream_->row(first_ + done_, line);
        if (n > 0)
            ++done_;
        return n;
    }
    int skip(unsigned n) override
    {
        // Passing over rows still decodes them: every layer row is asked for in order.
        unsigned done = 0;
        if (!scratch_line_) {
            scratch_line_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(stream_->row_bytes)]);
            if (!scratch_line_)
                return 0;
        }
        // Stops at the end of the rows or at a failed read, so the result may be less than n.
        while (done < n && read(scratch_line_.get()) > 0)
            ++done;
        return static_cast<int>(done);
    }
    // Nothing is rewound here; the stream resets its own reader when it is next asked for a row
    // behind its position.
    void reset() override { done_ = 0; }
    int row_bytes() override { return stream_->row_bytes; }

private:
    RstReadAndDecodeTIFFMRC::LayerStream* stream_;
    std::int64_t first_;
    std::int32_t count_;
    std::int32_t done_ = 0;
};

// The next `count` rows of a plane that the page reader keeps, as a reader of its own that does not own
// the plane.
class PlaneRows : public RstRead {
public:
    // Successive bands share one plane, and each PlaneRows starts where the plane stands. The rows
    // of a band must therefore be read or skipped in full before the next band, or the plane falls
    // out of step with the mask.
    PlaneRows(RstRead* plane, std::int32_t count) : plane_(plane), count_(count) {}
    void header(RstHeader& out) override
    {
        plane_->header(out);
        out.height = count_;
    }
    int read(unsigned char* line) override
    {
        if (done_ >= count_)
            return 0;
        const int n = plane_->read(line);
        if (n > 0)
            ++done_;
        return n;
    }
    int skip(unsigned n) override
    {
        // Clamped to the rows left in this band, since a longer skip would use up plane rows that
        // belong to the next band.
        const unsigned left = static_cast<unsigned>(count_ - done_);
        const int passed = plane_->skip(n < left ? n : left);
        if (passed > 0)
            done_ += passed;
        return passed;
    }
    // The plane's rows are read once; the page starts its planes again on its own reset.
    void reset() override {}
    int row_bytes() override { return plane_->row_bytes(); }

private:
    RstRead* plane_;
    std::int32_t count_;
    std::int32_t done_ = 0;
};

// A second reader of one mask strip through a view of its own.
struct ViewHolder {
    explicit ViewHolder(InputStorage* storage) : view(new (std::nothrow) MoveInMoveOutInputStorage(storage, 0)) {}
    std::unique_ptr<MoveInMoveOutInputStorage> view;
};

// ViewHolder comes first among the bases so that the view exists when the strip reader's
// constructor takes its pointer, and is destroyed after that reader.
class MaskStripReader : private ViewHolder, public RstReadAndDecodeCodeTiles {
public:
    static RstRead* create(InputStorage* storage, const RstTIFFPage& page, const RstTileSpec& strip)
    {
        RstTIFFPage one;
        one.header = page.header;
        // The page is cut down to a single strip, so its height has to be the strip's row count
        // rather than the page's.
        one.header.height = static_cast<std::int32_t>(strip.rows);
        one.strips.push_back(strip);
        one.option = page.option;
        one.bit_reverse = page.bit_reverse;
        RstEndPtr<MaskStripReader> made(new (std::nothrow) MaskStripReader(storage, std::move(one)));
        // The constructor has no way to report a failed view allocation, so it is checked here,
        // before rst_create_end gets the reader.
        if (made && !made->view) {
            rst_report(RST_NO_MEMORY, "RstReadAndDecodeTIFFMRC::mask_strip_again()");
            return nullptr;
        }
        return rst_create_end(made);
    }
    ~MaskStripReader() override
    {
        // The link reads through the view, so it goes while the view is alive. An exception
        // leaving a destructor would end the program, hence the catch.
        try {
            drop_link();
        } catch (...) {
        }
    }

private:
    MaskStripReader(InputStorage* storage, RstTIFFPage page)
        : ViewHolder(storage), RstReadAndDecodeCodeTiles(view.get(), std::move(page))
    {
    }
};

} // namespace

// --- rectangles and layer headers -------------------------------------------------------------------------------

RstReadTIFFMRC::Rect RstReadTIFFMRC::Rect::intersect(const Rect& other) const
{
    // Corners are inclusive: columns 0 to 9 and 9 to 20 meet in the one column 9, while 0 to 9 and
    // 10 to 20 give x0 = 10, x1 = 9 and count as empty.
    Rect r;
    r.x0 = std::max(x0, other.x0);
    r.y0 = std::max(y0, other.y0);
    r.x1 = std::min(x1, other.x1);
    r.y1 = std::min(y1, other.y1);
    r.empty = empty || other.empty || r.x1 < r.x0 || r.y1 < r.y0;
    return r;
}

RstReadTIFFMRC::RstReadTIFFMRCChildHeader::RstReadTIFFMRCChildHeader(InputStorage* view, std::uint32_t byte_order,
                                                                     std::uint32_t offset)
    : RstReadTIFFHeader(view, byte_order, offset, false, 2)
{
}

// --- layer bookkeeping ------------------------------------------------------------------------------------------

RstReadTIFFMRC::RstReadTIFFMRC(InputStorage* storage, const RstReadTIFFHeader& mask)
    : file_(storage), page_width_(static_cast<std::int32_t>(mask.image_width)),
      page_height_(static_cast<std::int32_t>(mask.image_length)), x_resolution_(mask.x_resolution),
      y_resolution_(mask.y_resolution), byte_order_(mask.byte_order), sub_ifd_offsets_(mask.sub_ifds)
{
    // A band spans the full page width, with an inclusive last column; its rows are set from each
    // mask strip in next_link.
    band_.x1 = page_width_ - 1;
}

RstReadTIFFMRC::~RstReadTIFFMRC() = default;

// Page resolutions are demanded only when there are SubIFDs, because layers are reached from those
// alone and place() needs the resolutions to position them. A page without layers is composed from
// plain white and black. rst_make_tiff_page has reported its own failure when it returns false.
RstRead* RstReadTIFFMRC::create(InputStorage* storage, const RstReadTIFFHeader* mask_tags, bool mask_referenced)
{
    const char* text = "RstReadTIFFMRC::create()";
    if (!storage || storage->closed() || !mask_tags || !mask_tags->is_mrc_mask_layer()) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    // Bands, planes and placements are counted in int: the page stays within what a canvas may be.
    if (!RstMRCLimits::size_within(mask_tags->image_width, mask_tags->image_length) ||
        (!mask_tags->sub_ifds.empty() &&
         (!usable(mask_tags->x_resolution) || !usable(mask_tags->y_resolution)))) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    RstTIFFPage page;
    if (!rst_make_tiff_page(storage, mask_tags, page, text))
        return nullptr;
    RstEndPtr<RstReadAndDecodeTIFFMRC> made(
        new (std::nothrow) RstReadAndDecodeTIFFMRC(storage, *mask_tags, std::move(page), mask_referenced));
    return rst_create_end(made);
}

// Turns a layer's position and resolution into page pixels. At a page resolution of 300, a layer
// 850 pixels wide at resolution 100 becomes trunc(300 x 850 / 100 + 0.5) = 2550 wide, and a
// position of 1.5 becomes column 450. False stops the reading of layers; true may also mean a
// layer that shows nothing, so callers must look at placement.usable.
bool RstReadTIFFMRC::place(RstReadTIFFMRCChildHeader& layer)
{
    const char* text = "RstReadTIFFMRC::next_layer_headers()";
    Placement& p = layer.placement;
    p = Placement();
    if (!layer.is_mrc_background_layer() && !layer.is_mrc_foreground_layer())
        return true;
    const double xm = x_resolution_.value(), ym = y_resolution_.value();
    RstRational xr = layer.x_resolution, yr = layer.y_resolution;
    if (!usable(xr) || !usable(yr)) {
        rst_report(RST_WARN_NO_RESOLUTION, text);
        // Each axis falls back on its own to the page's resolution, which places the layer pixel
        // for pixel on that axis.
        if (!usable(xr))
            xr = x_resolution_;
        if (!usable(yr))
            yr = y_resolution_;
    }
    // Every value below is finite: rationals of 32-bit parts with non-zero denominators.
    const double x = layer.x_position.value() * xm, y = layer.y_position.value() * ym;
    const double width = std::trunc(xm * layer.image_width / xr.value() + 0.5);
    const double height = std::trunc(ym * layer.image_length / yr.value() + 0.5);
    // The limits are tested in double first, since converting a double too large for the integer
    // type is undefined. Sizes below 1 are raised to 1 for this test, as they are handled below as
    // layers that show nothing.
    if (width > double(RstMRCLimits::max_side) || height > double(RstMRCLimits::max_side) ||
        !RstMRCLimits::size_within(static_cast<std::uint64_t>(std::max(width, 1.0)),
                                   static_cast<std::uint64_t>(std::max(height, 1.0)))) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return false;
    }
    // A layer that starts beyond the page or scales to no pixel shows nothing.
    if (x >= page_width_ || y >= page_height_ || width < 1 || height < 1)
        return true;
    p.x0 = rst_round_away(x);
    p.y0 = rst_round_away(y);
    p.width = static_cast<std::int64_t>(width);
    p.height = static_cast<std::int64_t>(height);
    // Tested again after rounding: on a page 2550 wide, x = 2549.6 passes the check above but
    // rounds to column 2550, just past the last one.
    p.usable = p.x0 < page_width_ && p.y0 < page_height_;
    return true;
}

bool RstReadTIFFMRC::read_layer(std::uint32_t offset)
{
    const char* text = "RstReadTIFFMRC::next_layer_headers()";
    // An offset met a second time fails the page, whether through a loop in a chain or two
    // references to one directory. Together with max_layers this bounds the walk over damaged
    // files.
    if (layer_headers_.size() >= max_layers || !visited_.insert(offset).second) {
        rst_report(RST_INCONSISTENT, text);
        return false;
    }
    // This view serves the reading of the directory only; the layer's image data is read later
    // through a view owned by its stream.
    MoveInMoveOutInputStorage view(file_, 0);
    std::unique_ptr<RstReadTIFFMRCChildHeader> layer(
        new (std::nothrow) RstReadTIFFMRCChildHeader(&view, byte_order_, offset));
    if (!layer) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    if (!place(*layer))
        return false;
    try {
        // Headers are held by pointer, so their addresses survive growth of the list. stream()
        // relies on that when it finds a layer by address.
        layer_headers_.push_back(std::move(layer));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, text);
        return false;
    }
    return true;
}

// Lists the layers of one kind that touch band_, in reading order, which is also the paste order:
// a later layer covers an earlier one. The pointers remain owned by layer_headers_.
bool RstReadTIFFMRC::next_layer_headers(Kind which, std::vector<RstReadTIFFMRCChildHeader*>& out)
{
    out.clear();
    if (!read_layers())
        return false;
    try {
        for (const auto& layer : layer_headers_)
            if (layer_in_band(*layer, which))
                out.push_back(layer.get());
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstReadTIFFMRC::next_layer_headers()");
        return false;
    }
    return true;
}

// May be called for every band: next_sub_ifd_ and chain_followed remember the progress, so a
// finished walk reads nothing more, and a failed one stays failed.
bool RstReadTIFFMRC::read_layers()
{
    if (layers_failed_)
        return false;
    // The SubIFDs, then the NextIFD chains of every layer read (including those appended on the way).
    bool ok = true;
    while (ok && next_sub_ifd_ < sub_ifd_offsets_.size())
        ok = read_layer(sub_ifd_offsets_[next_sub_ifd_++]);
    // Walked by index because read_layer appends to the list. With SubIFDs A and B, where A is
    // followed by C, the list becomes A, B, C, and C's own successor is then looked up in turn.
    for (std::size_t i = 0; ok && i < layer_headers_.size(); ++i) {
        RstReadTIFFMRCChildHeader& layer = *layer_headers_[i];
        if (layer.chain_followed || layer.directory.next_ifd == 0)
            continue;
        layer.chain_followed = true;
        ok = read_layer(layer.directory.next_ifd);
    }
    if (!ok)
        layers_failed_ = true;
    return ok;
}

bool RstReadTIFFMRC::layer_in_band(const RstReadTIFFMRCChildHeader& layer, Kind which) const
{
    const bool kind = which == BACKGROUND ? layer.is_mrc_background_layer() : layer.is_mrc_foreground_layer();
    const Placement& p = layer.placement;
    // Both ends are inclusive: a layer at row 100 with 50 rows ends at row 149, so a band starting
    // at 150 does not take it. Columns are left to the plane builder.
    return kind && p.usable && !band_.empty && p.y0 <= band_.y1 && p.y0 + p.height - 1 >= band_.y0;
}

// --- the planes of a band ---------------------------------------------------------------------------------------

RstRead* RstReadTIFFMRCChild::create(const RstReadTIFFMRC::Rect& band, bool background)
{
    if (band.empty || band.width() <= 0 || band.height() <= 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadTIFFMRCChild::create()");
        return nullptr;
    }
    return RstGenerateConstantColorRaster(lab_header(band.width(), band.height()), background ? lab_white : lab_black);
}

RstRead* RstReadTIFFMRCChild::create(RstReadAndDecodeTIFFMRC& page,
                                     const std::vector<RstReadTIFFMRC::RstReadTIFFMRCChildHeader*>& layers,
                                     const RstReadTIFFMRC::Rect& band)
{
    const char* text = "RstReadTIFFMRCChild::create()";
    if (layers.empty() || band.empty || !layers[0] ||
        (!layers[0]->is_mrc_background_layer() && !layers[0]->is_mrc_foreground_layer())) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    // The first layer decides the kind for the whole list, so the list must not mix kinds. Rows
    // that no layer covers keep this base colour.
    RstEndPtr<RstRead> plane(create(band, layers[0]->is_mrc_background_layer()));
    if (!plane)
        return nullptr;
    for (RstReadTIFFMRC::RstReadTIFFMRCChildHeader* layer : layers) {
        const std::int64_t top = std::max<std::int64_t>(layer->placement.y0, band.y0);
        RstEndPtr<RstRead> rows(create(page, *layer, band));
        // Only a row offset is needed here, counted from the band's top: a layer starting at page
        // row 120 in a band from row 100 is pasted at 20.
        if (!rows || !paste_over(plane, rows, 0, top - band.y0))
            return nullptr;
    }
    return plane.release();
}

RstRead* RstReadTIFFMRCChild::create(RstReadAndDecodeTIFFMRC& page, RstReadTIFFMRC::RstReadTIFFMRCChildHeader& layer,
                                     const RstReadTIFFMRC::Rect& band)
{
    const char* text = "RstReadTIFFMRCChild::create()";
    const RstReadTIFFMRC::Placement& p = layer.placement;
    const bool background = layer.is_mrc_background_layer();
    if (band.empty || !p.usable || (!background && !layer.is_mrc_foreground_layer())) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    // Layers are Lab or gray: a sample count beyond a colour's channels is a damaged directory.
    if (layer.samples_per_pixel < 1 || layer.samples_per_pixel > 4) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    // The layer's rows within the band, at full band width.
    const std::int64_t top = std::max<std::int64_t>(p.y0, band.y0);
    // For a band of rows 100 to 199 and a layer of 100 rows at row 150, top is 150, bottom is 199
    // and rows is 50. The layer must touch the band, as layer_in_band has ensured, or the count
    // would not be positive.
    const std::int64_t bottom = std::min<std::int64_t>(p.y0 + p.height - 1, band.y1);
    const std::int32_t rows = static_cast<std::int32_t>(bottom - top + 1);
    const std::int32_t width = band.width();
    const bool has_data = !layer.strip_byte_counts.empty() && layer.strip_byte_counts[0] != 0;
    // The image's columns on the page.
    const std::int64_t left = std::max<std::int64_t>(p.x0, 0);
    const std::int64_t right = std::min<std::int64_t>(p.x0 + p.width - 1, width - 1);
    RstEndPtr<RstRead> plane;
    // A colour raster is needed when the layer has no image data or its image leaves columns free.
    // It fills the whole band width on the layer's rows, so it also covers earlier layers beside
    // the image.
    if (!has_data || left > 0 || right < width - 1) {
        RstHeader h;
        layer.rst_header(h);
        h.width = width;
        h.height = rows;
        h.encode_type = RST_ENCODE_RAW;
        h.sample_format = 0;
        h.set_colormap(RstColormapPtr());
        std::vector<unsigned char> colour;
        if (!layer.default_image_color.empty()) {
            if (layer.default_image_color.size() != layer.samples_per_pixel) {
                rst_report(RST_UNSUPPORTED_INPUT, text);
                return nullptr;
            }
            for (std::uint16_t v : layer.default_image_color)
                colour.push_back(static_cast<unsigned char>(v & 0xFF));
        } else {
            const unsigned char* c = background ? lab_white : lab_black;
            colour.assign(c, c + 3);
            // A layer with four samples gets 0 for the fourth, so the raster has a value for each
            // sample.
            colour.resize(std::max<std::size_t>(3, layer.samples_per_pixel), 0);
        }
        plane.reset(RstGenerateConstantColorRaster(h, colour.data()));
        if (!plane)
            return nullptr;
        // With left > right no image column falls on the page, and the colour alone stands for the
        // layer.
        if (!has_data || left > right)
            return plane.release();
    }
    RstReadAndDecodeTIFFMRC::LayerStream* stream = page.stream(layer);
    if (!stream)
        return nullptr;
    RstEndPtr<RstRead> image;
    std::int64_t x = p.x0;
    if (!stream->mask_referenced) {
        // This stream already delivers rows at the placed size, so page row top is simply its row
        // top - p.y0.
        image.reset(new (std::nothrow) LayerRows(stream, top - p.y0, rows));
        if (!image) {
            rst_report(RST_NO_MEMORY, text);
            return nullptr;
        }
    } else {
        // The overlap of layer and band, and the source pixels under its first and last pixels.
        const std::int64_t w = stream->header.width, h = stream->header.height;
        const std::int64_t sx0 = source_of(left, p.x0, w, p.width), sx1 = source_of(right, p.x0, w, p.width);
        // With 100 source rows placed on 300 page rows from row 0, the band 64 to 127 needs source
        // rows 129 x 100 / 600 = 21 to 255 x 100 / 600 = 42, which is 22 rows.
        const std::int64_t sy0 = source_of(top, p.y0, h, p.height), sy1 = source_of(bottom, p.y0, h, p.height);
        image.reset(new (std::nothrow) LayerRows(stream, sy0, static_cast<std::int32_t>(sy1 - sy0 + 1)));
        if (!image) {
            rst_report(RST_NO_MEMORY, text);
            return nullptr;
        }
        if (!rst_stack_on(image, RstClip::create(image.get(), static_cast<int>(sx0), 0, static_cast<int>(sx1 - sx0 + 1),
                                             static_cast<int>(sy1 - sy0 + 1))))
            return nullptr;
        // The mask strip is decoded a second time because the first reader is consumed by the
        // plane selection. Its row 0 is band.y0 here, since compose_planes limits planes to one
        // strip when scaling is mask-referenced.
        RstEndPtr<RstRead> mask(page.mask_strip_again());
        if (!mask || !rst_stack_on(mask, RstClip::create(mask.get(), static_cast<int>(left),
                                                     static_cast<int>(top - band.y0), static_cast<int>(right - left + 1),
                                                     rows)))
            return nullptr;
        // Background pixels are interpolated from background-class neighbours (cubic, mask 0), foreground
        // pixels from foreground-class neighbours (linear, mask set).
        RstRead* scaled = RstScaleMaskRef::create(image.get(), mask.get(), background ? 1 : 0);
        if (!scaled)
            return nullptr;
        image.release();
        mask.release();
        image.reset(scaled);
        // The scaled image was cut to the visible columns, so it starts at left and no longer at
        // the layer's own origin.
        x = left;
    }
    if (!plane)
        return image.release();
    if (!paste_over(plane, image, x, 0))
        return nullptr;
    return plane.release();
}

// --- the page reader --------------------------------------------------------------------------------------------

int RstReadAndDecodeTIFFMRC::LayerStream::row(std::int64_t row, unsigned char* line)
{
    // Tested before the rewind below, so that repeating the last row does not cost decoding the
    // layer again from its start. In the example of 100 rows on 300, band 128 onwards starts at
    // 257 x 100 / 600 = 42, the row that ended the band before.
    if (row == kept_row_ && !kept_.empty()) {
        std::memcpy(line, kept_.data(), kept_.size());
        return static_cast<int>(kept_.size());
    }
    if (row < next_) {
        reader->reset();
        next_ = 0;
    }
    // next_ advances by what was really skipped, so it still matches the reader when a skip fails
    // and 0 is returned.
    while (next_ < row) {
        const std::int64_t gap = std::min<std::int64_t>(row - next_, INT32_MAX);
        const int passed = reader->skip(static_cast<unsigned>(gap));
        if (passed <= 0)
            return 0;
        next_ += passed;
    }
    const int n = reader->read(line);
    if (n <= 0)
        return 0;
    ++next_;
    if (mask_referenced) {
        // A row at a band's edge may be asked for again by the next band.
        try {
            kept_.assign(line, line + n);
            kept_row_ = row;
        } catch (const std::bad_alloc&) {
            // The row itself has been delivered; losing the copy only means that a repeat goes
            // through a reset.
            kept_.clear();
            kept_row_ = -1;
        }
    }
    return n;
}

RstReadAndDecodeTIFFMRC::RstReadAndDecodeTIFFMRC(InputStorage* storage, const RstReadTIFFHeader& mask,
                                                 RstTIFFPage page, bool mask_referenced)
    : RstReadTIFFMRC(storage, mask), RstReadAndDecodeCodeTiles(storage, std::move(page)),
      mask_referenced_(mask_referenced)
{
}

RstReadAndDecodeTIFFMRC::~RstReadAndDecodeTIFFMRC()
{
    // The band's stages read the planes, and the planes the layer streams: they go in that order.
    try {
        drop_link();
    } catch (...) {
    }
    planes_[0].discard();
    planes_[1].discard();
    streams_.clear();
}

// The base header describes the mask; its size is kept, while the pixel format is replaced by that
// of the composed lines and the mask's colormap is dropped.
void RstReadAndDecodeTIFFMRC::header(RstHeader& out)
{
    RstReadAndDecodeCodeTiles::header(out);
    out.bits_per_sample = 8;
    out.samples_per_pixel = 3;
    out.sample_format = 0;
    out.color_type = rst_color_type_itu_lab();
    out.encode_type = RST_ENCODE_RAW;
    out.set_colormap(RstColormapPtr());
}

// Starts the page again at row 0. The link goes before the planes and the planes before the
// streams, as each reads from the next. planes_end_ = 0 makes the first band compose new planes;
// the layer headers are kept, so no directory is read twice.
void RstReadAndDecodeTIFFMRC::reset()
{
    if (!band_.empty) {
        band_.y0 = 0;
        band_.y1 = -1;
    }
    RstReadAndDecodeCodeTiles::reset();
    drop_link();
    planes_[0].reset();
    planes_[1].reset();
    planes_end_ = 0;
    streams_.clear();
}

// Returns the layer's decoder, making it on first use and keeping it for later bands. streams_
// runs parallel to layer_headers_, and an entry is filled only once the stream is complete, so a
// failure leaves none half made.
RstReadAndDecodeTIFFMRC::LayerStream* RstReadAndDecodeTIFFMRC::stream(const RstReadTIFFMRCChildHeader& layer)
{
    const char* text = "RstReadTIFFMRCChild::create()";
    std::size_t index = 0;
    while (index < layer_headers_.size() && layer_headers_[index].get() != &layer)
        ++index;
    if (index >= layer_headers_.size()) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    if (streams_.size() < layer_headers_.size()) {
        try {
            streams_.resize(layer_headers_.size());
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, text);
            return nullptr;
        }
    }
    if (streams_[index])
        return streams_[index].get();
    std::unique_ptr<LayerStream> s(new (std::nothrow) LayerStream);
    if (s)
        s->view.reset(new (std::nothrow) MoveInMoveOutInputStorage(file_, 0));
    if (!s || !s->view) {
        rst_report(RST_NO_MEMORY, text);
        return nullptr;
    }
    s->reader.reset(RstReadTIFF::create(s->view.get(), &layer, false));
    if (!s->reader)
        return nullptr;
    const Placement& p = layer.placement;
    RstHeader h(s->reader.get());
    const bool same = h.width == p.width && h.height == p.height;
    // Mask-referenced scaling enlarges only; a layer shrunk on either axis is scaled plainly.
    s->mask_referenced = mask_referenced_ && !same && p.width >= h.width && p.height >= h.height;
    if (!same && !s->mask_referenced) {
        RstRead* in = s->reader.get();
        RstRead* scaled = layer.is_mrc_background_layer()
                              ? RstScalePP::create(in, static_cast<int>(p.width), static_cast<unsigned>(p.height))
                              : RstScaleNN::create(in, static_cast<int>(p.width), static_cast<unsigned>(p.height));
        if (!rst_stack_on(s->reader, scaled))
            return nullptr;
    }
    // Taken after scaling: it holds the placed size for a plainly scaled layer, but the source
    // size for a mask-referenced one, where the plane builder uses it as the source side of
    // source_of.
    s->header = RstHeader(s->reader.get());
    s->row_bytes = s->reader->row_bytes();
    if (s->row_bytes <= 0) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    streams_[index] = std::move(s);
    return streams_[index].get();
}

void RstReadAndDecodeTIFFMRC::drop_passed_streams()
{
    for (std::size_t i = 0; i < streams_.size() && i < layer_headers_.size(); ++i) {
        const Placement& p = layer_headers_[i]->placement;
        // Frees the decoders of layers that end above the band. The planes must be gone by then,
        // because their LayerRows point at these streams.
        if (streams_[i] && p.y0 + p.height - 1 < band_.y0)
            streams_[i].reset();
    }
}

RstRead* RstReadAndDecodeTIFFMRC::mask_strip_again()
{
    // Relies on strip_, which next_link sets before it composes planes.
    RstEndPtr<RstRead> mask(MaskStripReader::create(file_, page_, strip_));
    if (!mask)
        return nullptr;
    if (RstHeader(mask.get()).encode_type == RST_ENCODE_RLE && !rst_stack_on(mask, RstDecodeRLE::create(mask.get())))
        return nullptr;
    return mask.release();
}

bool RstReadAndDecodeTIFFMRC::compose_planes()
{
    planes_[0].reset();
    planes_[1].reset();
    drop_passed_streams();
    if (!read_layers())
        return false;
    // The rows up to the first layer edge below the band; with mask-referenced scaling, whose layers are
    // cut by the mask strip itself, the band alone.
    std::int64_t end = band_.y1 + 1;
    // Planes reach as far as the set of layers stays the same. With strips of 64 rows and a layer
    // on rows 500 to 1499, the first planes end at 500. Band 448 to 511 runs past that, so new
    // ones are made from row 448 to the next edge, 1500.
    if (!mask_referenced_) {
        end = page_height_;
        for (const auto& layer : layer_headers_) {
            const Placement& p = layer->placement;
            if (!p.usable)
                continue;
            for (const std::int64_t edge : {p.y0, p.y0 + p.height})
                if (edge > band_.y1 && edge < end)
                    end = edge;
        }
        // Planes are never shorter than the band, even when the strip's rows run past the page
        // height.
        end = std::max<std::int64_t>(end, band_.y1 + 1);
    }
    const Rect band = band_;
    // band_ is widened for a while because layer_in_band tests against it; the strip's own band is
    // put back below on success and failure alike.
    band_.y1 = static_cast<std::int32_t>(end - 1);
    const Kind kinds[2] = {BACKGROUND, FOREGROUND};
    std::vector<RstReadTIFFMRCChildHeader*> layers;
    bool ok = true;
    for (int i = 0; ok && i < 2; ++i) {
        ok = next_layer_headers(kinds[i], layers);
        if (ok) {
            planes_[i].reset(layers.empty() ? RstReadTIFFMRCChild::create(band_, kinds[i] == BACKGROUND)
                                            : RstReadTIFFMRCChild::create(*this, layers, band_));
            ok = planes_[i].get() != nullptr;
        }
    }
    band_ = band;
    if (!ok) {
        planes_[0].reset();
        planes_[1].reset();
        planes_end_ = 0;
        return false;
    }
    planes_end_ = end;
    return true;
}

RstRead* RstReadAndDecodeTIFFMRC::next_link()
{
    RstEndPtr<RstRead> mask(RstReadAndDecodeCodeTiles::next_link());
    if (!mask)
        return nullptr;
    // The base has already moved next_strip_ on, so the strip just taken is one behind it.
    strip_ = page_.strips[next_strip_ - 1];
    if (RstHeader(mask.get()).encode_type == RST_ENCODE_RLE && !rst_stack_on(mask, RstDecodeRLE::create(mask.get())))
        return nullptr;
    const RstHeader mh(mask.get());
    band_.y1 = band_.y0 + mh.height - 1;
    // The planes serve the bands up to their end; a band that runs past it starts new ones.
    if ((band_.y1 >= planes_end_ || !planes_[0] || !planes_[1]) && !compose_planes())
        return nullptr;
    const std::int32_t rows = band_.y1 - band_.y0 + 1;
    // The band moves on before its lines are read, so band_.y0 is the next strip's first row. A
    // first strip of 64 rows covers 0 to 63 and leaves y0 at 64; y1 is worked out afresh from the
    // next strip's height.
    band_.y0 += rows;
    band_.y1 += rows;
    RstEndPtr<RstRead> planes[2];
    std::vector<RstRead*> inputs;
    for (int i = 0; i < 2; ++i) {
        planes[i].reset(new (std::nothrow) PlaneRows(planes_[i].get(), rows));
        if (!planes[i]) {
            rst_report(RST_NO_MEMORY, "RstReadAndDecodeTIFFMRC::next_link()");
            return nullptr;
        }
    }
    try {
        // The order is mask, background, foreground, matching the indices of planes_.
        inputs = {mask.get(), planes[0].get(), planes[1].get()};
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstReadAndDecodeTIFFMRC::next_link()");
        return nullptr;
    }
    RstRead* page = RstSelectPlaneMask::create(inputs);
    if (!page)
        return nullptr;
    // The selection stage owns its inputs from here; until it was made, an early return ended all
    // three. Ending a PlaneRows leaves the plane itself alive for the next band.
    mask.release();
    planes[0].release();
    planes[1].release();
    return page;
}
