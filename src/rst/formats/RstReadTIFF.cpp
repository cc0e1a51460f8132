#include "formats/RstReadTIFF.h"

#include <array>
#include <bit>
#include <new>

#include "codec/RstDecodeCCITT.h"
#include "codec/RstDecodeRLE.h"
#include "codec/RstUnPackBits.h"
#include "color/RstConvertBits.h"
#include "color/RstSelectChannel.h"
#include "color/RstTransformColorLUT.h"
#include "color/RstUpsampleChroma.h"
#include "core/BitReverse.h"
#include "core/FileStorage.h"
#include "core/StorageBuffer.h"
#include "core/NestedStorage.h"
#include "core/RstColorType.h"
#include "core/RstReadCode.h"
#include "core/RstReadRaw.h"
#include "core/RstReinterpret.h"
#include "core/RstSourceCreate.h"
#include "formats/RstReadJPEG.h"
#include "formats/RstReadLZW23.h"
#include "formats/RstReadTIFFMRC.h"
#include "tarvel/RstJBIG.h"

namespace {

// Bytes read from a file storage at a time.
constexpr int kReadAhead = 64 * 1024;

// Rows longer than this are refused: no page of any device comes near it, and every decoder holds rows.
constexpr std::int64_t max_row_bytes = std::int64_t(1) << 24;
constexpr unsigned max_samples = 16;

bool storage_usable(InputStorage* storage)
{
    return storage && !storage->closed();
}

bool is_mrc_mask(const RstTIFF6Header* tags)
{
    auto fx = dynamic_cast<const RstTIFFFXHeader*>(tags);
    return fx && fx->is_mrc_mask_layer();
}

// Refuses the page shapes the strip readers cannot deliver; true when the page can be read.
bool page_supported(const RstTIFF6Header& t, const char* text)
{
    if (t.is_tiled() || (t.planar_configuration != 1 && t.samples_per_pixel > 1)) {
        rst_report(RST_UNSUPPORTED_OPTION, text);
        return false;
    }
    if (t.image_width == 0 || t.image_length == 0) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return false;
    }
    if (!t.size_fits_raster()) {
        rst_report(RST_UNSUPPORTED_OPTION, text);
        return false;
    }
    if (t.samples_per_pixel == 0 || t.samples_per_pixel > max_samples || t.bits_per_sample.empty()) {
        rst_report(RST_UNSUPPORTED_OPTION, text);
        return false;
    }
    for (std::uint16_t b : t.bits_per_sample)
        if (b != t.bits_per_sample[0] || (b != 1 && b != 2 && b != 4 && b != 8 && b != 12 && b != 16)) {
            rst_report(RST_UNSUPPORTED_OPTION, text);
            return false;
        }
    if (rst_line_bytes64(t.image_width, t.samples_per_pixel, t.bits_per_sample[0]) > max_row_bytes) {
        rst_report(RST_UNSUPPORTED_OPTION, text);
        return false;
    }
    return true;
}

// The strips of a page: StripRowCounts when a TIFF-FX tag set has them, RowsPerStrip otherwise, each capped
// so that the page delivers ImageLength lines at most.
bool page_strips(RstTIFF6Header& page, const RstTIFF6Header* original, RstTileSpecArray& out)
{
    if (page.compression_field == 6 || page.is_tiled()) {
        RstCountedPtr<RstTileSpecArray> list = page.tile_specs();
        if (!list)
            return false;
        out = *list;
        return true;
    }
    std::vector<std::uint32_t> rows;
    auto fx = dynamic_cast<const RstTIFFFXHeader*>(original);
    if (fx && !fx->strip_row_counts.empty()) {
        RstReadTIFFFXHeader counted;
        static_cast<RstTIFFFXHeader&>(counted) = *fx;
        if (!counted.strip_rows(rows))
            return false;
    } else {
        RstReadTIFFFXHeader plain;
        static_cast<RstTIFF6Header&>(plain) = page;
        if (!plain.strip_rows(rows))
            return false;
    }
    out = RstTileSpecArray(page.strip_offsets, page.strip_byte_counts, page.image_width, rows);
    if (out.size() != page.strip_offsets.size()) {
        rst_report(RST_INCONSISTENT, "RstReadTIFFHeader::tile_specs() - invalid strip_byte_counts.");
        return false;
    }
    return true;
}

} // namespace

