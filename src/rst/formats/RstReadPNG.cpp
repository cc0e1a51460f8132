#include "formats/RstReadPNG.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/RstSourceCreate.h"
#include "core/RstStatus.h"

// The functions that arm libpng's jump buffer hold no object with a destructor in their frames and call
// nothing that throws, so a libpng error unwinds only C frames and plain locals; reports are made after
// they return.

namespace {

using Info = RstReadPNGHeader::RstReadPNGInfo;

Info* info_of_error(png_structp png)
{
    return static_cast<Info*>(png_get_error_ptr(png));
}

void rst_png_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void rst_png_warning(png_structp png, png_const_charp)
{
    info_of_error(png)->note_warning();
}

png_voidp rst_png_malloc(png_structp png, png_alloc_size_t n)
{
    return static_cast<Info*>(png_get_mem_ptr(png))->allocate(n);
}

void rst_png_free(png_structp, png_voidp p)
{
    std::free(p);
}

// Fewer bytes than libpng asked for fail the read: libpng must not decode what its buffer held before.
void rst_png_read_data(png_structp png, png_bytep out, size_t n)
{
    auto* info = static_cast<Info*>(png_get_io_ptr(png));
    if (static_cast<std::size_t>(info->read_bytes(out, n)) != n)
        png_error(png, "input ended");
}

// Signature and chunks up to the image data: 1, or -12 after a libpng error.
int read_head(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return RST_NOT_THIS_FORMAT;
    png_read_info(png, info);
    return RST_OK;
}

// The transformations to the reduced layouts: 1, or -14 after a libpng error.
int request_transformations(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return -14;
    const int bit_depth = png_get_bit_depth(png, info);
    const int color_type = png_get_color_type(png, info);
    png_set_strip_16(png);
    if (bit_depth == 2 || bit_depth == 4 || (bit_depth == 1 && color_type == PNG_COLOR_TYPE_PALETTE))
        png_set_packing(png);
    if (bit_depth == 2 || bit_depth == 4)
        png_set_expand(png);
    png_color_16p file_background = nullptr;
    if (png_get_bKGD(png, info, &file_background) && file_background) {
        png_set_background(png, file_background, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    } else {
        png_color_16 white{0, 255, 255, 255, 255};
        png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }
    double file_gamma = 0.45455;
    int intent = 0;
    if (!png_get_sRGB(png, info, &intent)) {
        double g = 0;
        if (png_get_gAMA(png, info, &g) && g > 0)
            file_gamma = g;
    }
    png_set_gamma(png, 2.2, file_gamma);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return RST_OK;
}

int read_one_row(png_structp png, unsigned char* row)
{
    if (setjmp(png_jmpbuf(png)))
        return RST_TABLE_NUMBER;
    png_read_row(png, row, nullptr);
    return RST_OK;
}

int read_all_rows(png_structp png, unsigned char** rows)
{
    if (setjmp(png_jmpbuf(png)))
        return RST_TABLE_NUMBER;
    png_read_image(png, rows);
    return RST_OK;
}

int dpi_of(png_uint_32 pixels_per_metre)
{
    return static_cast<int>(static_cast<double>(pixels_per_metre) / RstPNGTypes::INCHES_PER_METRE + 0.5);
}

bool usable(InputStorage* storage)
{
    return storage && !storage->closed();
}

} // namespace

// --- the libpng state -----------------------------------------------------------------------------------

Info::RstReadPNGInfo(InputStorage* storage) : view_(storage, storage->tell(), storage->size())
{
    open();
}

Info::~RstReadPNGInfo()
{
    close();
}

int Info::read_bytes(unsigned char* out, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const int want = static_cast<int>(std::min<std::size_t>(n - got, 1 << 20));
        const int r = view_.read(out + got, want);
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<int>(got);
}

bool Info::chunks_within()
{
    unsigned char head[8];
    bool within = true;
    if (read_bytes(head, 8) == 8) {
        while (read_bytes(head, 8) == 8) {
            if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0)
                break;
            const std::int64_t length = std::int64_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
            // The data and the CRC after them.
            if (length + 4 > std::int64_t(view_.size()) - view_.tell()) {
                within = false;
                break;
            }
            unsigned char pass[4096];
            for (std::int64_t left = length + 4; left > 0;) {
                const int n = read_bytes(pass, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof pass)));
                if (n <= 0)
                    break;
                left -= n;
            }
        }
    }
    view_.rewind();
    return within;
}

void Info::note_warning()
{
    warned_ = true;
    if (status_ == RST_OK)
        status_ = STATUS_WARNING;
}

void* Info::allocate(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        out_of_memory_ = true;
    return p;
}

