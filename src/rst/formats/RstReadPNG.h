// PNG files in the raster pipeline, decoded by libpng.
//
// libpng is asked for a reduced set of pixel layouts: 1-bit gray stays packed (first pixel in the high bit),
// 2- and 4-bit gray become 8-bit gray, 1- and 8-bit palette images 8-bit indices over a colormap of 2^bit
// depth entries (entries PLTE does not give are black), 2- and 4-bit palette images 8-bit RGB, 16-bit samples
// their high byte, and alpha (also tRNS) is composited against the bKGD colour, or white without one.
//
// RstReadPNG::private_header reads the signature and every chunk before the image data; it is silent (null,
// status -12) on anything libpng refuses there, including sides beyond libpng's million-pixel limit, so the
// format probe can try the next format. libpng warnings (an ancillary chunk with a bad CRC, chunks libpng
// drops) do not fail a file: they are recorded as warning 14 and reading goes on. Only libpng errors fail.
//
// Readers: RstReadPNGNonInterlaced decodes one row per read into the caller's buffer and holds no image;
// RstReadPNGInterlaced decodes the whole image at initiate. Data that fail part way (a CRC error in IDAT, a
// file cut short) give warning 4 for each row from the failure on, and every row up to the image height.
//
// The libpng state (RstReadPNGHeader::RstReadPNGInfo) is shared by the header and the readers made from it
// through a non-atomic count: header and readers of one file stay on one thread. The storage stays the
// caller's and must outlive them; libpng reads it through a view of its own, never moving the storage.
#pragma once

#include <cstdint>

#include "core/InputStorage.h"
#include "core/NestedStorage.h"
#include "core/RstPtr.h"
#include "core/RstRead.h"

class RstPNGTypes {
public:
    // The status of a libpng state after a warning, also reported as a warning.
    static constexpr int STATUS_WARNING = 14;
    // A decoded interlaced image larger than this many bytes is refused (-1).
    static constexpr std::int64_t INTERLACED_LIMIT = std::int64_t{1} << 34;
    static constexpr double INCHES_PER_METRE = 39.37007874015748;
};

class RstReadPNGHeader : public RstPNGTypes, public RstPrivateHeader {
public:
    // The libpng read state over a view of a storage from the view's start to the storage's end.
    class RstReadPNGInfo {
    public:
        // Opens over storage from its current position; status() tells the outcome.
        explicit RstReadPNGInfo(InputStorage* storage);
        ~RstReadPNGInfo();
        RstReadPNGInfo(const RstReadPNGInfo&) = delete;
        RstReadPNGInfo& operator=(const RstReadPNGInfo&) = delete;

        // Creates the libpng structures, reads up to the image data and requests the transformations. The
        // status afterwards: 1 (or 14 after warnings), -12 libpng refused the signature or a chunk, -14 the
        // transformations could not be set up, -1 an allocation of libpng's failed.
        void open();
        // Destroys the libpng structures.
        void close();
        // Closes, rewinds the view and opens again.
        void reopen();

        // One row into row (row_bytes bytes); false after a libpng error (status -4, or -1 when an
        // allocation failed).
        bool read_row(unsigned char* row);
        // The whole image into rows; false after a libpng error (status -4, or -1 when an allocation failed).
        bool read_image(unsigned char** rows);

        // After open: the raster header of the transformed pixels (encode type 13). The colormap of a
        // palette image has 2^bit depth entries; -1 "RstReadPNGHeader::RstReadPNGInfo::rst_header()" when it
        // cannot be made.
        const RstHeader& rst_header();
        int status() const { return status_; }
        bool interlaced() const { return interlaced_; }
        int row_bytes() const { return row_bytes_; }
        // pHYs in dots per inch, 0 without pHYs in metres.
        int x_dpi() const { return x_dpi_; }
        int y_dpi() const { return y_dpi_; }
        // True once a libpng warning arrived since the last take.
        bool take_warning()
        {
            const bool w = warned_;
            warned_ = false;
            return w;
        }

