/*
 * Reads a page description as a list of records and turns it into an RstMRCCanvas whose pixels
 * come from a second storage. The header class parses on construction: init() checks the page
 * fields, then first_object() reads one record per call until the end record or an error, leaving
 * the outcome in status_. convert_to_canvas() accepts a list closed by its end record, checks the
 * records by kind, and appends objects whose stored pixels create_object_reader() opens through a
 * window on the data. A header parsed earlier can be passed to create(), which then skips the
 * parsing.
 */
#include "formats/mrc/RstReadIMT.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include "codec/RstCCITTOption.h"
#include "codec/RstDecodeCCITT.h"
#include "codec/RstEncodeMMR.h"
#include "codec/RstGenerateConstantColorRaster.h"
#include "color/RstPixelUnaryOperation.h"
#include "color/RstReverseGray.h"
#include "core/NestedStorage.h"
#include "core/RstInputOwningRead.h"
#include "core/RstReadCode.h"
#include "core/RstReadRaw.h"
#include "core/RstStatus.h"

namespace {

const char* const kInit = "RstReadIMSHeaderCore::init()";
const char* const kFirstObject = "RstReadIMSHeaderCore::first_object()";
const char* const kConvert = "RstReadIMSToMRCCanvasCore::convert_to_canvas()";
const char* const kObjectReader = "RstReadIMSToMRCCanvasCore::create_object_reader()";

bool one_of(std::uint32_t v, std::initializer_list<std::uint32_t> set)
{
    for (std::uint32_t s : set)
        if (v == s)
            return true;
    return false;
}

bool valid_kind(std::uint32_t k) { return one_of(k, {1, 2, 3, 4, 6, 7, RST_IMS_END}); }
bool valid_compression(std::uint32_t c) { return one_of(c, {1, 2, 3, 16, 17, 32, 999}); }
bool valid_color(std::uint32_t c) { return one_of(c, {1, 2, 16, 18, 19, 20, 32, 33, 35, 36, 38, 39}); }

// Several stored compressions share one coding: 1, 2 and 3 are read as raw lines, 17 and 999 as
// MMR. A value outside the table gives -1, which create_object_reader() answers with null.
int coding_of(std::uint32_t compression)
{
    switch (compression) {
    case 1: case 2: case 3: return RST_ENCODE_RAW;
    case 16: return RST_ENCODE_MH;
    case 17: case 999: return RST_ENCODE_MMR;
    case 32: return RST_ENCODE_JPEG;
    default: return -1;
    }
}

RstColorType* color_type_of(std::uint32_t colour)
{
    switch (colour) {
    case 1: return rst_color_type_gray_reverse();
    case 2: case 16: case 18: return rst_color_type_gray();
    case 19: case 20: return rst_color_type_lstar();
    case 32: case 33: return rst_color_type_rgb();
    case 35: return rst_color_type_itu_lab();
    case 36: return rst_color_type_lab();
    case 38: case 39: return rst_color_type_ycbcr();
    default: return rst_color_type_unknown();
    }
}

// Works out the header that later readers get from the record's words. Colours 1 and 2 give 1 bit
// per sample; colour 16, also gray, gives 8. Values are not refused here: an unknown colour or
// compression is left for convert_to_canvas() to judge.
void derive_header(RstIMSObjectRecord& o)
{
    RstHeader& h = o.header;
    h.width = static_cast<std::int32_t>(o.words[RstIMSObjectRecord::IMAGE_WIDTH]);
    h.height = static_cast<std::int32_t>(o.words[RstIMSObjectRecord::IMAGE_HEIGHT]);
    h.color_type = color_type_of(o.color());
    h.samples_per_pixel = h.color_type->channels();
    h.bits_per_sample = h.samples_per_pixel == 1 && (o.color() == 1 || o.color() == 2) ? 1 : 8;
    h.sample_format = 0;
    h.encode_type = coding_of(o.compression());
    h.set_colormap(RstColormapPtr());
}

} // namespace

bool RstReadIMSHeaderCore::can_read(int n)
{
    // Tests for n more bytes by moving ahead and then back by the distance really moved, so the
    // position is the same afterwards whether or not the bytes are there.
    int moved = input_.move(n);
    input_.move(-moved);
    return moved == n;
}

