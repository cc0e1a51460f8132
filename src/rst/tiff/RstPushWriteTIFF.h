// The TIFF writer stages: lines or code in, the strips of one TIFF page out.
//
// RstPushWriteTIFF takes uncoded raster lines one by one and opens one codec push writer per strip, chosen
// by the page's Compression (1 raw, 2 and 3 MH, 3 with T4Options bit 0 MR, 4 MMR, 32773 PackBits). A
// header of height 0 starts a page of unknown length: it becomes one strip, and end() writes the number
// of lines received into ImageLength and RowsPerStrip. A page of known length that receives fewer lines
// than its height is cut to the lines received when end() can describe that (one strip, or whole strips
// of RowsPerStrip rows); otherwise end() reports -3. end() finishes the page and frees the writer; the
// output storage stays the caller's.
//
// RstWriteTIFFCode copies what a reader delivers (code blocks, raster or run lines) into the strips of a
// page without decoding: a coded reader's strips take the byte counts the option gives (a single strip
// of unknown byte count takes the whole stream), a line reader's strips their rows. Each write step copies
// one block or line and gives its bytes, so a caller can count the progress of the copy; 0 when the
// page is done. An option with Compression 6 and a JPEGInterchangeFormatLength writes the JPEG stream
// as the page's one strip at JPEGInterchangeFormat.
#pragma once

#include <cstdint>

#include "core/RstNestedProcess.h"
#include "core/RstPushWrite.h"
#include "core/RstRead.h"
#include "tiff/RstWriteTIFF.h"

// The strip cursor both writers share.
class RstWriteTilesBase {
public:
    RstWriteTilesBase(OutputStorage* output, const RstCountedPtr<RstTileSpecArray>& specs)
        : tiles_output_(output), specs_(specs)
    {
    }
    virtual ~RstWriteTilesBase() = default;
    virtual bool open_next_tile() = 0;
    virtual void close_tile() = 0;

    // The next strip's record, or null when every strip has been handed out.
    const RstTileSpec* next_tile_spec()
    {
        if (!has_next_tile())
            return nullptr;
        return &(*specs_)[next_index_++];
    }
    bool has_next_tile() const { return specs_ && next_index_ < specs_->size(); }
    std::uint32_t next_tile_index() const { return next_index_; }

protected:
    OutputStorage* tiles_output_;
    std::uint32_t next_index_ = 0;
    RstCountedPtr<RstTileSpecArray> specs_;
};

class RstPushWriteTiles : public RstPushWrite, public RstWriteTilesBase {
public:
    RstPushWriteTiles(OutputStorage* output, const RstHeader& header, const RstCountedPtr<RstTileSpecArray>& specs)
        : RstPushWrite(header, output, 0, 0), RstWriteTilesBase(output, specs)
    {
    }
    ~RstPushWriteTiles() override;

    // Hands the line to the current strip's writer, opening the next strip when that one is full; the
    // bytes consumed, 0 when no strip takes the line.
    int write(const unsigned char* line) override;
    virtual RstPushWrite* create_tile_writer(OutputStorage* output, const RstHeader& strip_header) = 0;
    bool open_next_tile() override;
    void close_tile() override;

    int line_count() const { return line_count_; }

protected:
    int line_count_ = 0;
    RstPushWrite* tile_writer_ = nullptr;
};

class RstPushWriteTIFF : public RstPushWriteTiles, public RstWriteTIFFBase {
public:
    // A writer of one page, initiated (file header and directory written), or null after a report with
    // "RstPushWriteTIFF::create()": -2 no or closed output, -50 an MRC mask layer or a JBIG page of unknown
    // length, -3 a coded header or one the option cannot take. A manager (not owned) chains this page
    // after the pages it linked before; without one the file holds this page alone.
    static RstPushWrite* create(OutputStorage* output, const RstHeader& header, const RstWriteTIFFOption* option,
                                RstWriteTIFFMultiPageManager* manager = nullptr);
    // The check of create's arguments: 1, or the code create reports.
    static int valid_arguments(OutputStorage* output, const RstHeader& header, const RstWriteTIFFOption* option);