        // The libpng callbacks' access.
        int read_bytes(unsigned char* out, std::size_t n);
        // libpng's (and its zlib's) allocations: a block that cannot be had is remembered, so that the error
        // libpng raises for it, or the damage it passes over without one, is known as memory run out (-1).
        void* allocate(std::size_t n);
        // Whether every chunk before the image data lies within the file (read from the start, then
        // rewound): libpng allocates and clears a chunk's declared length before it finds the file short.
        bool chunks_within();
        void note_warning();

    private:
        void* png_ = nullptr;  // png_structp
        void* info_ = nullptr; // png_infop
        MovableInputStreamBound<MoveInMoveOutInputStorage> view_;
        int status_ = 1;
        bool warned_ = false;
        bool interlaced_ = false;
        bool header_made_ = false;
        bool out_of_memory_ = false; // an allocation of libpng's failed since open
        int row_bytes_ = 0;
        int x_dpi_ = 0;
        int y_dpi_ = 0;
        RstHeader header_;
    };
    using InfoPtr = RstCountedPtr<RstReadPNGInfo>;

    // Opens the libpng state over storage from its position; -1 "RstReadPNGHeader::RstReadPNGHeader()" when
    // the state cannot be allocated (info() is then empty).
    explicit RstReadPNGHeader(InputStorage* storage);
    ~RstReadPNGHeader() override = default;

    const InfoPtr& info() const { return info_; }
    const RstHeader& rst_header() { return info_->rst_header(); }
    int x_dpi() const { return info_ ? info_->x_dpi() : 0; }
    int y_dpi() const { return info_ ? info_->y_dpi() : 0; }

private:
    InfoPtr info_;
};

class RstReadPNG : public RstRead {
public:
    // Null or closed storage -2 "RstReadPNG"; no memory -1 "RstReadPNG". Null without a report when the
    // storage holds no PNG; any other failure of the opening is reported with "RstReadPNG"; warnings are
    // reported and the header returned.
    static RstReadPNGHeader* private_header(InputStorage* storage);
    // The reader of the header's file (interlaced or not); without a header the storage's own (-12
    // "RstReadPNG::create()" when it holds no PNG). Null or closed storage -2 "RstReadPNG::create()".
    static RstRead* create(InputStorage* storage, RstReadPNGHeader* header);

    // The transformed header with encode type 0.
    void header(RstHeader& out) override;
    int row_bytes() override { return info_->row_bytes(); }
    void reset() override { rows_ = 0; }

protected:
    RstReadPNG(InputStorage* storage, const RstReadPNGHeader::InfoPtr& info) : info_(info), storage_(storage) {}
    // Reports a warning libpng gave since the last call, with text.
    void report_warning(const char* text);

    std::int32_t rows_ = 0;
    RstReadPNGHeader::InfoPtr info_;
    InputStorage* storage_;
};

class RstReadPNGNonInterlaced : public RstReadPNG {
public:
    // Null or closed storage or no header: -2 "RstReadPNGNonInterlaced::create()".
    static RstRead* create(InputStorage* storage, RstReadPNGHeader* header);
    int read(unsigned char* row) override;
    // Reopens the file at its signature.
    void reset() override;

private:
    using RstReadPNG::RstReadPNG;
};

class RstReadPNGInterlaced : public RstReadPNG {
public:
    // Null or closed storage or no header: -2 "RstReadPNGNonInterlaced::create()".
    static RstRead* create(InputStorage* storage, RstReadPNGHeader* header);
    // Decodes the whole image; -1 "RstReadPNGInterlaced::initiate()" when it cannot be held.
    bool initiate() override;
    int read(unsigned char* row) override;

private:
    using RstReadPNG::RstReadPNG;
    RstArrayPtr<unsigned char> image_;
};