void RstReadIMSHeaderCore::init()
{
    // 28 bytes are the seven 4-byte fields read below, so a single test up front covers them.
    if (!can_read(28)) {
        status_ = RST_IO;
        rst_report(RST_IO, kInit);
        return;
    }
    input_.read(record_.magic);
    // Both magics pass; placement() later uses the stored one to choose how a record's position is
    // worked out. A mismatch sets the status without a report, as the input may just be another
    // format.
    if (record_.magic != RstIMSHeaderRecord::magic_ims && record_.magic != RstIMSHeaderRecord::magic_imt) {
        status_ = RST_NOT_THIS_FORMAT;
        return;
    }
    input_.read(record_.version);
    if (record_.version != RstIMSHeaderRecord::version_1) {
        status_ = RST_NOT_THIS_FORMAT;
        return;
    }
    input_.read(record_.page_width);
    input_.read(record_.page_height);
    input_.read(record_.x_resolution);
    input_.read(record_.y_resolution);
    input_.read(record_.code);
    if (!record_.page_width || !record_.page_height || !record_.x_resolution || !record_.y_resolution ||
        record_.code < 1 || record_.code > 4) {
        // Odd page values set a warning and parsing goes on; convert_to_canvas() makes the
        // decision about a zero size or resolution.
        status_ = RST_WARN_REPAIRED;
        rst_report(RST_WARN_REPAIRED, kInit);
    }
    int r = first_object();
    // Zero on the first call means the list holds nothing but its end record, which is refused.
    // Later, 0 or -1 ends the loop.
    if (r == 0)
        status_ = RST_UNSUPPORTED_INPUT;
    while (r == 1) {
        if (before_next_object())
            break;
        r = first_object();
    }
}

// Reads one record: 1 for an object stored, 0 for the end record stored, -1 for a stop. Records
// read before a stop stay in the list, so callers must look at status().
int RstReadIMSHeaderCore::first_object()
{
    // A list that stops early keeps the code reported for it as its status.
    auto stop = [this](int code, const char* text) {
        status_ = code;
        rst_report(code, text);
        return -1;
    };
    RstIMSObjectRecord o;
    bool kind_whole = input_.read32(&o.kind);
    if (o.kind == RST_IMS_END) {
        RstIMSEndRecord end;
        bool count_whole = input_.read32(&end.count);
        if (!kind_whole || !count_whole)
            return stop(RST_IO, kFirstObject);
        // The stored count includes the end record: after three objects it must be 4.
        if (end.count != objects_.size() + 1)
            return stop(RST_UNSUPPORTED_INPUT, kFirstObject);
        o.words[0] = end.count;
        try {
            objects_.push_back(o);
        } catch (const std::bad_alloc&) {
            return stop(RST_NO_MEMORY, kFirstObject);
        }
        return 0;
    }
    if (!kind_whole || !can_read(64))
        return stop(RST_IO, kFirstObject);
    for (std::uint32_t& w : o.words)
        input_.read(w);
    if (!set_position_and_ctm(o)) {
        if (status_ > 0)
            status_ = RST_IO;
        return -1;
    }
    bool colours_ok = true;
    // The fill words are cut to one byte in object_colour(), where 300 would become 44. Like the
    // other oddities tested below, a larger value makes a warning and the record is still stored.
    for (int i = RstIMSObjectRecord::COLOR_EXTRA_1; i <= RstIMSObjectRecord::FILL_3; ++i)
        colours_ok = colours_ok && o.words[i] < 256;
    if (!valid_kind(o.kind) || !valid_compression(o.compression()) || !valid_color(o.color()) ||
        !o.words[RstIMSObjectRecord::IMAGE_WIDTH] || !o.words[RstIMSObjectRecord::IMAGE_HEIGHT] || !colours_ok) {
        if (status_ > 0)
            status_ = RST_WARN_REPAIRED;
        rst_report(RST_WARN_REPAIRED, kInit);
    }
    derive_header(o);
    try {
        objects_.push_back(o);
    } catch (const std::bad_alloc&) {
        return stop(RST_NO_MEMORY, kFirstObject);
    }
    return 1;
}

RstReadIMTHeader::RstReadIMTHeader(InputStorage* description) : RstReadIMSHeaderCore(description)
{
    // init() reaches the virtual set_position_and_ctm(), so it runs here and not in the base
    // constructor, where the call would not arrive at this class.
    init();
}