bool rst_make_tiff_page(InputStorage* storage, const RstTIFF6Header* tags, RstTIFFPage& out, const char* text)
{
    if (!storage_usable(storage) || !tags) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return false;
    }
    if (!page_supported(*tags, text))
        return false;
    RstTIFF6Header page(*tags);
    page.tile_specs_.reset();
    page.rst_header(out.header);
    if (!page_strips(page, tags, out.strips))
        return false;
    out.option = page.coding_option();
    out.ycbcr_sub_sampling = page.ycbcr_sub_sampling;
    // JPEG streams are byte-oriented: their strips are read as stored whatever FillOrder says, as other
    // readers and writers of TIFF files treat them.
    out.bit_reverse = page.fill_order == 2 && page.compression_field != 6 && page.compression_field != 7;
    return true;
}


// --- strip switching ------------------------------------------------------------------------------------------

RstReadTiles::~RstReadTiles()
{
    link_.discard();
    window_.reset();
    reversed_.reset();
    buffered_.reset();
}

void RstReadTiles::drop_link()
{
    link_.reset();
    window_.reset();
}

InputStorage* RstReadTiles::next_strip(RstHeader& strip_header, const char* text, bool restart)
{
    // Strips without rows (those past ImageLength) are passed over.
    while (next_strip_ < page_.strips.size() && page_.strips[next_strip_].rows == 0)
        ++next_strip_;
    if (next_strip_ >= page_.strips.size())
        return nullptr;
    const RstTileSpec& strip = page_.strips[next_strip_++];
    strip_header = page_.header;
    strip_header.width = static_cast<std::int32_t>(strip.width);
    strip_header.height = static_cast<std::int32_t>(strip.rows);
    InputStorage* file = this->file();
    if (file_size_ < 0)
        file_size_ = file->size();
    const long long size = file_size_;
    if (strip.offset > static_cast<std::uint32_t>(INT32_MAX) || static_cast<long long>(strip.offset) > size ||
        (file->tell() != static_cast<int>(strip.offset) &&
         file->seek(static_cast<int>(strip.offset)) != static_cast<int>(strip.offset))) {
        rst_report(RST_IO, text);
        return nullptr;
    }
    long long rest = size - strip.offset;
    long long length = strip.byte_count == 0 ? rest : std::min<long long>(strip.byte_count, rest);
    if (restart && window_) {
        window_->restart(static_cast<int>(length));
        return window_.get();
    }
    window_.reset(new (std::nothrow) NestedInputStorage(file, static_cast<int>(length)));
    if (!window_)
        rst_report(RST_NO_MEMORY, text);
    return window_.get();
}

int RstReadTiles::read(unsigned char* line)
{
    RstRead* link = current_link();
    return link ? link->read(line) : 0;
}

bool RstReadTilesAndAlignX::initiate()
{
    // A file is read ahead in blocks: each call on it costs a system call. Other storages (memory, views
    // that other readers share) are read as asked. Without the buffer (no memory) the file is read directly.
    if (!buffered_ && dynamic_cast<FileInputStorage*>(storage_))
        buffered_.reset(new (std::nothrow) InputStorageBuffer(storage_, kReadAhead));
    if (page_.bit_reverse && !reversed_) {
        reversed_.reset(new (std::nothrow) BitReverseInput(buffered_ ? buffered_.get() : storage_));
        if (!reversed_) {
            rst_report(RST_NO_MEMORY, "RstReadTilesAndAlignX::initiate()");
            return false;
        }
    }
    return true;
}

