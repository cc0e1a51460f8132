// Reading the structure and the tags of a TIFF or TIFF-FX file into tag sets.
//
// The file header, the chain of image file directories (one per page), their sub-directories, the 12-byte
// entries and their values, converted from the file's byte order and checked against the types each tag
// accepts. Tag readers turn the entries of one directory into an RstTIFF6Header / RstTIFFFXHeader and then
// check and repair the tag set so that the strip reader can rely on it; findings go to the status object
// and into the tag set's status (1 clean, above 1 read with a warning, 0 or below failed).
//
// Every offset and count comes from the file: values are checked against the storage's size in 64-bit
// arithmetic before anything is read or allocated; directory chains are followed with the offsets already
// visited remembered, so a chain that points back ends instead of looping.
//
// The level passed through every read decides how strict the checks are: -1 none, 0 defaults only, 1
// checks with errors, 2 checks with warnings, 3 and above as 2 with the nested JPEG stream compared too.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/DataStream.h"
#include "core/InputStorage.h"
#include "core/RstHeader.h"
#include "color/RstLabEncoding.h"
#include "core/RstPtr.h"
#include "tiff/RstTIFFHeader.h"

// The first 8 bytes of a file.
struct RstTIFFImageFileHeader {
    std::uint32_t byte_order = RstTIFFTypes::LITTLE_ENDIAN_WORD;
    std::uint16_t version = 42;
    std::uint32_t first_ifd_offset = 8;
};

// Reads the file header at the storage's position; false for a short read, a byte-order word that is
// neither "II" nor "MM", or a file of 64-bit offsets (out.version then holds 43).
bool rst_read_tiff_file_header(InputStorage* storage, RstTIFFImageFileHeader& out);

// The DataInput byte-order code of a TIFF byte-order word.
inline int rst_tiff_data_order(std::uint32_t word)
{
    return rst_tiff_is_little_endian(word) ? 1 : 0;
}

// One entry as read.
struct RstReadTIFFIFDEntry : public RstTIFFIFDEntry {
    enum State : std::uint32_t { USABLE = 0, READ_FAILED = 1, OUTSIDE_STORAGE = 4 };

    std::uint32_t state = USABLE;

    // Reads the 12 bytes at the input's position. False with state 1 (and -11 "RstReadTIFFIFDEntry::read()"
    // when report) on a short read, with state 4 and no report when out-of-line values do not lie wholly
    // within the storage.
    bool read(DataInput& in, bool report);

    // The single value: the low byte for BYTE, ASCII, UNDEFINED, the low 16 bits for SHORT, sign-extended
    // for SBYTE and SSHORT, the whole field otherwise, and always the whole field for count 2 or more or
    // values that are not in-line.
    std::uint32_t single_value() const;

    bool read_string(DataInput& in, std::string& out) const;
    bool read_bytes(DataInput& in, std::vector<std::uint8_t>& out) const;
    bool read_shorts(DataInput& in, std::vector<std::uint16_t>& out) const;
    bool read_longs(DataInput& in, std::vector<std::uint32_t>& out) const;
    // Two 32-bit values at the entry's offset; true when both came.
    bool read_rational(DataInput& in, RstRational& out) const;
    // count rationals from the entry's offset; values after a short read stay 0/1.
    bool read_values(DataInput& in, std::vector<RstRational>& out) const;
};

// The value family behind read_string, read_bytes, read_shorts and read_longs.
template <class Dest>
bool rst_read_tiff_ifd_entry_values(const RstReadTIFFIFDEntry& entry, DataInput& in, Dest& out);

class RstReadTIFFImageFileDirectory : public RstTIFFImageFileDirectory<RstReadTIFFIFDEntry> {
public:
    enum State { COMPLETE = 0, INPUT_FAILED = 1, NO_MEMORY = 2, BAD_COUNT = 3, ENTRIES_OUTSIDE = 4 };
    static constexpr unsigned max_entries = 1024;

    // Reads one directory at the input's position; the entry count, or 0 on failure (see state).
    int read(DataInput& in, bool report);

    int state = COMPLETE;
};

class RstTIFFIFDReader;

// Base of every object filled from one directory.
class RstReadTIFFTagsBase {
public:
    virtual ~RstReadTIFFTagsBase() = default;
    virtual RstTIFFIFDReader* reader() = 0;

    // Reads the directory at offset into this object through reader(); the storage position after reading
    // minus offset, or 0 when the reader failed (callers treat 0 as failure).
    int read_ifd_at(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset, int level);

    RstReadTIFFImageFileDirectory directory;
};

// Directories are followed to this depth of sub-directories and this many pages; beyond either (and at
// an offset already read) the chain ends with -13. No document a scanner makes comes near 10,000 pages;
// the cap keeps a file of tiny chained directories from costing seconds and hundreds of megabytes of tag
// sets before it is refused.
constexpr int rst_tiff_max_sub_ifd_depth = 8;
constexpr int rst_tiff_max_pages = 10000;