bool RstReadIMTHeader::set_position_and_ctm(RstIMSObjectRecord& o)
{
    if (!can_read(28)) {
        rst_report(RST_IO, "RstReadIMTHeader::set_position_and_ctm");
        return false;
    }
    std::uint32_t w[4];
    input_.read(o.data_offset);
    for (std::uint32_t& v : w)
        input_.read(v);
    // The matrix values are stored as float bit patterns. Reading them as integers first and
    // copying the bits keeps the value, where an assignment would convert the number.
    std::memcpy(&o.a, &w[0], 4);
    std::memcpy(&o.b, &w[1], 4);
    std::memcpy(&o.c, &w[2], 4);
    std::memcpy(&o.d, &w[3], 4);
    input_.read(o.e);
    input_.read(o.f);
    return true;
}

// ---- The header reader's entry points ----

RstReadIMTHeader* RstReadIMTToMRCCanvas::private_header(InputStorage* description)
{
    static const char* const kText = "RstReadIMTToMRCCanvas::private_header()";
    if (!description || description->closed()) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    RstOwnedPtr<RstReadIMTHeader> header(new (std::nothrow) RstReadIMTHeader(description));
    if (!header) {
        rst_report(RST_NO_MEMORY, kText);
        return nullptr;
    }
    int status = header->status();
    if (status == RST_OK)
        return header.release();
    // A status above RST_OK is a warning: it is reported and the header still goes to the caller,
    // who owns it.
    if (status > RST_OK) {
        rst_report(status, kText);
        return header.release();
    }
    if (status == RST_NOT_THIS_FORMAT)
        return nullptr;
    rst_report(status, kText);
    return nullptr;
}

RstReadIMTHeader* RstReadIMTToMRCCanvasPrivateHeader(InputStorage* description)
{
    return RstReadIMTToMRCCanvas::private_header(description);
}

RstMRCCanvas* RstReadIMTToMRCCanvas::create(InputStorage* description, InputStorage* data, RstReadIMTHeader* header)
{
    static const char* const kText = "RstReadIMTToMRCCanvas::create()";
    if (!description || description->closed() || !data || data->closed()) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    // A header passed in is used as it stands and stays the caller's; the description is tested
    // above but not read again.
    if (header)
        return RstReadIMSToMRCCanvasCore::convert_to_canvas(data, *header);
    RstOwnedPtr<RstReadIMTHeader> made(private_header(description));
    if (!made) {
        rst_report(RST_NOT_THIS_FORMAT, kText);
        return nullptr;
    }
    return create(description, data, made.get());
}

// ---- Conversion ----