RstRead* RstReadTilesAndAlignX::restart_link(bool& failed)
{
    failed = false;
    if (!link_ || link_.get() != restartable_ || next_strip_ == 0)
        return nullptr;
    std::uint32_t next = next_strip_;
    while (next < page_.strips.size() && page_.strips[next].rows == 0)
        ++next;
    if (next >= page_.strips.size())
        return nullptr;
    const RstTileSpec& before = page_.strips[next_strip_ - 1];
    const RstTileSpec& after = page_.strips[next];
    if (after.rows != before.rows || after.width != before.width || after.rows > static_cast<std::uint32_t>(INT32_MAX))
        return nullptr;
    RstHeader h;
    if (!next_strip(h, "RstReadTilesAndAlignX::next_aligned_link()", true)) {
        failed = true;
        return nullptr;
    }
    if (restartable_mh_)
        restartable_mh_->restart();
    else if (restartable_lzw_)
        restartable_lzw_->restart();
    else if (restartable_raw_)
        restartable_raw_->restart();
    else
        link_->reset();
    rows_left_ = static_cast<int>(after.rows);
    return link_.get();
}

RstRead* RstReadTilesAndAlignX::next_aligned_link()
{
    bool failed = false;
    if (RstRead* link = restart_link(failed))
        return link;
    drop_link();
    restartable_ = nullptr;
    restartable_mh_ = nullptr;
    restartable_lzw_ = nullptr;
    restartable_raw_ = nullptr;
    if (failed) {
        rows_left_ = 0;
        return nullptr;
    }
    // Strips span the page's width, so each strip is one link; strips without rows are passed over.
    while (RstRead* link = next_link()) {
        link_.reset(link);
        // The strip's rows, whatever height the link's own stream announces (a JBIG stream may differ).
        rows_left_ = next_strip_ > 0 ? static_cast<int>(std::min<std::uint32_t>(page_.strips[next_strip_ - 1].rows, INT32_MAX)) : 0;
        if (rows_left_ > 0)
            return link;
        drop_link();
    }
    rows_left_ = 0;
    return nullptr;
}

RstRead* RstReadTilesAndAlignX::current_link()
{
    if (!started_) {
        started_ = true;
        return next_aligned_link();
    }
    return link_.get();
}

int RstReadTilesAndAlignX::read(unsigned char* line)
{
    RstRead* link = current_link();
    if (link && rows_left_ <= 0)
        link = next_aligned_link();
    if (!link)
        return 0;
    int n = link->read(line);
    if (n > 0)
        --rows_left_;
    else
        drop_link();
    return n;
}

int RstReadTilesAndAlignX::skip(unsigned n)
{
    unsigned done = 0;
    while (done < n) {
        RstRead* link = current_link();
        if (link && rows_left_ <= 0)
            link = next_aligned_link();
        if (!link || link->skip(1) != 1)
            break;
        --rows_left_;
        ++done;
    }
    return static_cast<int>(done);
}

void RstReadTilesAndAlignX::reset()
{
    drop_link();
    next_strip_ = 0;
    rows_left_ = 0;
    started_ = false;
}

// --- uncompressed strips ----------------------------------------------------------------------------------

RstRead* RstReadRawTiles::create(InputStorage* storage, const RstHeader& header, const RstTileSpecArray& strips,
                                 bool bit_reverse)
{
    if (!storage_usable(storage) || strips.empty() || header.encode_type != RST_ENCODE_RAW) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadRawTiles::create()");
        return nullptr;
    }
    RstTIFFPage page;
    page.header = header;
    page.strips = strips;
    page.bit_reverse = bit_reverse;
    return rst_create_end_held(new (std::nothrow) RstReadRawTiles(storage, std::move(page)));
}

int RstReadRawTiles::row_bytes()
{
    return page_.header.row_bytes();
}

RstRead* RstReadRawTiles::next_link()
{
    RstHeader h;
    InputStorage* window = next_strip(h, "RstReadRawTiles::next_link()");
    if (!window)
        return nullptr;
    std::int64_t row = h.line_bytes64();
    RstReadRaw* link = RstReadRaw::create(window, h, static_cast<int>(row), false, false);
    if (link)
        link->read_rows_singly(); // straight from the window, as every strip decoder reads (a file is read ahead)
    restartable_ = restartable_raw_ = link;
    return link;
}

