// The tag set of a page being written, its directory and the write option callers hand to the writers.
//
// RstWriteTIFFHeader checks that a page's RstHeader fits the tag set, completes the strip attributes,
// builds the strip list the writer stages walk, turns the tags into a sorted directory, lays out the file
// offsets of everything after the directory, writes it, and remembers where the values known only later
// lie (strip offsets and byte counts, and for a page of unknown length ImageLength and RowsPerStrip) so
// that they can be patched in place. Order of calls for one page: construction from the option and the
// header, tile_specs(), write_ifd() once, then strip_start() before and strip_end() after each strip.
//
// Positions are file offsets in the output storage (32-bit, as the storages are); 0 means "not written".
#pragma once

#include <cstdint>
#include <vector>

#include "core/DataStream.h"
#include "core/OutputStorage.h"
#include "tiff/RstTIFFHeader.h"

// One entry being written. values, when set, points at the tag set's list, text or rational and is read
// only when the directory is written; without it the entry's value is the in-line value.
struct RstWriteTIFFIFDEntry : public RstTIFFIFDEntry {
    RstWriteTIFFIFDEntry() = default;
    RstWriteTIFFIFDEntry(std::uint32_t tag_, std::uint32_t type_, std::uint32_t count_, std::uint32_t value_,
                         const void* values_ = nullptr)
        : values(values_)
    {
        tag = tag_;
        type = type_;
        count = count_;
        value = value_;
    }

    // Writes the 12 bytes of the entry; out-of-line values get the offset v rounded up to even, and v
    // advances past them. False on a short write or a type without an in-line form.
    bool write(DataOutput& out, std::uint32_t& v);
    // Writes the out-of-line values at the offset write() assigned, extending the file with zero bytes to
    // reach it (-11 "RstWriteTIFFIFDEntry::write_values() - can't seek."); -50 for an unknown type.
    bool write_values(DataOutput& out);

    const void* values = nullptr;

private:
    // Value i as a 16- or 32-bit unit of the type's in-memory layout.
    std::uint32_t unit(std::size_t i, unsigned unit_bytes) const;
};

// Where the values that are patched later were written.
struct RstWriteTIFFPositions {
    std::uint32_t next_ifd_field = 0;
    std::uint32_t image_length = 0;
    std::uint32_t rows_per_strip = 0;
    std::uint32_t strip_offsets = 0;
    std::uint32_t strip_byte_counts = 0;
    std::uint32_t tile_offsets = 0;
    std::uint32_t tile_byte_counts = 0;
    std::uint32_t sub_ifds = 0;
    std::uint32_t jpeg_interchange_format_length = 0;
    // The 12-byte entries themselves, for a page cut short after its directory was written.
    std::uint32_t strip_offsets_entry = 0;
    std::uint32_t strip_byte_counts_entry = 0;
};

class RstWriteTIFFImageFileDirectory : public RstTIFFImageFileDirectory<RstWriteTIFFIFDEntry> {
public:
    explicit RstWriteTIFFImageFileDirectory(std::size_t n = 0) { reset_entries(n); }

    // n empty entries; 0 empties the list.
    void reset_entries(std::size_t n) { entries.assign(n, RstWriteTIFFIFDEntry()); }
    // Inserts before the first entry with a greater tag. False when the list cannot grow.
    bool add(const RstWriteTIFFIFDEntry& entry);
    std::size_t entry_count() const { return entries.size(); }
    // Sum of the out-of-line value bytes, each rounded up to even.
    std::uint64_t out_of_line_bytes() const;
    // 12 x n + 6 + out_of_line_bytes().
    std::uint64_t size() const { return 12 * std::uint64_t(entries.size()) + 6 + out_of_line_bytes(); }
    // Writes the directory at the output's position; the number of entries written.
    int write(DataOutput& out);
    int write_and_report(DataOutput& out, RstWriteTIFFPositions& positions);

    const RstWriteTIFFPositions& positions() const { return positions_; }

private:
    RstWriteTIFFPositions positions_;
};

class RstWriteTIFFGlobalParameters : public RstTIFFGlobalParameters {
public:
    RstWriteTIFFGlobalParameters() { last_written_.mode_number = -12345; }
    explicit RstWriteTIFFGlobalParameters(const RstTIFFGlobalParameters& params)
        : RstTIFFGlobalParameters(params)
    {
        last_written_.mode_number = -12345;
    }

    bool create_ifd();
    bool changed() const { return last_written_.differs(*this); }
    std::uint64_t ifd_size();
    // Writes the directory at the output's position; the bytes written.
    std::uint32_t write_ifd(OutputStorage* output, std::uint32_t byte_order);

private:
    RstTIFFGlobalParameters last_written_;
    RstWriteTIFFImageFileDirectory directory_;
};

class RstWriteTIFFHeader : public RstTIFFFXHeader {
public:
    RstWriteTIFFHeader();
    // The option's tag set, the byte order, then the page's header (checked) and fresh positions.
    RstWriteTIFFHeader(const RstWriteTIFFHeader& option, const RstHeader& header, std::uint32_t byte_order);
    RstWriteTIFFHeader(const RstWriteTIFFHeader& other);
    // The TIFF-FX assignment, the positions, the strip index, the sub-IFD headers and a copy of the strip
    // list; the directory and the last written tags stay this tag set's own.
    RstWriteTIFFHeader& operator=(const RstWriteTIFFHeader& other);