void Info::open()
{
    status_ = RST_OK;
    warned_ = false;
    header_made_ = false;
    out_of_memory_ = false;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, this, rst_png_error, rst_png_warning, this,
                                               rst_png_malloc, rst_png_free);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_ = png;
    info_ = info;
    if (!png || !info) {
        status_ = RST_NO_MEMORY;
        return;
    }
    png_set_read_fn(png, this, rst_png_read_data);
    // A chunk that claims more bytes than the file holds is a header cut short or damaged.
    if (!chunks_within()) {
        status_ = RST_NOT_THIS_FORMAT;
        return;
    }
    int code = read_head(png, info);
    if (code == RST_OK)
        code = request_transformations(png, info);
    // A chunk libpng could not keep for want of memory may be one the pixels depend on (a palette, a
    // gamma): the file was not read as it is.
    if (out_of_memory_)
        code = RST_NO_MEMORY;
    if (code != RST_OK) {
        status_ = code;
        return;
    }
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int bits = png_get_bit_depth(png, info);
    const int channels = png_get_channels(png, info);
    const std::int64_t line = rst_line_bytes64(width, channels, bits);
    // Only the reduced layouts are delivered, and a row libpng writes must be the row the header describes.
    const bool layout = (bits == 1 && channels == 1) || (bits == 8 && (channels == 1 || channels == 3));
    if (!layout || width == 0 || height == 0 || width > INT_MAX || height > INT_MAX || line > INT_MAX ||
        static_cast<std::int64_t>(png_get_rowbytes(png, info)) != line) {
        status_ = -14;
        return;
    }
    row_bytes_ = static_cast<int>(line);
    interlaced_ = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    x_dpi_ = y_dpi_ = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
        x_dpi_ = dpi_of(x);
        y_dpi_ = dpi_of(y);
    }
    if (warned_ && status_ == RST_OK)
        status_ = STATUS_WARNING;
}

void Info::close()
{
    if (png_) {
        auto png = static_cast<png_structp>(png_);
        auto info = static_cast<png_infop>(info_);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    png_ = info_ = nullptr;
}

void Info::reopen()
{
    close();
    view_.rewind();
    open();
}

bool Info::read_row(unsigned char* row)
{
    if (status_ <= 0)
        return false;
    if (read_one_row(static_cast<png_structp>(png_), row) != RST_OK)
        status_ = RST_TABLE_NUMBER;
    if (out_of_memory_)
        status_ = RST_NO_MEMORY;
    return status_ > 0;
}

bool Info::read_image(unsigned char** rows)
{
    if (status_ <= 0)
        return false;
    if (read_all_rows(static_cast<png_structp>(png_), rows) != RST_OK)
        status_ = RST_TABLE_NUMBER;
    if (out_of_memory_)
        status_ = RST_NO_MEMORY;
    return status_ > 0;
}

const RstHeader& Info::rst_header()
{
    if (header_made_ || status_ <= 0)
        return header_;
    auto png = static_cast<png_structp>(png_);
    auto info = static_cast<png_infop>(info_);
    RstHeader h;
    h.width = static_cast<std::int32_t>(png_get_image_width(png, info));
    h.height = static_cast<std::int32_t>(png_get_image_height(png, info));
    h.bits_per_sample = png_get_bit_depth(png, info);
    h.samples_per_pixel = png_get_channels(png, info);
    h.sample_format = 0;
    h.encode_type = RST_ENCODE_DEFLATE;
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        h.color_type = rst_color_type_gray();
    else if (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_PALETTE || type == PNG_COLOR_TYPE_RGB_ALPHA)
        h.color_type = rst_color_type_rgb();
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &palette, &count);
        // Indices reach 2^bit depth: entries the file does not give stay black.
        const int entries = 1 << h.bits_per_sample;
        auto* map = new (std::nothrow) RstColormap(8, 3, entries);
        RstColormapPtr held(map);
        if (!held || !held->entries()) {
            rst_report(RST_NO_MEMORY, "RstReadPNGHeader::RstReadPNGInfo::rst_header()");
            return header_;
        }
        unsigned char* e = held->entries();
        for (int i = 0; i < count && i < entries && palette; ++i) {
            e[3 * i] = palette[i].red;
            e[3 * i + 1] = palette[i].green;
            e[3 * i + 2] = palette[i].blue;
        }
        h.colormap = held;
    }
    header_ = h;
    header_made_ = true;
    return header_;
}

// --- the header -------------------------------------------------------------------------------------------

RstReadPNGHeader::RstReadPNGHeader(InputStorage* storage)
    : info_(new (std::nothrow) RstReadPNGInfo(storage))
{
    if (!info_)
        rst_report(RST_NO_MEMORY, "RstReadPNGHeader::RstReadPNGHeader()");
}

RstReadPNGHeader* RstReadPNG::private_header(InputStorage* storage)
{
    static const char* const kText = "RstReadPNG";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    std::unique_ptr<RstReadPNGHeader> h(new (std::nothrow) RstReadPNGHeader(storage));
    if (!h) {
        rst_report(RST_NO_MEMORY, kText);
        return nullptr;
    }
    if (!h->info())
        return nullptr;
    const int status = h->info()->status();
    if (status == RST_OK)
        return h.release();
    if (status > 0) {
        h->info()->take_warning();
        rst_report(status, kText);
        return h.release();
    }
    h.reset();
    if (status != RST_NOT_THIS_FORMAT)
        rst_report(status, kText);
    return nullptr;
}