RstRead* RstReadTIFFRaw::create(InputStorage* storage, const RstTIFF6Header* tags)
{
    if (!storage_usable(storage) || !tags || tags->compression_field != 1) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadTIFFRaw::create()");
        return nullptr;
    }
    RstTIFFPage page;
    if (!rst_make_tiff_page(storage, tags, page, "RstReadTIFFRaw::create()"))
        return nullptr;
    return RstReadRawTiles::create(storage, page.header, page.strips, page.bit_reverse);
}

// --- coded strips -------------------------------------------------------------------------------------------

void RstReadAndDecodeCodeTiles::header(RstHeader& out)
{
    out = page_.header;
    switch (out.encode_type) {
    case RST_ENCODE_RAW:
        break;
    case RST_ENCODE_MH:
    case RST_ENCODE_MR:
    case RST_ENCODE_MMR:
        out.encode_type = RST_ENCODE_RLE;
        break;
    case RST_ENCODE_JPEG:
    case RST_ENCODE_JBIG:
    case RST_ENCODE_JBIG_T43:
    case RST_ENCODE_PACKBITS:
    case RST_ENCODE_LZW_TIFF:
        out.encode_type = RST_ENCODE_RAW;
        break;
    default:
        out.encode_type = RST_ENCODE_RAW;
        rst_report(RST_TILE_LINK, "RstReadAndDecodeCodeTiles::header()");
        break;
    }
}

int RstReadAndDecodeCodeTiles::row_bytes()
{
    if (row_bytes_ == 0) {
        RstRead* link = current_link();
        if (link)
            row_bytes_ = link->row_bytes();
        else
            row_bytes_ = RstRead::row_bytes();
    }
    return row_bytes_;
}

namespace {

// The JPEG decoder of one strip: the strip must be a whole stream (SOI and tables) unless the option holds
// the page's JPEGTables, which lets an abbreviated stream through. A stream that announces no height is
// given the strip's header, which holds only when the strip has no rows either.
RstRead* jpeg_link(InputStorage* window, const RstHeader& strip, const RstJPEGOption* option)
{
    const char* text = "RstReadAndDecodeCodeTiles::next_link()";
    const bool abbreviated = option && option->tables;
    RstReadJPEGHeader* parsed = new (std::nothrow) RstReadJPEGHeader(window, !abbreviated);
    if (!parsed) {
        rst_report(RST_NO_MEMORY, text);
        return nullptr;
    }
    struct Release {
        RstReadJPEGHeader* h;
        ~Release() { h->release(); }
    } release{parsed};
    const int status = *parsed->status();
    if (status <= 0) {
        rst_report(status == RST_NOT_THIS_FORMAT ? RST_UNSUPPORTED_INPUT : status, text);
        return nullptr;
    }
    window->seek(0);
    RstRead* link = RstReadJPEG::create(window, parsed, option);
    if (!link)
        return nullptr;
    RstHeader got;
    link->header(got);
    if (got.height != 0)
        return link;
    RstEndPtr<RstRead> held(link);
    RstRead* fitted = RstReinterpret::create(link, strip);
    if (fitted)
        held.release();
    return fitted;
}

} // namespace

