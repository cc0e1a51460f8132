// Reading one page of a TIFF or TIFF-FX file as lines.
//
// RstReadTIFF::create builds a strip reader over the page's strips: each strip is read through a window of
// the file bounded to its byte count (the rest of the file when the count is 0), decoded by the codec of the
// page's Compression, and the strips follow one another as the page's lines; only the current strip's
// decoder is alive. Stages on top undo a horizontal predictor, swap 16-bit samples of big-endian files into
// machine order, decode run lines, widen 1-bit colour and drop extra samples. The mask page of a
// mixed-raster-content page is read by RstReadTIFFMRC, as ITU Lab lines of the composed page.
//
// Pages the reader cannot deliver faithfully are refused before any line is read: tiles and
// PlanarConfiguration 2 (-50), sample sizes other than 1, 2, 4, 8, 12 and 16 bits, sample counts above 16,
// rows of more than 2^24 bytes (-50), a width or length of 0 (-3).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/InputStorage.h"
#include "core/NestedStorage.h"
#include "core/RstRead.h"
#include "tiff/RstReadTIFFHeader.h"

class RstDecodeMH;
class RstReadLZW23;
class RstReadRaw;

class RstReadTIFF {
public:
    virtual ~RstReadTIFF() = default;

    // The first page's tag set with the chain of following pages, or null.
    static RstReadTIFFHeader* private_header(InputStorage* storage, int level);
    // Page 0: the first form; any other page: that page's tag set (1-based) with its SubIFDs, no chain.
    static RstReadTIFFHeader* private_header(InputStorage* storage, int page, int level);
    // The page reader, or null. Without a tag set the first page is read (level 3). The caller keeps the
    // tag set; the reader copies what it needs. keep_rle: CCITT pages deliver run lines.
    static RstRead* create(InputStorage* storage, const RstReadTIFFHeader* tags, bool keep_rle = false);
    // The one-directory reader with run lines decoded, for callers holding their own TIFF 6.0 tag set.
    static RstRead* create(InputStorage* storage, const RstTIFF6Header* tags);
    // Whether the format switches and the tag set's status allow reading the page; warnings are reported
    // with text, errors other than -12 (not a TIFF file) too, -206 (no such page) included. When reported
    // says that the reading of the tag set has reported its failure already, nothing more is reported; a
    // reading that the observer's exception ended has that exception raised again.
    static bool check_format(const RstReadTIFFHeader& tags, const char* text, bool reported = false);
};

class RstReadTIFFOneIFD : public RstReadTIFF {
public:
    // The strip reader with the predictor stage and 16-bit samples in machine order.
    static RstRead* create(InputStorage* storage, const RstTIFF6Header* tags);
};

class RstReadTIFFRaw {
public:
    static RstRead* create(InputStorage* storage, const RstTIFF6Header* tags);
};

// What a strip reader keeps of the page: its header, its strips and its coding option.
struct RstTIFFPage {
    RstHeader header;
    RstTileSpecArray strips;
    RstCountedPtr<RstCodingOption> option;
    std::vector<std::uint16_t> ycbcr_sub_sampling;
    bool bit_reverse = false;
};

// The strip reader's view of a page: the page's header, its strips (StripRowCounts or RowsPerStrip) and
// coding option; false after a report (-2 with text for a missing storage or tag set, the page's refusals).
bool rst_make_tiff_page(InputStorage* storage, const RstTIFF6Header* tags, RstTIFFPage& out, const char* text);

// Reads a page strip by strip; the current strip's reader is its only link.
class RstReadTiles : public RstRead {
public:
    void header(RstHeader& out) override { out = page_.header; }
    int read(unsigned char* line) override;
    void reset() override { next_strip_ = 0; }
    virtual RstRead* next_link() = 0;
    virtual RstRead* current_link() { return link_.get(); }

protected:
    RstReadTiles(InputStorage* storage, RstTIFFPage page) : storage_(storage), page_(std::move(page)) {}
    ~RstReadTiles() override;

    // Takes the next strip with rows: its header (the page's, with the strip's width and rows) and a window
    // of the file over it, held until the next strip is taken. Null after the last strip, and after a
    // report (-11 with text) for a strip outside the file.
    // With restart, the window of the strip before is moved onto the new strip, for a link made over it
    // that is reset to read the new strip.
    InputStorage* next_strip(RstHeader& strip_header, const char* text, bool restart = false);
    void drop_link();