// --- the readers ------------------------------------------------------------------------------------------

RstRead* RstReadPNG::create(InputStorage* storage, RstReadPNGHeader* header)
{
    static const char* const kText = "RstReadPNG::create()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    if (!header) {
        std::unique_ptr<RstReadPNGHeader> own(private_header(storage));
        if (!own) {
            rst_report(RST_NOT_THIS_FORMAT, kText);
            return nullptr;
        }
        return create(storage, own.get());
    }
    if (header->info() && header->info()->interlaced())
        return RstReadPNGInterlaced::create(storage, header);
    return RstReadPNGNonInterlaced::create(storage, header);
}

void RstReadPNG::header(RstHeader& out)
{
    out = info_->rst_header();
    out.encode_type = RST_ENCODE_RAW;
}

void RstReadPNG::report_warning(const char* text)
{
    if (info_->take_warning())
        rst_report(RstPNGTypes::STATUS_WARNING, text);
}

namespace {

template <class Make>
RstRead* make_reader(InputStorage* storage, RstReadPNGHeader* header, Make make)
{
    if (!usable(storage) || !header || !header->info() || header->info()->status() <= 0) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadPNGNonInterlaced::create()");
        return nullptr;
    }
    return rst_create_end_held(make(header->info()));
}

} // namespace

RstRead* RstReadPNGNonInterlaced::create(InputStorage* storage, RstReadPNGHeader* header)
{
    return make_reader(storage, header, [storage](const RstReadPNGHeader::InfoPtr& info) {
        return new (std::nothrow) RstReadPNGNonInterlaced(storage, info);
    });
}

RstRead* RstReadPNGInterlaced::create(InputStorage* storage, RstReadPNGHeader* header)
{
    return make_reader(storage, header, [storage](const RstReadPNGHeader::InfoPtr& info) {
        return new (std::nothrow) RstReadPNGInterlaced(storage, info);
    });
}

int RstReadPNGNonInterlaced::read(unsigned char* row)
{
    static const char* const kText = "RstReadPNGNonInterlaced::read()";
    const RstHeader& h = info_->rst_header();
    if (rows_ >= h.height)
        return 0;
    ++rows_;
    const int bytes = info_->row_bytes();
    // The row that fails and every row after it come back blank; a row after a failure is not decoded.
    if (info_->status() > 0)
        info_->read_row(row);
    if (info_->status() <= 0)
        std::memset(row, 0, static_cast<std::size_t>(bytes));
    report_warning(kText);
    if (info_->status() <= 0)
        rst_report(info_->status() == RST_NO_MEMORY ? int(RST_NO_MEMORY) : int(RST_WARN_RESYNC), kText);
    return bytes;
}

void RstReadPNGNonInterlaced::reset()
{
    rows_ = 0;
    info_->reopen();
}

bool RstReadPNGInterlaced::initiate()
{
    static const char* const kText = "RstReadPNGInterlaced::initiate()";
    const RstHeader& h = info_->rst_header();
    const std::int64_t bytes = std::int64_t(h.height) * info_->row_bytes();
    if (bytes <= 0 || bytes > RstPNGTypes::INTERLACED_LIMIT) {
        rst_report(RST_NO_MEMORY, kText);
        return false;
    }
    image_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)]());
    RstArrayPtr<unsigned char*> rows(new (std::nothrow) unsigned char*[static_cast<std::size_t>(h.height)]);
    if (!image_ || !rows) {
        image_.reset();
        rst_report(RST_NO_MEMORY, kText);
        return false;
    }
    for (std::int32_t y = 0; y < h.height; ++y)
        rows[static_cast<std::size_t>(y)] = image_.get() + std::int64_t(y) * info_->row_bytes();
    // Memory that ran out while the image was decoded leaves no row to deliver.
    if (!info_->read_image(rows.get()) && info_->status() == RST_NO_MEMORY) {
        image_.reset();
        rst_report(RST_NO_MEMORY, kText);
        return false;
    }
    report_warning(kText);
    if (info_->status() <= 0)
        rst_report(RST_WARN_RESYNC, "RstReadPNGInterlaced::RstReadPNGInterlaced() - maybe decode-error or IO-error.");
    return true;
}

int RstReadPNGInterlaced::read(unsigned char* row)
{
    const RstHeader& h = info_->rst_header();
    if (rows_ >= h.height)
        return 0;
    const int bytes = info_->row_bytes();
    std::memcpy(row, image_.get() + std::int64_t(rows_) * bytes, static_cast<std::size_t>(bytes));
    ++rows_;
    return bytes;
}