class RstReadTIFFHeaderBase : public RstReadTIFFTagsBase {
public:
    RstReadTIFFHeaderBase() = default;
    RstReadTIFFHeaderBase(const RstReadTIFFHeaderBase&) = delete;
    RstReadTIFFHeaderBase& operator=(const RstReadTIFFHeaderBase&) = delete;
    // Deletes the sub-directory headers, then the chain of following pages one by one.
    ~RstReadTIFFHeaderBase() override;

    virtual RstReadTIFFHeaderBase* new_header() = 0;
    virtual RstTIFF6Header* header() = 0;

    // One directory and, with sub_ifds, its sub-directories.
    int read(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset, bool sub_ifds, int level);
    // The file header and the directory of one page (1-based, 0 the first). Left in the tag set's status
    // without a report: -12 (no TIFF, or the file ends inside its first directory or the values laid out
    // after it), -50 (64-bit offsets), -206 (no such page), -13 (the chain points back before the page is
    // reached, or the page lies past rst_tiff_max_pages in a chain that goes on that far).
    int read_page(InputStorage* storage, int page, bool sub_ifds, int level);
    // The first page with its sub-directories and every following page into a chain of new headers. A chain
    // that points back or runs past rst_tiff_max_pages ends at its last good page with -13 in the status.
    int read_all_ifds(InputStorage* storage, int level);

    std::vector<RstReadTIFFHeaderBase*> sub_headers;
    RstReadTIFFHeaderBase* next = nullptr;

protected:
    // Directory offsets read so far in this file (shared by the headers a read makes) and the
    // sub-directory depth of this header.
    std::set<std::uint32_t> own_visited_;
    std::set<std::uint32_t>* visited_ = &own_visited_;
    int depth_ = 0;

private:
    int read_checked(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset, bool sub_ifds,
                     int level);
    // False (and -13 in the tag set's status) when offset was read before or the depth is exceeded.
    bool admit(std::uint32_t offset);
};

// The reading skeleton of one directory: reads it, offers each usable entry to read_tag, then validates.
class RstTIFFIFDReader {
public:
    // What a nested JPEG stream says about the page.
    class NestedInfo : public RstHeader {
    public:
        NestedInfo() = default;
        NestedInfo(const RstHeader& h, unsigned x, unsigned y) : RstHeader(h), x_dpi(x), y_dpi(y) {}
        virtual ~NestedInfo() = default;
        std::uint32_t x_dpi = 0;
        std::uint32_t y_dpi = 0;
    };

    explicit RstTIFFIFDReader(RstReadTIFFImageFileDirectory* directory) : directory_(directory) {}
    virtual ~RstTIFFIFDReader() = default;

    virtual bool read(DataInput& in, int level);
    virtual bool validate(int level, DataInput& in);
    virtual bool read_tag(const RstReadTIFFIFDEntry& entry, DataInput& in) = 0;
    virtual bool create_nested_info(int level, DataInput& in);
    virtual bool verbose() const { return false; }

    // True when the entry's type is accepted; warning 13 when only tolerated (true), -13 otherwise (false),
    // both "RstTIFFIFDReader::check_tag_type()".
    static bool check_tag_type(std::uint32_t accepted, std::uint32_t tolerated, const RstReadTIFFIFDEntry& entry);
    static std::uint32_t type_bit(std::uint32_t type);
    static bool check_byte(const RstReadTIFFIFDEntry& e);
    static bool check_ascii(const RstReadTIFFIFDEntry& e);
    static bool check_short(const RstReadTIFFIFDEntry& e);
    static bool check_long(const RstReadTIFFIFDEntry& e);
    static bool check_rational(const RstReadTIFFIFDEntry& e);
    static bool check_undefined(const RstReadTIFFIFDEntry& e);
    static bool check_srational(const RstReadTIFFIFDEntry& e);
    static bool check_short_or_long(const RstReadTIFFIFDEntry& e);
    static bool check_byte_or_short(const RstReadTIFFIFDEntry& e);
    static bool check_integer(const RstReadTIFFIFDEntry& e);
    static bool check_ifd(const RstReadTIFFIFDEntry& e);
    static bool check_rational_or_long(const RstReadTIFFIFDEntry& e);

    const NestedInfo* nested_info() const { return nested_info_.get(); }

protected:
    RstReadTIFFImageFileDirectory* directory_;
    RstCountedPtr<NestedInfo> nested_info_;
};

// Reads the TIFF 6.0 tags into a tag set and checks and repairs it.
class RstTIFF6IFDReader : public RstTIFFIFDReader {
public:
    RstTIFF6IFDReader(RstTIFF6Header* tags, RstReadTIFFImageFileDirectory* directory)
        : RstTIFFIFDReader(directory), tags_(tags)
    {
    }