    // The file as the strips are read from it: through the read-ahead buffer and the bit reversal when
    // they are made.
    InputStorage* file() const
    {
        return reversed_ ? reversed_.get() : buffered_ ? buffered_.get() : storage_;
    }

    std::uint32_t next_strip_ = 0;
    InputStorage* storage_;
    RstTIFFPage page_;
    RstEndPtr<RstRead> link_;
    std::unique_ptr<NestedInputStorage> window_;
    // The last link next_link made that a reset brings back to the start of its window (a decoder that
    // keeps nothing of one strip for the next); null when it made none.
    RstRead* restartable_ = nullptr;
    // The same link when it is an MH decoder, which restarts with the strip's own options.
    RstDecodeMH* restartable_mh_ = nullptr;
    // The same link when it is an LZW reader, which restarts over the window moved onto the next strip and
    // keeps its decoder's memory.
    RstReadLZW23* restartable_lzw_ = nullptr;
    // The same link when it reads uncompressed rows: it restarts over the window moved onto the next strip.
    RstReadRaw* restartable_raw_ = nullptr;
    std::unique_ptr<InputStorage> reversed_;
    // Over a file storage, so that a page of many small strips costs few calls on the file.
    std::unique_ptr<InputStorage> buffered_;
    // The file's size, asked once.
    long long file_size_ = -1;
};

class RstReadTilesAndAlignX : public RstReadTiles {
public:
    bool initiate() override;
    int read(unsigned char* line) override;
    int skip(unsigned n) override;
    void reset() override;
    RstRead* current_link() override;
    RstRead* next_aligned_link();

protected:
    using RstReadTiles::RstReadTiles;
    int rows_left_ = 0;
    bool started_ = false;

private:
    // The current link reset onto the next strip when that strip has the shape of the one before and the
    // link can be restarted; null otherwise (and after a report for a strip outside the file, failed set).
    RstRead* restart_link(bool& failed);
};

class RstReadRawTiles : public RstReadTilesAndAlignX {
public:
    static RstRead* create(InputStorage* storage, const RstHeader& header, const RstTileSpecArray& strips,
                           bool bit_reverse);
    RstRead* next_link() override;
    int row_bytes() override;

private:
    using RstReadTilesAndAlignX::RstReadTilesAndAlignX;
};

class RstReadAndDecodeCodeTiles : public RstReadTilesAndAlignX {
public:
    // The page header with the encode type of what the links deliver.
    void header(RstHeader& out) override;
    int row_bytes() override;
    RstRead* next_link() override;

protected:
    using RstReadTilesAndAlignX::RstReadTilesAndAlignX;
    int row_bytes_ = 0;
};

class RstReadAndDecodeTIFFCode : public RstReadTIFFOneIFD, public RstReadAndDecodeCodeTiles {
public:
    static RstRead* create(InputStorage* storage, const RstTIFF6Header* tags);
    RstRead* next_link() override;

private:
    RstReadAndDecodeTIFFCode(InputStorage* storage, RstTIFFPage page)
        : RstReadAndDecodeCodeTiles(storage, std::move(page))
    {
    }
};

// Horizontal differencing (Predictor 2) undone in the caller's line.
class RstUndiffHorizontal : public RstReadDecorator {
public:
    // 1 bit and 1 sample, or 8 bits and 1, 3 or 4 samples; -3 for any other form.
    static RstRead* create(RstRead* input);

protected:
    using RstReadDecorator::RstReadDecorator;
};

class RstUndiffHorizontal1x1 : public RstUndiffHorizontal {
public:
    static RstRead* create(RstRead* input);
    int read(unsigned char* line) override;

private:
    using RstUndiffHorizontal::RstUndiffHorizontal;
};

template <int N>
class RstUndiffHorizontal8xN : public RstUndiffHorizontal {
public:
    static RstRead* create(RstRead* input);
    int read(unsigned char* line) override;

private:
    using RstUndiffHorizontal::RstUndiffHorizontal;
};

// 16-bit samples of a big-endian file brought into machine order in the caller's line.
class RstSwapSamples16 : public RstReadDecorator {
public:
    static RstRead* create(RstRead* input);
    int read(unsigned char* line) override;

private:
    using RstReadDecorator::RstReadDecorator;
};