namespace {

// Colours in the first set allow the three raw compressions as well as JPEG; those in the second
// allow just compression 1 and JPEG. The bilevel colours 1 and 2 are in neither set and go through
// bilevel_rule().
bool image_rule(const RstIMSObjectRecord& o)
{
    std::uint32_t c = o.color(), k = o.compression();
    if (one_of(c, {16, 18, 19, 20}))
        return one_of(k, {1, 2, 3, 32});
    if (one_of(c, {32, 33, 35, 36, 38, 39}))
        return one_of(k, {1, 32});
    return false;
}

bool bilevel_rule(const RstIMSObjectRecord& o)
{
    return one_of(o.color(), {1, 2}) && one_of(o.compression(), {1, 2, 3, 16, 17, 999});
}

// The placement rectangle; false when the placement is not finite or its sides leave the limits.
bool placement(const RstIMSHeaderRecord& list, const RstIMSObjectRecord& o, RstMRCRect& r)
{
    constexpr std::int64_t max_side = RstMRCLimits::max_side;
    if (list.magic == RstIMSHeaderRecord::magic_imt) {
        if (!std::isfinite(o.a) || !std::isfinite(o.d))
            return false;
        // The signs of a and d are dropped, so a mirrored matrix places the same rectangle. f is
        // the row just below the object: a = 200.4, d = -100, e = 50, f = 400 give columns 50 to
        // 249 and rows 300 to 399. The limit is tested before rounding so that the conversion to
        // 64 bits cannot overflow.
        double aw = std::fabs(double(o.a)), dh = std::fabs(double(o.d));
        if (aw > double(max_side) || dh > double(max_side))
            return false;
        std::int64_t w = rst_round_away(aw), h = rst_round_away(dh);
        r.x0 = o.e;
        r.x1 = std::int64_t(o.e) + w - 1;
        r.y0 = std::int64_t(o.f) - h;
        r.y1 = std::int64_t(o.f) - 1;
        return true;
    }
    // The rectangle words are signed, so an object may start left of or above the page.
    std::int64_t x = static_cast<std::int32_t>(o.words[RstIMSObjectRecord::X]);
    std::int64_t y = static_cast<std::int32_t>(o.words[RstIMSObjectRecord::Y]);
    std::int64_t w = o.words[RstIMSObjectRecord::PLACED_WIDTH], h = o.words[RstIMSObjectRecord::PLACED_HEIGHT];
    if (w > max_side || h > max_side)
        return false;
    r.x0 = x;
    r.x1 = x + w - 1;
    r.y0 = y;
    r.y1 = y + h - 1;
    return true;
}

bool rect_outside(const RstMRCRect& r, const RstIMSHeaderRecord& list)
{
    // The rectangle is inclusive, so a zero width shows as x1 = x0 - 1 and counts as outside. On a
    // page 100 wide, x0 = 99 still shows one column and x0 = 100 none.
    return r.x1 < r.x0 || r.y1 < r.y0 || r.x1 < 0 || r.y1 < 0 || r.x0 >= std::int64_t(list.page_width) ||
           r.y0 >= std::int64_t(list.page_height);
}

// A stencil's colour word describes its paint, so the derived header may say three 8-bit samples.
// The data itself is a 1-bit mask, and MaskedColor::create() refuses anything else.
RstHeader mask_header(const RstIMSObjectRecord& o)
{
    RstHeader h = o.header;
    h.bits_per_sample = 1;
    h.samples_per_pixel = 1;
    h.color_type = rst_color_type_gray_reverse();
    return h;
}

// The mask with its bits complemented; coded lines are decoded into run lines first. Null after a failure
// (reported by the failing stage), the mask ended.
RstRead* complement_mask(RstRead* mask)
{
    const int coding = RstHeader(mask).encode_type;
    RstRead* lines = coding == RST_ENCODE_MH ? RstDecodeMH::create(mask)
                     : coding == RST_ENCODE_MMR ? RstDecodeMMR::create(mask)
                                                : mask;
    RstRead* complemented = lines ? RstPixelNot::create(lines) : nullptr;
    if (!complemented)
        (lines ? lines : mask)->end();
    return complemented;
}

RstMRCCanvas::ConstantColor object_colour(const RstIMSObjectRecord& o)
{
    // The fill is given as 8-bit samples even for colours 1 and 2, whose images have 1 bit.
    // Single-channel colours use just the first fill word.
    unsigned char bytes[3] = {};
    std::size_t n = static_cast<std::size_t>(o.header.samples_per_pixel);
    bytes[0] = static_cast<unsigned char>(o.words[RstIMSObjectRecord::FILL_1]);
    if (n == 3) {
        bytes[1] = static_cast<unsigned char>(o.words[RstIMSObjectRecord::FILL_2]);
        bytes[2] = static_cast<unsigned char>(o.words[RstIMSObjectRecord::FILL_3]);
    }
    return RstMRCCanvas::ConstantColor(bytes, n, o.header.color_type, 8);
}

// Fails the conversion: -3 unless the failing step has reported.
RstMRCCanvas* refuse(RstOwnedPtr<RstMRCCanvas>&, int code = RST_UNSUPPORTED_INPUT)
{
    rst_report(code, kConvert);
    return nullptr;
}

} // namespace