RstRead* RstReadAndDecodeCodeTiles::next_link()
{
    RstHeader h;
    InputStorage* window = next_strip(h, "RstReadAndDecodeCodeTiles::next_link()");
    if (!window)
        return nullptr;
    RstCodingOption* option = page_.option.get();
    // The code reader of a coded strip; the window already ends at the strip's byte count (or the file's
    // end for a count of 0). Held until its decoder takes it.
    RstEndPtr<RstRead> code;
    if (h.encode_type == RST_ENCODE_MH || h.encode_type == RST_ENCODE_MR || h.encode_type == RST_ENCODE_MMR ||
        h.encode_type == RST_ENCODE_PACKBITS) {
        code.reset(RstReadCode::create(window, h, false));
        if (!code)
            return nullptr;
    }
    RstRead* link = nullptr;
    switch (h.encode_type) {
    case RST_ENCODE_RAW:
        link = restartable_ = restartable_raw_ =
            RstReadRaw::create(window, h, static_cast<int>(h.line_bytes64()), false, false);
        if (link)
            restartable_raw_->read_rows_singly(); // straight from the window (a file is read ahead under it)
        break;
    case RST_ENCODE_MH:
        link = restartable_ = RstDecodeMH::create(code.get(), dynamic_cast<RstMHOption*>(option));
        restartable_mh_ = static_cast<RstDecodeMH*>(link);
        break;
    case RST_ENCODE_MR:
        link = restartable_ = RstDecodeMR::create(code.get(), dynamic_cast<RstMROption*>(option));
        break;
    case RST_ENCODE_MMR:
        link = restartable_ = RstDecodeMMR::create(code.get(), nullptr);
        break;
    case RST_ENCODE_PACKBITS:
        link = restartable_ = RstUnPackBits::create(code.get());
        break;
    case RST_ENCODE_LZW_TIFF:
        // Minimum code size 8, codes most significant bit first, the TIFF flavour's early change.
        link = restartable_ = restartable_lzw_ =
            RstReadLZW23::create(window, h, static_cast<int>(h.line_bytes64()), 8, 0, true);
        break;
    case RST_ENCODE_JBIG:
        // Each strip is a whole T.85 stream, its BIH at the strip's start.
        link = RstReadJBIGT85::create(window, nullptr);
        break;
    case RST_ENCODE_JBIG_T43:
        link = RstReadJBIGT43::create(window, nullptr);
        break;
    case RST_ENCODE_JPEG:
        link = jpeg_link(window, h, dynamic_cast<RstJPEGOption*>(option));
        break;
    default:
        rst_report(RST_TILE_LINK, "RstReadAndDecodeCodeRects::next_link()");
        return nullptr;
    }
    if (link)
        code.release();
    if (!link)
        return nullptr;
    RstHeader got;
    link->header(got);
    const char* invalid = "RstReadAndDecodeCodeTiles::next_link() -  header of tile or strip is invalid.";
    if (got.width != h.width || got.bits_per_sample != h.bits_per_sample ||
        got.samples_per_pixel != h.samples_per_pixel ||
        (h.encode_type != RST_ENCODE_JBIG && h.encode_type != RST_ENCODE_JBIG_T43 && got.height != h.height)) {
        link->end();
        rst_report(RST_UNSUPPORTED_INPUT, invalid);
        return nullptr;
    }
    if (h.encode_type != RST_ENCODE_JBIG && got.color_type != h.color_type)
        rst_report(RST_WARN_DATA_ENDED, invalid);
    if (got.sample_format != h.sample_format)
        rst_report(RST_WARN_DATA_ENDED, invalid);
    return link;
}

RstRead* RstReadAndDecodeTIFFCode::create(InputStorage* storage, const RstTIFF6Header* tags)
{
    const char* text = "RstReadAndDecodeTIFFCode::create()";
    if (!storage_usable(storage) || !tags) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    RstColorType* color = tags->rst_header();
    unsigned expected = tags->photometric_interpretation == 3 || !tags->color_map.empty()
                            ? 1u
                            : (color ? color->channels() : 0u);
    if (tags->samples_per_pixel != expected) {
        rst_report(RST_BITS_CONFLICT, text);
        return nullptr;
    }
    RstTIFFPage page;
    if (!rst_make_tiff_page(storage, tags, page, text))
        return nullptr;
    return rst_create_end_held(new (std::nothrow) RstReadAndDecodeTIFFCode(storage, std::move(page)));
}