    RstTIFFGlobalParameters* new_global_parameters() override { return new (std::nothrow) RstWriteTIFFGlobalParameters(); }
    // Copies the five values into the held global parameters or holds a new record made from them.
    void set_global_parameters(const RstTIFFGlobalParameters& params);

    bool accepts(const RstHeader& header) { return accepts(header, false); }
    // True when a page of this header can be written with this tag set; with adapt, Compression 3 takes
    // 1-D or 2-D coding from an MH or MR header.
    virtual bool accepts(const RstHeader& header, bool adapt);
    virtual bool create_ifd();
    // Makes StripRowCounts and RowsPerStrip agree with ImageLength (warning 202 for each repair); true
    // when nothing had to change.
    virtual bool validate_strip_attrs();
    // Checks the page attributes and fills StripByteCounts (computed for uncompressed pages of known
    // length), StripOffsets (zeros) and SubIFDs. False for an unusable tag set.
    bool validate_attributes();
    // The writer's strip list: one record per strip with byte count (0 when unknown), width and rows.
    RstCountedPtr<RstTileSpecArray> tile_specs();

    using RstTIFF6Header::rst_header;
    // Fills the tags from a page's header: size, samples, bits, colormap and PhotometricInterpretation.
    // With check, a header that accepts(header, true) refuses is reported -3 and nothing changes.
    bool rst_header(const RstHeader& header, bool check);
    // Compression from an encode type (4 gives 7; 1 and 2 give 3 with T4Options bit 0 cleared or set);
    // -2 "RstWriteRasterOptionTIFF" for one without a Compression.
    bool set_encode_type(int encode_type);

    bool changed() const { return last_written_.differs(*this); }
    std::uint64_t ifd_size();
    // Assigns the offsets of the global parameters and the strips for a directory starting at p.
    void layout(std::uint32_t p);
    // Writes the directory (and the global parameters) at the output's position; the bytes written.
    std::uint32_t write_ifd(OutputStorage* output);
    // Patch the current strip's offset before its first byte and its byte count after its last. False
    // when the patch cannot be written (nothing reported).
    bool strip_start(OutputStorage* output);
    bool strip_end(OutputStorage* output);

    // Makes the written directory describe the lines a page received: ImageLength and RowsPerStrip of a
    // page of unknown length, or, for a page that received fewer lines than its length, ImageLength, the
    // strip counts and the last strip's byte count. 1 when the directory holds what was written (or
    // nothing had to change), -3 when it cannot describe it (no lines; StripRowCounts, JPEG or MRC pages),
    // -11 when a patch cannot be written. Nothing is reported.
    int complete_length(OutputStorage* output, std::uint32_t lines);

    std::uint32_t next_ifd_value() const { return directory_.next_ifd; }
    std::uint32_t next_ifd_field_position() const { return directory_.positions().next_ifd_field; }
    std::uint32_t image_length_position() const { return directory_.positions().image_length; }
    std::uint32_t rows_per_strip_position() const { return directory_.positions().rows_per_strip; }
    const RstWriteTIFFPositions& written_positions() const { return directory_.positions(); }
    std::uint32_t strip_index() const { return strip_index_; }
    const RstWriteTIFFImageFileDirectory& directory() const { return directory_; }

private:
    // The held global parameters as a writable record (converted once when they came from elsewhere).
    RstWriteTIFFGlobalParameters* write_global_parameters();
    // Writes a 32-bit value at pos and comes back; false when it cannot.
    bool patch32(OutputStorage* output, std::uint32_t pos, std::uint32_t value);

    RstWriteTIFFImageFileDirectory directory_;
    std::uint32_t strip_offsets_position_ = 0;
    std::uint32_t strip_byte_counts_position_ = 0;
    std::uint32_t sub_ifds_position_ = 0;
    std::uint32_t jpeg_length_position_ = 0;
    std::uint32_t strip_index_ = 0;
    RstCountedPtr<RstTileSpecArray> write_tile_specs_;
    RstTIFFFXHeader last_written_;
    std::vector<RstCountedPtr<RstWriteTIFFHeader>> sub_ifd_headers_;
};

// What a caller asks of a page: a complete write tag set plus a clone of its coding option.
class RstWriteTIFFOption : public RstWriteTIFFHeader {
public:
    // x_dpi and y_dpi must not be 0, a coding option must code encode_type, and encode_type must be 0, 1, 2,
    // 3, 4, 6, 7 or 10; otherwise -2 "RstWriteTIFFOption::RstWriteTIFFOption()" and the defaults stay.
    RstWriteTIFFOption(unsigned x_dpi, unsigned y_dpi, int encode_type, unsigned rows_per_strip,
                       const RstCodingOption* coding_option);
    RstWriteTIFFOption(const RstWriteTIFFOption&) = default;
    RstWriteTIFFOption& operator=(const RstWriteTIFFOption&) = default;
    ~RstWriteTIFFOption() override = default;

    // Holds a clone of the option (or none). For Compression 6 YCbCrSubSampling becomes (1, 1).
    void set_coding_option(const RstCodingOption* option);
    const RstCountedPtr<RstCodingOption>& write_coding_option() const { return write_coding_option_; }

private:
    RstCountedPtr<RstCodingOption> write_coding_option_;
};