    // The page's tag set built in place: a page of unknown length becomes one strip, then
    // default_tiff_header.
    static RstWriteTIFFOption* page_tiff_header(RstWriteTIFFOption* place, const RstWriteTIFFOption* option,
                                                const RstHeader& header);
    // The default 200 x 200 dpi uncompressed option, the caller's over it without the byte counts of an
    // earlier page, then the page's header; null after a report.
    static RstWriteTIFFOption* default_tiff_header(RstWriteTIFFOption* place, const RstWriteTIFFOption* option,
                                                   const RstHeader& header);

    // Closes and patches the last strip and completes the directory for the lines received, before end()
    // hands on the buffered bytes and deletes the writer. -11 "RstPushWriteTIFF::end() - can't patch the
    // directory." when a patch could not be written, -3 "RstPushWriteTIFF::end() - fewer lines than the
    // page's length." when the page cannot be cut to them.
    bool end_code() override;
    bool initiate() override;
    RstPushWrite* create_tile_writer(OutputStorage* output, const RstHeader& strip_header) override;
    bool open_next_tile() override;
    void tiff_rst_header(RstHeader& out) { tiff_header_.rst_header(out); }

private:
    RstPushWriteTIFF(OutputStorage* output, const RstHeader& header, const RstWriteTIFFOption& tags,
                     const RstCountedPtr<RstTileSpecArray>& specs)
        : RstPushWriteTiles(output, header, specs), RstWriteTIFFBase(header, output, &tags)
    {
    }
    ~RstPushWriteTIFF() override;

    // The code end() reports (1 when none).
    int complete_page(const char*& text);
};

class RstWriteTiles : public RstWrite, public RstWriteTilesBase {
public:
    RstWriteTiles(RstNestedProcess* input, OutputStorage* output, const RstCountedPtr<RstTileSpecArray>& specs,
                  bool raw_input)
        : RstWrite(input), RstWriteTilesBase(output, specs), raw_input_(raw_input)
    {
    }

    using RstRoot::end;
    void end(RstRoot* by) override;
    // Copies the next piece of the current strip; opens the next strip when one is done. 0 when the
    // last strip is done or a strip cannot be opened.
    int write() override;
    virtual RstWrite* create_tile_writer(RstRead* strip_input, OutputStorage* output) = 0;
    bool open_next_tile() override;
    void close_tile() override;

    RstNestedProcess* nested() const { return static_cast<RstNestedProcess*>(upstream()); }

protected:
    bool raw_input_;
    RstWrite* tile_writer_ = nullptr;
};

class RstWriteTIFFBridge : public RstWriteTiles, public RstWriteTIFFBase {
public:
    RstWriteTIFFBridge(RstNestedProcess* input, OutputStorage* output, const RstHeader& header,
                       const RstWriteTIFFOption& tags, const RstCountedPtr<RstTileSpecArray>& specs, bool raw_input)
        : RstWriteTiles(input, output, specs, raw_input), RstWriteTIFFBase(header, output, &tags)
    {
    }
    bool initiate() override { return RstWriteTIFF::initialize(*this); }
    bool open_next_tile() override;
};

class RstWriteTIFFCode : public RstWriteTIFFBridge {
public:
    // A pull writer of one page over the reader, initiated, or null: -2 "RstWriteTIFFCode::create()" for a
    // missing reader, option or output or a closed output.
    static RstWriteTIFFCode* create(RstRead* reader, OutputStorage* output, const RstWriteTIFFOption* option);
    // The writer's tag set: the option and the reader's header, Compression from the reader's coding
    // (the option's 2 kept for MH and 6 for JPEG). Null after a report.
    static RstWriteTIFFOption* create_tiff_header(RstWriteTIFFOption* place, const RstWriteTIFFOption* option,
                                                  const RstHeader& header);

    RstWrite* create_tile_writer(RstRead* strip_input, OutputStorage* output) override;

private:
    using RstWriteTIFFBridge::RstWriteTIFFBridge;
};