RstRead* RstReadAndDecodeTIFFCode::next_link()
{
    const auto& s = page_.ycbcr_sub_sampling;
    RstColorType* c = page_.header.color_type;
    if (page_.header.encode_type != RST_ENCODE_RAW || s.size() != 2 || (s[0] == 1 && s[1] == 1) ||
        (c != rst_color_type_ycbcr() && c != rst_color_type_lab()))
        return RstReadAndDecodeCodeTiles::next_link();
    // Uncompressed chroma-subsampled strips: the data units become 4:4:4 lines.
    unsigned sampling;
    if (s[0] == 2 && s[1] == 1)
        sampling = RstUpsampleChroma::kSampling422;
    else if (s[0] == 2 && s[1] == 2)
        sampling = RstUpsampleChroma::kSampling420;
    else if (s[0] == 4 && s[1] == 1)
        sampling = RstUpsampleChroma::kSampling411;
    else {
        rst_report(RST_UNSUPPORTED_OPTION, "RstReadAndDecodeTIFFCode::next_link()");
        return nullptr;
    }
    RstHeader h;
    InputStorage* window = next_strip(h, "RstReadAndDecodeTIFFCode::next_link()");
    if (!window)
        return nullptr;
    RstEndPtr<RstRead> code(RstReadCode::create(window, h, false));
    if (!code)
        return nullptr;
    RstRead* link = RstUpsampleChroma::create(code.get(), sampling);
    if (link)
        code.release();
    return link;
}

// --- predictor and byte order ----------------------------------------------------------------------------------

RstRead* RstUndiffHorizontal::create(RstRead* input)
{
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstUndiffHorizontal::create()");
        return nullptr;
    }
    RstHeader h;
    input->header(h);
    if (h.bits_per_sample == 1 && h.samples_per_pixel == 1)
        return RstUndiffHorizontal1x1::create(input);
    if (h.bits_per_sample == 8 && h.samples_per_pixel == 1)
        return RstUndiffHorizontal8xN<1>::create(input);
    if (h.bits_per_sample == 8 && h.samples_per_pixel == 3)
        return RstUndiffHorizontal8xN<3>::create(input);
    if (h.bits_per_sample == 8 && h.samples_per_pixel == 4)
        return RstUndiffHorizontal8xN<4>::create(input);
    rst_report(RST_UNSUPPORTED_INPUT, "RstUndiffHorizontal::create()");
    return nullptr;
}

namespace {

template <class Stage>
RstRead* create_decorator(RstRead* input, bool form_ok, const char* text)
{
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    if (!form_ok) {
        rst_report(RST_UNSUPPORTED_INPUT, text);
        return nullptr;
    }
    RstCreateGuard guard(input);
    return rst_create_end(static_cast<RstRead*>(new (std::nothrow) Stage(input)), guard);
}

RstHeader header_of(RstRead* input)
{
    RstHeader h;
    if (input)
        input->header(h);
    return h;
}

} // namespace

RstRead* RstUndiffHorizontal1x1::create(RstRead* input)
{
    RstHeader h = header_of(input);
    return create_decorator<RstUndiffHorizontal1x1>(
        input, h.bits_per_sample == 1 && h.samples_per_pixel == 1 && h.encode_type == RST_ENCODE_RAW,
        "RstUndiffHorizontal1x1::create()");
}

int RstUndiffHorizontal1x1::read(unsigned char* line)
{
    int n = row_bytes();
    if (upstream()->read(line) != n)
        return 0;
    unsigned prev = 0;
    for (int i = 0; i < n; ++i) {
        unsigned in = line[i], out = 0;
        for (int b = 7; b >= 0; --b) {
            prev ^= (in >> b) & 1;
            out |= prev << b;
        }
        line[i] = static_cast<unsigned char>(out);
    }
    return n;
}

template <int N>
RstRead* RstUndiffHorizontal8xN<N>::create(RstRead* input)
{
    RstHeader h = header_of(input);
    return create_decorator<RstUndiffHorizontal8xN<N>>(
        input, h.bits_per_sample == 8 && h.samples_per_pixel == N && h.encode_type == RST_ENCODE_RAW,
        "RstUndiffHorizontal8xN::create()");
}

template <int N>
int RstUndiffHorizontal8xN<N>::read(unsigned char* line)
{
    int n = this->row_bytes();
    if (this->upstream()->read(line) != n)
        return 0;
    RstHeader h;
    this->header(h);
    std::int64_t end = std::min<std::int64_t>(std::int64_t(h.width) * N, n);
    for (std::int64_t i = N; i < end; ++i)
        line[i] = static_cast<unsigned char>(line[i] + line[i - N]);
    return n;
}

