// How a TIFF file is put together: the 8-byte file header, the chain of page directories through their
// next-IFD fields, and the state every TIFF writer stage shares.
//
// A writer stage holds an RstWriteTIFFBase: the page's write tag set, the output (not owned) and a
// multi-page manager that links each page's directory to the one before. Every writer makes a one-page
// manager of its own unless it is handed one (use_manager), so a file holds one page unless the caller
// shares a manager among the writers of several pages, each ended before the next starts.
//
// Order for one page: the tag set from rst_write_tiff_header_from_option, an RstWriteTIFFBase over it,
// RstWriteTIFF::initialize when the stage is initiated (file header for the first page, the directory),
// for each strip finish_strip then begin_strip, finish_strip once more after the last, then destruction,
// which ends the page on the manager.
#pragma once

#include <cstdint>
#include <string>

#include "core/OutputStorage.h"
#include "core/RstRead.h"
#include "tiff/RstWriteTIFFHeader.h"

struct RstWriteTIFFImageFileHeader {
    RstWriteTIFFImageFileHeader(std::uint32_t order = RstTIFFTypes::LITTLE_ENDIAN_WORD, std::uint32_t first = 8)
        : byte_order(order), first_ifd_offset(first)
    {
    }
    // Writes the 8 bytes in the header's byte order; the bytes written, 0 after -11
    // "RstWriteTIFFImageFileHeader::write()".
    int write(OutputStorage* output) const;

    std::uint32_t byte_order;
    std::uint16_t version = 42;
    std::uint32_t first_ifd_offset;
};

class RstWriteMultiPageManager {
public:
    explicit RstWriteMultiPageManager(OutputStorage* output) : output_(output) {}
    RstWriteMultiPageManager(const RstWriteMultiPageManager&) = delete;
    RstWriteMultiPageManager& operator=(const RstWriteMultiPageManager&) = delete;
    virtual ~RstWriteMultiPageManager() = default;
    // Finishes and deletes the manager.
    virtual void close() { delete this; }

protected:
    OutputStorage* output_;
};

class RstWriteTIFFMultiPageManager : public RstWriteMultiPageManager {
public:
    RstWriteTIFFMultiPageManager(OutputStorage* output, int announced_pages, std::uint32_t byte_order)
        : RstWriteMultiPageManager(output), announced_pages_(announced_pages), byte_order_(byte_order)
    {
    }
    ~RstWriteTIFFMultiPageManager() override { finish(); }
    void close() override
    {
        finish();
        delete this;
    }

    // Brings the output to an even position and links the directory about to be written there into the
    // previous directory's next-IFD field. False after -11 when it cannot.
    bool page_start();
    // Where the new directory's next-IFD field lies and what it holds.
    void set_next_ifd_field(std::uint32_t value, std::uint32_t position)
    {
        last_field_value_ = value;
        last_field_position_ = position;
    }
    void page_end() { ++pages_written_; }
    // Takes the directory of the page being written out of the chain again (a page that received no
    // line): the field that links it is set back to 0 and the next page links there. False when that
    // field cannot be written.
    bool unlink_page();
    // Writes 0 back into the last linked next-IFD field when a page linked there was not completed; never
    // reports (a field it cannot reach leaves -11 as the last status code).
    void finish();

    int pages_written() const { return pages_written_; }
    int announced_pages() const { return announced_pages_; }
    std::uint32_t byte_order() const { return byte_order_; }

private:
    // Writes 0 into the 4-byte field at position and comes back; false when it cannot.
    bool clear_field(std::uint32_t position);

    int pages_written_ = 0;
    int announced_pages_;
    std::uint32_t last_field_position_ = 0;
    // The field that links the current page's directory: the file header's first-IFD offset (byte 4) or
    // the previous directory's next-IFD field.
    std::uint32_t linked_from_ = 4;
    std::uint32_t byte_order_;
    std::uint32_t last_field_value_ = 0;
};

class RstWriteTIFFOption;

class RstWriteTIFFBase : public RstTIFFTypes, public RstTIFFFXTypes, public RstTIFF6Types {
public:
    // The writer's tag set from the option's (a default 200 x 200 dpi uncompressed option without one) and
    // the page's header, in the option's byte order.
    RstWriteTIFFBase(const RstHeader& header, OutputStorage* output, const RstWriteTIFFOption* option);
    RstWriteTIFFBase(const RstWriteTIFFBase&) = delete;
    RstWriteTIFFBase& operator=(const RstWriteTIFFBase&) = delete;
    // Ends the page on the manager; closes a manager of its own.
    virtual ~RstWriteTIFFBase();

    // Writes this page through a manager shared with other pages (not owned); before initialize only.
    void use_manager(RstWriteTIFFMultiPageManager* manager) { manager_ = manager; }

    // Patches the offset of the strip about to open; false when the patch cannot be written.
    bool begin_strip() { return tiff_header_.strip_start(tiff_output_); }
    // On the first call only notes that a strip is open; later, patches the byte count of the strip just
    // closed. False when the patch cannot be written.
    bool finish_strip();

    RstWriteTIFFHeader& tiff_header() { return tiff_header_; }
    RstWriteTIFFMultiPageManager* manager() const { return manager_; }
    bool strip_opened() const { return first_strip_ == 0; }

protected:
    friend struct RstWriteTIFF;

    RstWriteTIFFHeader tiff_header_;
    RstWriteTIFFMultiPageManager* manager_ = nullptr;
    OutputStorage* tiff_output_;
    std::uint8_t first_strip_ = 1;
    std::uint8_t own_manager_ = 0;
    RstCountedPtr<RstCodingOption> coding_option_;
};

struct RstWriteTIFF {
    // Makes a one-page manager when none is given (-1 "RstWriteTIFF::initialize()"), adjusts
    // NewSubfileType to the announced page count and writes the page's start; true when bytes were
    // written.
    static bool initialize(RstWriteTIFFBase& base);
    // The file header when the manager has written no page yet, the link from the previous directory,
    // and the page's directory; the bytes written, 0 on failure.
    static int write_header(RstWriteTIFFBase& base);
    // The checks every writer makes of its tag set; false with code -2 or -50 and message set to
    // "RstWriteTIFF::valid_option() - " and the finding.
    static bool valid_option(RstWriteTIFFHeader& tags, int& code, std::string* message);
};

// Builds the writer's option in place: 200 x 200 dpi uncompressed, then the caller's option, then the
// page's header. Returns place, or null after the finding was reported (-3 for a header the tag set
// cannot take, -2 or -50 from valid_option).
RstWriteTIFFOption* rst_write_tiff_header_from_option(RstWriteTIFFOption* place, const RstWriteTIFFOption* option,
                                                      const RstHeader& header);

// True when the reader is present and the output is present and open.
bool rst_write_tiff_inputs_valid(RstRead* reader, OutputStorage* output);