RstMRCCanvas* RstReadIMSToMRCCanvasCore::convert_to_canvas(InputStorage* data, const RstReadIMTHeader& list)
{
    std::size_t count = list.object_count();
    const RstIMSHeaderRecord& page = list.record();
    // Only a list read whole (ending in its end record) and within the limits becomes a canvas.
    if (count == 0 || list.status() <= 0 || list.object(count - 1).kind != RST_IMS_END ||
        count - 1 > RstMRCLimits::max_objects || !page.x_resolution || !page.y_resolution ||
        !RstMRCLimits::size_within(page.page_width, page.page_height)) {
        rst_report(RST_UNSUPPORTED_INPUT, kConvert);
        return nullptr;
    }
    unsigned char white = 0xFF;
    RstOwnedPtr<RstMRCCanvas> canvas(RstMRCCanvas::create(
        page.page_width, page.page_height, RstMRCCanvas::ConstantColor(&white, 1, rst_color_type_gray(), 8)));
    if (!canvas)
        return nullptr;
    bool placed = false;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const RstIMSObjectRecord& o = list.object(i);
        if (o.kind == RST_IMS_THUMBNAIL)
            continue;
        if (!valid_kind(o.kind) || o.kind == RST_IMS_END)
            return refuse(canvas, RST_UNSUPPORTED_OPTION);
        RstMRCRect r;
        std::uint32_t w = o.words[RstIMSObjectRecord::IMAGE_WIDTH], h = o.words[RstIMSObjectRecord::IMAGE_HEIGHT];
        // A fill has no stored image, so its image size is not tested here; its mask is sized from
        // the placement further down.
        if (!placement(page, o, r) || (o.kind != RST_IMS_FILL && !RstMRCLimits::size_within(w, h)))
            return refuse(canvas);
        RstMRCCanvas::MRCObject* made = nullptr;
        bool outside = rect_outside(r, page);
        switch (o.kind) {
        case RST_IMS_IMAGE:
        case RST_IMS_BILEVEL: {
            if (!(o.kind == RST_IMS_IMAGE ? image_rule(o) : bilevel_rule(o)))
                return refuse(canvas);
            // An object wholly off the page is dropped before a reader is made for it, but after
            // its rules were checked, so a bad record still fails the conversion.
            if (outside)
                break;
            RstRead* reader = create_object_reader(data, o, o.header);
            if (!reader)
                return nullptr;
            made = RstMRCCanvas::UnmaskedImage::create(reader, r);
            if (!made)
                return refuse(canvas, RST_NO_MEMORY);
            break;
        }
        case RST_IMS_MASK: {
            // A mask takes the next record as its picture, and the end record cannot serve: with a
            // count of 3 the mask may sit at index 0 but not at 1.
            if (!bilevel_rule(o) || i + 2 >= count)
                return refuse(canvas);
            const RstIMSObjectRecord& image = list.object(i + 1);
            if (image.kind != RST_IMS_IMAGE || !image_rule(image) ||
                !RstMRCLimits::size_within(image.words[RstIMSObjectRecord::IMAGE_WIDTH],
                                    image.words[RstIMSObjectRecord::IMAGE_HEIGHT]))
                return refuse(canvas);
            // Consumes the picture record, even for a pair off the page; otherwise the next turn
            // would place it as an image by itself. The pair uses the mask's rectangle.
            ++i;
            if (outside)
                break;
            RstRead* mask = create_object_reader(data, o, o.header);
            if (!mask)
                return nullptr;
            RstRead* picture = create_object_reader(data, image, image.header);
            if (!picture) {
                mask->end();
                return nullptr;
            }
            made = RstMRCCanvas::MaskedImage::create(picture, mask, r);
            if (!made)
                return nullptr;
            break;
        }
        case RST_IMS_STENCIL:
        case RST_IMS_FILL: {
            // A colour outside the table has no channels to paint with.
            if (!valid_color(o.color()))
                return refuse(canvas);
            if (o.kind == RST_IMS_STENCIL && !one_of(o.compression(), {1, 2, 3, 16, 17, 999}))
                return refuse(canvas);
            if (outside)
                break;
            RstHeader mh = mask_header(o);
            RstRead* mask;
            if (o.kind == RST_IMS_STENCIL) {
                mask = create_object_reader(data, o, mh);
                // The colour is painted where the mask is set, so polarity 1 needs its bits turned
                // over first. complement_mask() has ended the mask if it returns null.
                if (mask && o.words[RstIMSObjectRecord::STENCIL_POLARITY] == 1)
                    mask = complement_mask(mask);
            } else {
                // A filled rectangle reads no data: its mask is set everywhere, uncoded whatever the
                // record's compression.
                std::uint64_t pw = std::uint64_t(r.width()), ph = std::uint64_t(r.height());
                // placement() bounds the sides but not the area: 60000 x 40000 passes there and is
                // refused here, being above 39732 x 56160.
                if (!RstMRCLimits::size_within(pw, ph))
                    return refuse(canvas);
                mh.width = static_cast<std::int32_t>(pw);
                mh.height = static_cast<std::int32_t>(ph);
                mh.encode_type = RST_ENCODE_RAW;
                unsigned char set = 1;
                mask = RstGenerateConstantColorRaster(mh, &set);
            }
            if (!mask)
                return nullptr;
            made = RstMRCCanvas::MaskedColor::create(object_colour(o), mask, r);
            if (!made)
                return nullptr;
            break;
        }
        default:
            return refuse(canvas, RST_UNSUPPORTED_OPTION);
        }
        if (!made)
            continue;
        if (!canvas->append(made)) {
            made->release();
            return refuse(canvas, RST_NO_MEMORY);
        }
        placed = true;
    }
    // When the first record is bilevel and something was placed, the base becomes 1-bit white in
    // the matching sense: 0 for reversed gray, 1 for plain gray. The first record need not itself
    // be the one placed.
    if (placed && list.object(0).kind == RST_IMS_BILEVEL) {
        bool reverse = list.object(0).color() == RST_IMS_GRAY_REVERSE_1;
        unsigned char byte = reverse ? 0 : 1;
        canvas->set_base_color(RstMRCCanvas::ConstantColor(
            &byte, 1, reverse ? rst_color_type_gray_reverse() : rst_color_type_gray(), 1));
    }
    return canvas.release();
}