template class RstUndiffHorizontal8xN<1>;
template class RstUndiffHorizontal8xN<3>;
template class RstUndiffHorizontal8xN<4>;

RstRead* RstSwapSamples16::create(RstRead* input)
{
    RstHeader h = header_of(input);
    return create_decorator<RstSwapSamples16>(input, h.bits_per_sample == 16 && h.encode_type == RST_ENCODE_RAW,
                                              "RstSwapSamples16::create()");
}

int RstSwapSamples16::read(unsigned char* line)
{
    int n = upstream()->read(line);
    for (int i = 0; i + 1 < n; i += 2)
        std::swap(line[i], line[i + 1]);
    return n;
}

// --- the page reader --------------------------------------------------------------------------------------------

RstRead* RstReadTIFFOneIFD::create(InputStorage* storage, const RstTIFF6Header* tags)
{
    if (!storage_usable(storage) || !tags) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadTIFFOneIFD::create()");
        return nullptr;
    }
    if (!page_supported(*tags, "RstReadTIFFOneIFD::create()"))
        return nullptr;
    const auto& s = tags->ycbcr_sub_sampling;
    RstEndPtr<RstRead> held(tags->compression_field == 1 && !(s.size() == 2 && !(s[0] == 1 && s[1] == 1))
                                ? RstReadTIFFRaw::create(storage, tags)
                                : RstReadAndDecodeTIFFCode::create(storage, tags));
    if (!held)
        return nullptr;
    if (tags->predictor == 2) {
        RstHeader h = header_of(held.get());
        bool form = h.encode_type == RST_ENCODE_RAW &&
                    ((h.bits_per_sample == 1 && h.samples_per_pixel == 1) ||
                     (h.bits_per_sample == 8 && (h.samples_per_pixel == 1 || h.samples_per_pixel == 3 ||
                                                 h.samples_per_pixel == 4)));
        // A sample form without an undo stage would deliver differences as pixels: refused.
        if (!form) {
            rst_report(RST_UNSUPPORTED_OPTION, "RstReadTIFFOneIFD::create()");
            return nullptr;
        }
        if (!rst_stack_on(held, RstUndiffHorizontal::create(held.get())))
            return nullptr;
    }
    // Rows carry 16-bit samples in machine order.
    bool file_little = rst_tiff_is_little_endian(tags->byte_order);
    bool host_little = std::endian::native == std::endian::little;
    if (tags->bits_per_sample[0] == 16 && file_little != host_little) {
        if (!rst_stack_on(held, RstSwapSamples16::create(held.get())))
            return nullptr;
    }
    return held.release();
}

bool RstReadTIFF::check_format(const RstReadTIFFHeader& tags, const char* text, bool reported)
{
    RstStatusHolder* holder = RstStatusHolder::instance();
    unsigned char on[RstStatusHolder::format_count];
    if (holder)
        holder->copy_format_enabled(on);
    else
        std::fill(on, on + RstStatusHolder::format_count, 1);
    if (!on[RstStatusHolder::FORMAT_TIFF])
        return false;
    if (tags.is_mrc_layer()) {
        if (!on[RstStatusHolder::FORMAT_TIFF_MRC])
            return false;
    } else if ((tags.compression_field == 10 && !on[RstStatusHolder::FORMAT_TIFF_JBIG_T43]) ||
               (tags.compression_field == 9 && !on[RstStatusHolder::FORMAT_TIFF_JBIG_T85])) {
        return false;
    }
    int status = tags.status;
    if (status == RST_OK)
        return true;
    if (status > 1) {
        rst_report(status, text);
        return true;
    }
    // Not a TIFF file passes on to the other formats quietly; a TIFF file whose page is missing, damaged
    // or unreadable says so.
    if (status == RST_NOT_THIS_FORMAT)
        return false;
    if (!reported)
        rst_report(status, text);
    else if (tags.ended_by_report)
        throw RstStatus{status};
    return false;
}