    bool read_tag(const RstReadTIFFIFDEntry& entry, DataInput& in) override;
    // The directory's state into the tag set's status, the RowsPerStrip and BitsPerSample defaults, then by
    // level the nested stream and check_and_modify.
    bool validate(int level, DataInput& in) override { return validate_consistency(level, in); }
    virtual bool validate_consistency(int level, DataInput& in);
    // Parses the JPEG stream at JPEGInterchangeFormat of a Compression 6 page, bounded by
    // JPEGInterchangeFormatLength (the rest of the storage when 0), into the nested info (its header and
    // resolution). A stream that does not parse, or no memory, reports (13 at levels above 1, else -13; -1)
    // and answers false; true when there is no stream to parse.
    bool create_nested_info(int level, DataInput& in) override;
    // Cross-checks and repairs; true when the tag set's status is above 0 at the end.
    bool check_and_modify(int level, DataInput& in);
    // The JPEGTables stream; false while no JPEG table parser is available or the stream lacks tables.
    bool read_jpeg_tables(DataInput& in, std::uint32_t offset, std::uint32_t length);

protected:
    // Sets the status to code and reports text.
    void finding(int code, const char* text);
    RstTIFF6Header* tags_;
};

class RstTIFFGlobalParameteresReader;

// Reads the TIFF-FX tags besides those of TIFF 6.0.
class RstTIFFFXIFDReader : public RstTIFF6IFDReader {
public:
    RstTIFFFXIFDReader(RstTIFFFXHeader* tags, RstReadTIFFImageFileDirectory* directory)
        : RstTIFF6IFDReader(tags, directory), fx_(tags)
    {
    }
    ~RstTIFFFXIFDReader() override;

    bool read(DataInput& in, int level) override;
    bool read_tag(const RstReadTIFFIFDEntry& entry, DataInput& in) override;
    RstTIFFGlobalParameteresReader* globalparam_reader();
    bool read_global_parameters(DataInput& in, std::uint32_t offset);

private:
    RstTIFFFXHeader* fx_;
    RstTIFFGlobalParameteresReader* global_reader_ = nullptr;
};

class RstTIFFGlobalParameteresReader : public RstTIFFIFDReader {
public:
    RstTIFFGlobalParameteresReader(RstTIFFGlobalParameters* parameters, RstReadTIFFImageFileDirectory* directory)
        : RstTIFFIFDReader(directory), parameters_(parameters)
    {
    }
    bool read_tag(const RstReadTIFFIFDEntry& entry, DataInput& in) override;

private:
    RstTIFFGlobalParameters* parameters_;
};

// The global-parameters directory as read; read at construction from the storage's position.
class RstReadTIFFGlobalParameters : public RstReadTIFFTagsBase, public RstTIFFGlobalParameters {
public:
    RstReadTIFFGlobalParameters(InputStorage* storage, std::uint32_t byte_order);
    ~RstReadTIFFGlobalParameters() override;
    RstTIFFIFDReader* reader() override;

    int status = 1;

private:
    RstTIFFGlobalParameteresReader* reader_ = nullptr;
};

// The tag set of one directory as read from a file.
class RstReadTIFFFXHeader : public RstTIFFFXHeader, public RstReadTIFFHeaderBase {
public:
    RstReadTIFFFXHeader() : RstTIFFFXHeader(LITTLE_ENDIAN_WORD) {}
    ~RstReadTIFFFXHeader() override;

    RstTIFFIFDReader* reader() override;
    RstReadTIFFHeaderBase* new_header() override;
    RstTIFF6Header* header() override { return this; }
    // StripRowCounts when there are any, else the TIFF 6.0 rule.
    bool strip_rows(std::vector<std::uint32_t>& rows) override;
    // Decode pairs from the entry's offset; pairs after a short read keep 0/1.
    static bool read_decode_values(DataInput& in, const RstReadTIFFIFDEntry& entry,
                                   std::vector<RstTIFFDecodeRange>& decode);

private:
    RstCountedPtr<RstTIFFFXIFDReader> reader_;
};

// A page's tag set with the constructors that read it. A failed read leaves status 0 or below (-12 not a
// TIFF file, -206 no such page); errors the observer raises are caught here and end in the status.
class RstReadTIFFHeader : public RstReadTIFFFXHeader {
public:
    RstReadTIFFHeader() = default;
    // The first page with its sub-directories and then every following page of the chain.
    RstReadTIFFHeader(InputStorage* storage, int level);
    // One page (1-based; 0 the first), with its sub-directories when asked.
    RstReadTIFFHeader(InputStorage* storage, int page, bool sub_ifds, int level);
    // The one directory at offset.
    RstReadTIFFHeader(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset, bool sub_ifds,
                      int level);

    RstReadTIFFHeaderBase* new_header() override;
    // The Lab ranges of the Decode pairs (L, then a, then b; a channel without a pair keeps the default
    // range), bits 8, no white point. A pair that is not finite, not increasing, on other than 8- or
    // 16-bit samples or out of 32-bit range gives warning 13 "RstReadTIFFHeader::lab_encoding()" and the
    // default ranges.
    RstLabEncoding lab_encoding() const;
    // The following page's tag set in the chain, or null.
    RstReadTIFFHeader* next_page() const { return static_cast<RstReadTIFFHeader*>(next); }

    // True when a report ended the reading by the observer's exception, which the constructor caught to
    // keep the tag set whole. The failure has been reported: whoever hands it on raises the exception
    // again (RstStatus with the status) instead of reporting a second time.
    bool ended_by_report = false;
};