RstRead* RstReadIMSToMRCCanvasCore::create_object_reader(InputStorage* data, const RstIMSObjectRecord& o,
                                                         const RstHeader& header)
{
    // The window [offset, offset + length) in 64 bits, cut at the end of the data.
    std::int64_t size = data ? data->size() : 0;
    // With 1000 bytes of data, offset 900 and length 300 give [900, 1000), and offset 1200 gives
    // an empty window at 1000.
    std::int64_t start = std::min<std::int64_t>(o.data_offset, size);
    std::int64_t end = std::min<std::int64_t>(start + std::int64_t(o.words[RstIMSObjectRecord::DATA_LENGTH]), size);
    using Window = MovableInputStreamBound<MoveInMoveOutInputStorage>;
    // Held here until a reader owns it: a create that fails or throws frees it.
    std::unique_ptr<Window> window(new (std::nothrow) Window(data, static_cast<int>(start), static_cast<int>(end)));
    if (!window) {
        rst_report(RST_NO_MEMORY, kObjectReader);
        return nullptr;
    }
    RstRead* reader = nullptr;
    switch (header.encode_type) {
    case RST_ENCODE_RAW: {
        std::int64_t stride = o.words[RstIMSObjectRecord::ROW_BYTES];
        // Zero row bytes mean the record gives no stride; it is then computed from width, samples
        // and bits. The bound below keeps it positive when narrowed to int.
        if (stride == 0)
            stride = rst_line_bytes64(header.width, header.samples_per_pixel, header.bits_per_sample);
        if (stride < 1 || stride > 0x7FFFFFFF) {
            rst_report(RST_UNSUPPORTED_INPUT, kObjectReader);
            return nullptr;
        }
        reader = RstReadRaw::create_owning(window.get(), header, static_cast<int>(stride), false, false);
        if (reader)
            window.release();
        return reader;
    }
    case RST_ENCODE_MH:
    case RST_ENCODE_JPEG:
    case RST_ENCODE_MMR:
        reader = RstInputOwningRead<RstReadCode>::create(window.get(), header, static_cast<int>(end - start), false);
        if (!reader)
            return nullptr;
        window.release();
        if ( header.encode_type == RST_ENCODE_MMR && o.compression() == RST_IMS_MMR_BYTE_ALIGNED) {
            // Byte-aligned lines are re-coded as plain MMR of a gray-reverse image. The chain is held while
            // it grows: a stage that cannot be made, or throws, ends it.
            RstEndPtr<RstRead> chain(reader);
            // On success the new stage holds the old one, so the old is released, not ended,
            // before the new is stored. On failure the chain still holds the old reader and ends
            // it on return.
            auto add = [&chain](RstRead* stage) {
                if (stage) {
                    chain.release();
                    chain.reset(stage);
                }
                return stage != nullptr;
            };
            RstMMROption aligned(1, 0, 1);
            if (!add(RstDecodeMMR::create(chain.get(), &aligned)))
                return nullptr;
            if (header.color_type && header.color_type->is_gray() &&
                !add(RstReverseGray::create(chain.get(), rst_color_type_gray_reverse())))
                return nullptr;
            if (!add(RstEncodeMMR::create(chain.get())))
                return nullptr;
            return chain.release();
        }
        return reader;
    default:
        return nullptr;
    }
}