namespace {

// The tag set that read() makes, when the format check passes it. A failure the reading has reported
// already is not reported again.
template <class Read>
RstReadTIFFHeader* checked_header(Read read)
{
    const char* text = "RstReadTIFF::private_header()";
    const unsigned long long errors = rst_error_count();
    std::unique_ptr<RstReadTIFFHeader> held(read());
    if (!held) {
        rst_report(RST_NO_MEMORY, text);
        return nullptr;
    }
    if (!RstReadTIFF::check_format(*held, text, rst_error_count() != errors))
        return nullptr;
    return held.release();
}

} // namespace

RstReadTIFFHeader* RstReadTIFF::private_header(InputStorage* storage, int level)
{
    if (!storage_usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadTIFF::private_header()");
        return nullptr;
    }
    return checked_header([&] { return new (std::nothrow) RstReadTIFFHeader(storage, level); });
}

RstReadTIFFHeader* RstReadTIFF::private_header(InputStorage* storage, int page, int level)
{
    if (page == 0)
        return private_header(storage, level);
    if (!storage_usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadTIFF::private_header()");
        return nullptr;
    }
    return checked_header([&] { return new (std::nothrow) RstReadTIFFHeader(storage, page, true, level); });
}

RstRead* RstReadTIFF::create(InputStorage* storage, const RstReadTIFFHeader* tags, bool keep_rle)
{
    RstStatusHolder* holder = RstStatusHolder::instance();
    if (holder && !holder->format_enabled[RstStatusHolder::FORMAT_TIFF])
        return nullptr;
    const char* text = "RstReadTIFF::create()";
    if (!storage_usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, text);
        return nullptr;
    }
    if (!tags) {
        // A TIFF file whose page cannot be read has said why; only a file of another kind is reported here.
        RstCreateGuard guard;
        std::unique_ptr<RstReadTIFFHeader> own(private_header(storage, 3));
        if (!own) {
            if (!guard.failure_reported())
                rst_report(RST_NOT_THIS_FORMAT, text);
            return nullptr;
        }
        return create(storage, own.get(), false);
    }
    if (is_mrc_mask(tags))
        return RstReadTIFFMRC::create(storage, tags, false);
    // The chain so far; a stage that cannot be made (or whose report unwinds) ends it.
    RstEndPtr<RstRead> held(RstReadTIFFOneIFD::create(storage, tags));
    if (!held)
        return nullptr;
    RstHeader h = header_of(held.get());
    if (h.encode_type == RST_ENCODE_RLE && !keep_rle && !rst_stack_on(held, RstDecodeRLE::create(held.get())))
        return nullptr;
    if (h.bits_per_sample == 1 && (h.samples_per_pixel == 3 || h.samples_per_pixel == 4) &&
        !rst_stack_on(held, RstConvertBits1To8::create(held.get(), 0, 255)))
        return nullptr;
    int channels = h.colormap ? 1 : (h.color_type ? h.color_type->channels() : h.samples_per_pixel);
    if (channels > 0 && h.samples_per_pixel > channels &&
        !rst_stack_on(held, RstSelectChannel::create(held.get(), 0u, static_cast<unsigned>(channels), h.color_type)))
        return nullptr;
    if (tags->photometric_interpretation == 8 && h.bits_per_sample == 8) {
        // Signed a* and b* into the offset-128 form; L* stays.
        static const auto table = [] {
            std::array<unsigned char, 3 * 256> t{};
            for (int v = 0; v < 256; ++v) {
                t[v] = static_cast<unsigned char>(v);
                t[256 + v] = t[512 + v] = static_cast<unsigned char>((v + 128) & 0xFF);
            }
            return t;
        }();
        if (!rst_stack_on(held, RstTransformColorLUT::create(held.get(), table.data(), nullptr)))
            return nullptr;
    }
    return held.release();
}

RstRead* RstReadTIFF::create(InputStorage* storage, const RstTIFF6Header* tags)
{
    if (!tags) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadTIFF::create()");
        return nullptr;
    }
    RstEndPtr<RstRead> held(RstReadTIFFOneIFD::create(storage, tags));
    if (!held)
        return nullptr;
    if (header_of(held.get()).encode_type == RST_ENCODE_RLE && !rst_stack_on(held, RstDecodeRLE::create(held.get())))
        return nullptr;
    return held.release();
}
