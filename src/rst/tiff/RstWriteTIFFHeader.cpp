/*
 * Turns a page's tag values into a TIFF directory and keeps file and tags in step while strips are
 * written. create_ifd validates the values and builds sorted entries, many of which point into the
 * tag set's own lists; layout then predicts strip offsets through those lists, and write_ifd
 * writes the result and notes where the patchable fields lie. An offset or byte count of 0 means
 * unknown, and strip_start and strip_end fill it in, called in turn for each strip after
 * write_ifd. complete_length corrects the directory when the page ends with a number of lines that
 * was not announced.
 */
#include "tiff/RstWriteTIFFHeader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/RstColorType.h"
#include "core/RstRowCode.h"
#include "core/RstStatus.h"

namespace {

// TIFF values and directories start on even offsets. Adding 1 and clearing the lowest bit turns 13
// into 14 and leaves 14 as it is.
std::uint32_t round_even(std::uint64_t v)
{
    return static_cast<std::uint32_t>((v + 1) & ~std::uint64_t(1));
}

// DataOutput takes 1 for little-endian and 0 for big-endian. A word other than "MM" counts as
// little-endian here.
int order_code(std::uint32_t byte_order)
{
    return rst_tiff_is_little_endian(byte_order) ? 1 : 0;
}

// Values of these types are single bytes, so they are copied as they stand, with no regard to byte
// order.
bool is_byte_type(std::uint32_t type)
{
    return type == RstTIFFTypes::BYTE || type == RstTIFFTypes::ASCII || type == RstTIFFTypes::SBYTE ||
           type == RstTIFFTypes::UNDEFINED;
}

} // namespace

// ---- entries and directories ----

std::uint32_t RstWriteTIFFIFDEntry::unit(std::size_t i, unsigned unit_bytes) const
{
    // The values lie in memory in the host's byte order, and the write16 or write32 that follows
    // puts them in the file's order. memcpy avoids reading through a pointer that may not be
    // aligned for the type. Unit sizes other than 2 are read as 4 bytes, so an 8-byte rational is
    // fetched as two units.
    const unsigned char* p = static_cast<const unsigned char*>(values) + i * unit_bytes;
    if (unit_bytes == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Writes the 12 bytes of one entry. v is the next free file position for values that do not fit in
// the entry; it is passed from entry to entry, so each one reserves its space behind the one
// before. The values themselves follow later through write_values.
bool RstWriteTIFFIFDEntry::write(DataOutput& out, std::uint32_t& v)
{
    if (!out.write16(static_cast<int>(tag)) || !out.write16(static_cast<int>(type)) ||
        !out.write32(static_cast<int>(count)))
        return false;
    if (is_out_of_line()) {
        // With v at 201 and three SHORTs, the value field gets 202 and v moves on to 208. The end
        // may be odd, since the next out-of-line entry rounds up again.
        v = round_even(v);
        value = v;
        v = static_cast<std::uint32_t>(v + value_bytes());
        return out.write32(static_cast<int>(value));
    }
    if (is_byte_type(type)) {
        // Bytes fill the value field from its first byte in either byte order, and the rest stays
        // 0. The copy cannot overrun the array, because an entry that gets here has at most 4
        // value bytes.
        unsigned char bytes[4] = {0, 0, 0, 0};
        if (values)
            std::memcpy(bytes, values, count);
        else
            bytes[0] = static_cast<unsigned char>(value);
        return out.write(bytes, 4) == 4;
    }
    switch (type) {
    case SHORT:
    case SSHORT: {
        // Two 16-bit writes keep a single SHORT in the first half of the field, where readers look
        // for it. A 32-bit write of 7 in big-endian order would put 0 there and 7 in the second
        // half.
        std::uint32_t first = values ? (count > 0 ? unit(0, 2) : 0) : value;
        std::uint32_t second = values && count == 2 ? unit(1, 2) : 0;
        return out.write16(static_cast<int>(first)) && out.write16(static_cast<int>(second));
    }
    case LONG:
    case SLONG:
        return out.write32(static_cast<int>(values ? (count > 0 ? unit(0, 4) : 0) : value));
    case FLOAT: {
        std::uint32_t bits;
        if (values) {
            bits = count > 0 ? unit(0, 4) : 0;
        } else {
            // Without a list the value is a whole number to convert, not a bit pattern: 2 is
            // stored as the bits of 2.0f.
            float f = static_cast<float>(value);
            std::memcpy(&bits, &f, 4);
        }
        return out.write32(static_cast<int>(bits));
    }
    default:
        // Reached by type codes of no known size, by an in-line IFD, and by 8-byte types with a
        // count of 0. Failing here makes the directory report an error.
        return false;
    }
}

bool RstWriteTIFFIFDEntry::write_values(DataOutput& out)
{
    // A value of more than 4 bytes can come from a list alone, since the entry's own number holds
    // 4.
    if (!values)
        return false;
    // value was set by write(), so that has to run first. Where the seek stops short of the
    // planned position, the rest is skipped: reaching 201 for a value at 202 skips one byte.
    int reached = out.seek(static_cast<int>(value));
    if (reached < static_cast<int>(value)) {
        int gap = static_cast<int>(value) - reached;
        if (out.skip(gap) != gap) {
            rst_report(RST_IO, "RstWriteTIFFIFDEntry::write_values() - can't seek.");
            return false;
        }
    }
    if (is_byte_type(type))
        return out.write(static_cast<const unsigned char*>(values), static_cast<int>(count)) ==
               static_cast<int>(count);
    switch (type) {
    case SHORT:
    case SSHORT:
        for (std::uint32_t i = 0; i < count; ++i)
            if (!out.write16(static_cast<int>(unit(i, 2))))
                return false;
        return true;
    case LONG:
    case SLONG:
    case FLOAT:
        for (std::uint32_t i = 0; i < count; ++i)
            if (!out.write32(static_cast<int>(unit(i, 4))))
                return false;
        return true;
    case RATIONAL:
    case SRATIONAL:
        // A rational is two 32-bit numbers, so a count of 3 writes 6 units, numerator and
        // denominator in turn. The list must hold those pairs without gaps. The doubling is done
        // in 64 bits so that a large count does not wrap.
        for (std::uint64_t i = 0; i < 2 * std::uint64_t(count); ++i)
            if (!out.write32(static_cast<int>(unit(i, 4))))
                return false;
        return true;
    case DOUBLE:
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, static_cast<const unsigned char*>(values) + 8 * i, 8);
            // write32 orders the bytes within each half, but the order of the halves has to be
            // chosen here: low half first in a little-endian file, high half first in a big-endian
            // one.
            std::uint32_t lo = static_cast<std::uint32_t>(bits), hi = static_cast<std::uint32_t>(bits >> 32);
            bool little = out.byte_order() == 1;
            if (!out.write32(static_cast<int>(little ? lo : hi)) || !out.write32(static_cast<int>(little ? hi : lo)))
                return false;
        }
        return true;
    default:
        rst_report(RST_UNSUPPORTED_OPTION, "RstWriteTIFFIFDEntry::write_values() - tag value's type is unknown.");
        return false;
    }
}

bool RstWriteTIFFImageFileDirectory::add(const RstWriteTIFFIFDEntry& entry)
{
    // TIFF wants entries in ascending tag order, and searching for the insertion point gives that
    // whatever order the callers add them in. An entry whose tag is already present goes behind
    // the existing one and does not replace it.
    auto at = std::upper_bound(entries.begin(), entries.end(), entry.tag,
                               [](std::uint32_t tag, const RstWriteTIFFIFDEntry& e) { return tag < e.tag; });
    try {
        entries.insert(at, entry);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Each value is padded to an even length, as write() does when it assigns positions, so 5 bytes
// count as 6 and the sum is the space the values take behind the entries.
std::uint64_t RstWriteTIFFImageFileDirectory::out_of_line_bytes() const
{
    std::uint64_t sum = 0;
    for (const RstWriteTIFFIFDEntry& e : entries)
        if (e.is_out_of_line())
            sum += (e.value_bytes() + 1) & ~std::uint64_t(1);
    return sum;
}

int RstWriteTIFFImageFileDirectory::write(DataOutput& out)
{
    RstWriteTIFFPositions positions;
    return write_and_report(out, positions);
}

// Writes the entry count, the entries, the next-IFD field and then the out-of-line values. The
// result is the number of entries written, which callers compare with entry_count() to detect a
// failure. positions is filled in on success alone.
int RstWriteTIFFImageFileDirectory::write_and_report(DataOutput& out, RstWriteTIFFPositions& positions)
{
    positions_ = RstWriteTIFFPositions();
    std::uint32_t start = static_cast<std::uint32_t>(out.tell());
    // The 6 bytes are the 2-byte entry count and the 4-byte next-IFD field. A directory of 10
    // entries starting at 8 has its first out-of-line value at 8 + 120 + 6 = 134.
    std::uint32_t v = static_cast<std::uint32_t>(start + 12 * std::uint64_t(entries.size()) + 6);
    if (!out.write16(static_cast<int>(entries.size()))) {
        rst_report(RST_IO, "RstWriteTIFFImageFileDirectory::write() - can't write # of IFD");
        return 0;
    }
    int written = 0;
    for (RstWriteTIFFIFDEntry& e : entries) {
        std::uint32_t at = static_cast<std::uint32_t>(out.tell());
        if (!e.write(out, v)) {
            rst_report(RST_IO, "RstWriteTIFFImageFileDirectory::write() - can't write IFD Entry");
            return written;
        }
        // This is where the value can be patched later. An in-line value follows the tag, type and
        // count, 8 bytes into its entry, so an entry at 10 has it at 18.
        std::uint32_t value_at = e.is_out_of_line() ? e.value : at + 8;
        switch (e.tag) {
        case RstTIFF6Types::IMAGE_LENGTH: positions_.image_length = value_at; break;
        case RstTIFF6Types::ROWS_PER_STRIP: positions_.rows_per_strip = value_at; break;
        case RstTIFF6Types::STRIP_OFFSETS:
            positions_.strip_offsets = value_at;
            // The entry's own position is kept as well, because complete_length has to change the
            // count in the entry and, for a single strip, its value field.
            positions_.strip_offsets_entry = at;
            break;
        case RstTIFF6Types::STRIP_BYTE_COUNTS:
            positions_.strip_byte_counts = value_at;
            positions_.strip_byte_counts_entry = at;
            break;
        case RstTIFF6Types::TILE_OFFSETS: positions_.tile_offsets = value_at; break;
        case RstTIFF6Types::TILE_BYTE_COUNTS: positions_.tile_byte_counts = value_at; break;
        case RstTIFF6Types::SUB_IFDS: positions_.sub_ifds = value_at; break;
        case RstTIFF6Types::JPEG_INTERCHANGE_FORMAT_LENGTH: positions_.jpeg_interchange_format_length = value_at; break;
        default: break;
        }
        ++written;
    }
    positions_.next_ifd_field = static_cast<std::uint32_t>(out.tell());
    if (!out.write32(static_cast<int>(next_ifd))) {
        rst_report(RST_IO, "RstWriteTIFFImageFileDirectory::write() - can't write IFD Entry");
        return 0;
    }
    // The values are written in the same order in which write() reserved their space, so the
    // output moves forward through them.
    for (RstWriteTIFFIFDEntry& e : entries)
        if (e.is_out_of_line() && !e.write_values(out))
            return 0;
    // An odd end is padded so that whatever follows, such as the global parameters directory,
    // starts on an even position. This matches the rounding in out_of_line_bytes().
    if (out.tell() & 1) {
        if (out.skip(1) != 1)
            return 0;
    }
    positions = positions_;
    return written;
}

// ---- global parameters ----

bool RstWriteTIFFGlobalParameters::create_ifd()
{
    directory_.reset_entries(0);
    std::size_t added = 0;
    auto add = [&](const RstWriteTIFFIFDEntry& e) {
        // Counts the attempted entries, because the result of directory_.add() is not looked at.
        // If memory ran out, the directory ends up with fewer entries than this, which the
        // comparison below detects.
        ++added;
        directory_.add(e);
    };
    // A value of 0, or -1 for the mode number, means the parameter is not set, and it gets no
    // entry.
    if (profile_type != 0)
        add({PROFILE_TYPE, RstTIFFTypes::LONG, 1, profile_type});
    if (fax_profile != 0)
        add({FAX_PROFILE, RstTIFFTypes::BYTE, 1, fax_profile});
    if (coding_methods != 0)
        add({CODING_METHODS, RstTIFFTypes::LONG, 1, coding_methods});
    // The entry refers to version_year's own characters, so that member must not change between
    // building and writing. Exactly four are written, and a shorter value is left out.
    if (version_year.size() >= 4)
        add({VERSION_YEAR, RstTIFFTypes::BYTE, 4, 0, version_year.data()});
    if (mode_number != -1)
        add({MODE_NUMBER, RstTIFFTypes::BYTE, 1, static_cast<std::uint32_t>(mode_number)});
    if (directory_.entry_count() < added) {
        rst_report(RST_NO_MEMORY, "RstWriteTIFFGlobalParameters::create_ifd()");
        return false;
    }
    static_cast<RstTIFFGlobalParameters&>(last_written_) = *this;
    return true;
}

std::uint64_t RstWriteTIFFGlobalParameters::ifd_size()
{
    if (changed())
        create_ifd();
    return directory_.size();
}

std::uint32_t RstWriteTIFFGlobalParameters::write_ifd(OutputStorage* output, std::uint32_t byte_order)
{
    if (changed() && !create_ifd())
        return 0;
    int p = output->tell();
    DataOutput out(output, order_code(byte_order));
    if (directory_.write(out) != static_cast<int>(directory_.entry_count()))
        return 0;
    // The result covers the entry count, entries, next-IFD field, values and padding, measured as
    // the distance the output moved.
    return static_cast<std::uint32_t>(output->tell() - p);
}

// ---- the page tag set ----

RstWriteTIFFHeader::RstWriteTIFFHeader() : RstTIFFFXHeader(LITTLE_ENDIAN_WORD)
{
    // Gives the last-written copy an artist that real tags are unlikely to carry. The tag set
    // therefore differs from it until create_ifd has built a directory and copied the tags over.
    last_written_.artist = "initial values";
}

RstWriteTIFFHeader::RstWriteTIFFHeader(const RstWriteTIFFHeader& other) : RstWriteTIFFHeader()
{
    *this = other;
}

RstWriteTIFFHeader::RstWriteTIFFHeader(const RstWriteTIFFHeader& option, const RstHeader& header,
                                       std::uint32_t order)
    : RstWriteTIFFHeader()
{
    *this = option;
    byte_order = order;
    rst_header(header, true);
    // The assignment above also copied the option's write state. A new page has to start with no
    // known field positions and at strip 0, or its first patches would go to fields of another
    // directory.
    strip_offsets_position_ = strip_byte_counts_position_ = sub_ifds_position_ = jpeg_length_position_ = 0;
    strip_index_ = 0;
}

RstWriteTIFFHeader& RstWriteTIFFHeader::operator=(const RstWriteTIFFHeader& other)
{
    if (this == &other)
        return *this;
    RstTIFFFXHeader::operator=(other);
    strip_offsets_position_ = other.strip_offsets_position_;
    strip_byte_counts_position_ = other.strip_byte_counts_position_;
    sub_ifds_position_ = other.sub_ifds_position_;
    jpeg_length_position_ = other.jpeg_length_position_;
    strip_index_ = other.strip_index_;
    sub_ifd_headers_ = other.sub_ifd_headers_;
    // The entries point into this tag set's lists, which the copy may have moved: rebuild them next time.
    directory_.reset_entries(0);
    last_written_.artist = "initial values";
    // The strip list is copied by content, so the two tag sets do not share one. If this object is
    // the sole holder of its list, the contents are overwritten in place; otherwise a new list is
    // made, leaving other holders with the old one unchanged.
    if (!other.write_tile_specs_) {
        write_tile_specs_.reset();
    } else if (write_tile_specs_ && write_tile_specs_.use_count() == 1) {
        *write_tile_specs_ = *other.write_tile_specs_;
    } else {
        RstTileSpecArray* copy = new (std::nothrow) RstTileSpecArray(*other.write_tile_specs_);
        write_tile_specs_ = RstCountedPtr<RstTileSpecArray>(copy);
        if (!write_tile_specs_)
            rst_report(RST_NO_MEMORY, "RstWriteTIFFHeader::RstWriteTIFFHeader()");
    }
    return *this;
}

void RstWriteTIFFHeader::set_global_parameters(const RstTIFFGlobalParameters& params)
{
    // An existing object is updated field by field and not replaced, so it keeps its actual type
    // and others that hold it see the new values.
    if (global_parameters_) {
        RstTIFFGlobalParameters& held = *global_parameters_;
        held.coding_methods = params.coding_methods;
        held.fax_profile = params.fax_profile;
        held.mode_number = params.mode_number;
        held.profile_type = params.profile_type;
        held.version_year = params.version_year;
        return;
    }
    global_parameters_ = RstCountedPtr<RstTIFFGlobalParameters>(new (std::nothrow) RstWriteTIFFGlobalParameters(params));
    if (!global_parameters_)
        rst_report(RST_NO_MEMORY, "RstWriteTIFFHeader::tile_specs()");
}

RstWriteTIFFGlobalParameters* RstWriteTIFFHeader::write_global_parameters()
{
    if (!global_parameters_)
        return nullptr;
    // The held object may be of the plain kind, which cannot write itself. It is then replaced by
    // a writing copy with the same values, and later calls find that copy. The pointer returned
    // stays owned by global_parameters_, so callers must not delete it.
    if (auto* w = dynamic_cast<RstWriteTIFFGlobalParameters*>(global_parameters_.get()))
        return w;
    RstCountedPtr<RstTIFFGlobalParameters> made(new (std::nothrow) RstWriteTIFFGlobalParameters(*global_parameters_));
    if (!made) {
        rst_report(RST_NO_MEMORY, "RstWriteTIFFHeader::tile_specs()");
        return nullptr;
    }
    global_parameters_ = made;
    return static_cast<RstWriteTIFFGlobalParameters*>(global_parameters_.get());
}

// Decides whether the page fits the tag set's compression and strip layout. With adapt set it also
// changes t4_options to suit the page, so it is more than a query, and a later check can still
// refuse the page after that change.
bool RstWriteTIFFHeader::accepts(const RstHeader& h, bool adapt)
{
    // A height of 0 passes, because rst_header takes it as a length not yet known.
    if (h.width < 0 || h.height < 0)
        return false;
    std::uint32_t w = static_cast<std::uint32_t>(h.width), l = static_cast<std::uint32_t>(h.height);
    // Cell and tile sizes left at 0 do not restrict the page.
    if (w < cell_width || w < tile_width || l < cell_length || l < tile_length)
        return false;
    RstColorType* c = h.color_type;
    int et = h.encode_type;
    bool bilevel = h.bits_per_sample == 1 && h.samples_per_pixel == 1 && !h.colormap;
    switch (compression_field) {
    case 2:
        if (!((et == 0 || et == 1 || et == 15) && bilevel))
            return false;
        break;
    case 3:
        if (!((et == 0 || et == 1 || et == 2 || et == 15) && bilevel))
            return false;
        // Compression 3 covers both one- and two-dimensional coding, told apart by the lowest bit
        // of T4Options. Data that is already encoded fixes the choice: type 2 sets the bit and
        // type 1 clears it. Types 0 and 15 leave it as the option had it.
        if (adapt && et == 2)
            t4_options |= 1;
        else if (adapt && et == 1)
            t4_options &= ~1u;
        break;
    case 4:
        if (!((et == 0 || et == 3 || et == 15) && bilevel))
            return false;
        break;
    case 6:
    case 7: {
        bool ok = (et == 0 || et == 4) && (h.bits_per_sample == 8 || h.bits_per_sample == 12) &&
                  (h.samples_per_pixel == 1 || h.samples_per_pixel == 3 || h.samples_per_pixel == 4) && !h.colormap;
        // Compression 6 has a further limit to these colour types; compression 7 passes on sample
        // count and depth alone.
        if (ok && compression_field == 6)
            ok = c == rst_color_type_gray() || c == rst_color_type_gray_reverse() || c == rst_color_type_rgb() ||
                 c == rst_color_type_ycbcr() || c == rst_color_type_cmyk() || c == rst_color_type_cmy();
        if (!ok)
            return false;
        break;
    }
    case 9:
        if (!((et == 0 || et == 6) && bilevel))
            return false;
        break;
    case 10: {
        if (!(et == 0 || et == 7))
            return false;
        int b = h.bits_per_sample, s = h.samples_per_pixel;
        // ITU Lab, for instance, passes with three samples of 2 to 12 bits, or with one sample if
        // there is a colormap.
        bool ok = ((c == rst_color_type_rgb() || c == rst_color_type_cmy()) && b == 1 && s == 3) ||
                  (c == rst_color_type_cmyk() && b == 1 && s == 4) ||
                  (c == rst_color_type_itu_lab() && b >= 2 && b <= 12 && s == 3) ||
                  (c == rst_color_type_itu_lab() && s == 1 && h.colormap) ||
                  ((c == rst_color_type_gray() || c == rst_color_type_gray_reverse()) && b >= 2 && b <= 16 &&
                   !h.colormap);
        if (!ok)
            return false;
        break;
    }
    default:
        break;
    }
    // Encode types other than 0 and 15 are tied to the strip sizes given with them. For a page of
    // 1000 lines with 100 rows per strip, the byte counts must therefore be supplied, none of them
    // 0; otherwise the page is refused.
    if (et != 0 && et != 15) {
        std::uint32_t r = rows_per_strip();
        bool cut = (r > 1 && r < l) || strip_row_counts.size() > 1 || (tile_width > 1 && tile_width < w) ||
                   (tile_length > 1 && tile_length < l);
        if (cut && (strip_byte_counts.empty() ||
                    std::find(strip_byte_counts.begin(), strip_byte_counts.end(), 0u) != strip_byte_counts.end()))
            return false;
    }
    if (c == rst_color_type_cmyk() && h.samples_per_pixel == 1)
        return false;
    return true;
}

// Repairs the strip layout and returns true if nothing had to change. Row counts that do not add
// up are dropped first, so that the second step can fall back on RowsPerStrip.
bool RstWriteTIFFHeader::validate_strip_attrs()
{
    bool unchanged = true;
    if (!strip_row_counts.empty()) {
        std::uint64_t sum = 0;
        for (std::uint32_t r : strip_row_counts)
            sum += r;
        // Counts of 50 and 50 for a page of 120 lines are cleared with a warning, since the strips
        // would not cover the page. The sum is held in 64 bits so that it cannot wrap into a
        // match.
        if (sum != image_length) {
            rst_report_header_warning(
                RST_WARN_STRIP_ADJUSTED,
                "RstWriteTIFFHeader::validate_strip_attrs() - strip_row_counts' total != image_length.");
            strip_row_counts.clear();
            unchanged = false;
        }
    }
    if (strip_row_counts.empty()) {
        std::uint32_t r = rows_per_strip();
        // Either case ends as one strip for the whole page. A value of 0 is replaced silently, and
        // one beyond the page length brings a warning.
        if (r == 0 || r > image_length) {
            if (r > image_length)
                rst_report_header_warning(
                    RST_WARN_STRIP_ADJUSTED,
                    "RstWriteTIFFHeader::validate_strip_attrs() -  rows_per_strip > image_length.");
            rows_per_strip_field = image_length;
            unchanged = false;
        }
    }
    return unchanged;
}

// Checks the tag set and also completes it: missing byte counts are added and the strip offsets
// are reset to 0. It therefore has to run before layout() and before strips are written, because
// it discards any offsets found so far.
bool RstWriteTIFFHeader::validate_attributes()
{
    validate_strip_attrs();
    if (image_length == 0 || image_width == 0)
        return false;
    std::uint32_t n = page_strip_count();
    if (n == 0)
        return false;
    // A single count is let through even for several strips. With three strips {500} is extended
    // to {500, 0, 0}, and the zeros are computed below or patched by strip_end.
    if (strip_byte_counts.size() >= 2 && strip_byte_counts.size() != n)
        return false;
    if (n > 1 && (!strip_row_counts.empty() || rows_per_strip() != 0) && (tile_length != 0 || tile_width != 0))
        return false;
    if (compression_field == 6 && !(photometric_interpretation == 0 || photometric_interpretation == 1 ||
                                     photometric_interpretation == 2 || photometric_interpretation == 5 ||
                                     photometric_interpretation == 6))
        return false;
    // Sub-sampling is kept for photometric values 6, 9 and 10. For the rest it is dropped, so a
    // value left over from the option does not reach the directory.
    if (photometric_interpretation != 6 && photometric_interpretation != 9 && photometric_interpretation != 10)
        ycbcr_sub_sampling.clear();
    try {
        // Has to be noted before the resize, after which the list is long enough in either case.
        // Counts the caller gave in full are not recomputed.
        bool given_in_full = strip_byte_counts.size() >= n;
        if (strip_byte_counts.size() < n)
            strip_byte_counts.resize(n, 0);
        // Without compression a strip's size follows from its rows, so the counts can go into the
        // directory at once. A page of unknown length has no row total to work from, and its count
        // stays 0 until the strip ends.
        if (!given_in_full && compression_field == 1 && image_length != UNKNOWN_LENGTH) {
            std::uint64_t rb = row_bytes();
            auto set_count = [&](std::size_t i, std::uint64_t rows) {
                std::uint64_t c = rows * rb;
                if (c > 0xFFFFFFFFu)
                    return false; // a strip beyond what 32-bit offsets can hold
                strip_byte_counts[i] = static_cast<std::uint32_t>(c);
                return true;
            };
            if (strip_row_counts.empty()) {
                std::uint64_t r = rows_per_strip();
                for (std::uint32_t i = 0; i + 1 < n; ++i)
                    if (!set_count(i, r))
                        return false;
                // The last strip takes what is left: 1000 lines at 300 per strip make four strips,
                // the last with 1000 - 900 = 100 rows.
                if (!set_count(n - 1, image_length - r * (n - 1)))
                    return false;
            } else {
                for (std::uint32_t i = 0; i < n; ++i)
                    if (!set_count(i, strip_row_counts[i]))
                        return false;
            }
        }
        jpeg_interchange_format = 0;
        // Zero marks an offset as unknown, to be predicted by layout() or patched by strip_start.
        strip_offsets.assign(n, 0);
        sub_ifds.assign(sub_ifd_headers_.size(), 0);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstWriteTIFFHeader::validate_attributes()");
        return false;
    }
    return true;
}

RstCountedPtr<RstTileSpecArray> RstWriteTIFFHeader::tile_specs()
{
    // The list is built on the first call and handed out as it is after that. When building fails,
    // the result is a null pointer and the next call tries again.
    if (write_tile_specs_)
        return write_tile_specs_;
    if (!validate_attributes()) {
        rst_report(RST_INCONSISTENT, "RstWriteTIFFHeader::tile_specs()");
        return write_tile_specs_;
    }
    if (is_tiled()) {
        rst_report(RST_UNSUPPORTED_OPTION, "RstWriteTIFFHeader::tile_specs() - writing tiled image is not supported.");
        return write_tile_specs_;
    }
    RstCountedPtr<RstTileSpecArray> made;
    try {
        // Compression 6 stores the page as one JPEG stream, so there is one record for all rows,
        // with the interchange format length as its byte count. That may still be 0 at this point.
        if (compression_field == 6) {
            made = RstCountedPtr<RstTileSpecArray>(new RstTileSpecArray());
            if (made)
                made->push_back(RstTileSpec{jpeg_interchange_format_length, image_width, image_length, 0});
        } else {
            std::vector<std::uint32_t> rows;
            if (!strip_row_counts.empty()) {
                rows = strip_row_counts;
            } else {
                std::uint32_t n = page_strip_count();
                std::uint32_t r = rows_per_strip();
                rows.assign(n, r);
                // The full strips have r rows and the last one the remainder, as in
                // validate_attributes. That check has already refused a strip count of 0, so
                // back() has an element.
                rows.back() = static_cast<std::uint32_t>(image_length - std::uint64_t(r) * (n - 1));
            }
            std::vector<std::uint32_t> offsets(strip_byte_counts.size(), 0);
            made = RstCountedPtr<RstTileSpecArray>(new RstTileSpecArray(offsets, strip_byte_counts, image_width, rows));
            // The array stops at its shortest input, so a different size shows that the row and
            // byte count lists do not match.
            if (made && made->size() != strip_byte_counts.size()) {
                rst_report(RST_NO_MEMORY, "RstTileSpecArray::RstTileSpecArray()");
                return write_tile_specs_;
            }
        }
    } catch (const std::bad_alloc&) {
        made.reset();
    }
    if (!made) {
        rst_report(RST_NO_MEMORY, "RstWriteTIFFHeader::tile_specs()");
        return write_tile_specs_;
    }
    write_tile_specs_ = made;
    return write_tile_specs_;
}

bool RstWriteTIFFHeader::rst_header(const RstHeader& h, bool check)
{
    // With check set, a page the compression cannot take is refused before anything is stored. The
    // later failures come after the size fields have been set, so they leave the tag set partly
    // changed.
    if (check && !accepts(h, true)) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstWriteTIFFHeader::rst_header()");
        return false;
    }
    image_width = static_cast<std::uint32_t>(h.width);
    // A page of unknown height gets the largest 32-bit value as a placeholder, which
    // complete_length replaces once the lines have been counted.
    image_length = h.height == 0 ? UNKNOWN_LENGTH : static_cast<std::uint32_t>(h.height);
    samples_per_pixel = static_cast<std::uint32_t>(h.samples_per_pixel);
    try {
        // BitsPerSample has one value per sample, so three samples of 8 bits give {8, 8, 8}.
        bits_per_sample.assign(static_cast<std::size_t>(std::max(0, h.samples_per_pixel)),
                               static_cast<std::uint16_t>(h.bits_per_sample));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstWriteTIFFHeader::rst_header()");
        return false;
    }
    rst_colormap(h.colormap);
    int photometric = photometric_of(h);
    if (photometric < 0) {
        rst_report(RST_UNSUPPORTED_OPTION, "RstWriteTIFFHeader::rst_header() - not supported color type.");
        return false;
    }
    photometric_interpretation = photometric;
    RstColorType* c = h.color_type;
    // TIFF assumes 2 x 2 sub-sampling for YCbCr when the tag is absent, so full resolution has to
    // be stated as {1, 1}. Values the option already holds are kept.
    if ((c == rst_color_type_ycbcr() || c == rst_color_type_itu_lab() || c == rst_color_type_lab()) &&
        ycbcr_sub_sampling.empty())
        ycbcr_sub_sampling = {1, 1};
    return true;
}

bool RstWriteTIFFHeader::set_encode_type(int et)
{
    switch (et) {
    case RST_ENCODE_RAW: compression_field = 1; break;
    case RST_ENCODE_MH:
        compression_field = 3;
        // MH and MR share compression 3 and differ in the lowest T4Options bit, so both branches
        // set it explicitly and no earlier choice survives.
        t4_options &= ~1u;
        break;
    case RST_ENCODE_MR:
        compression_field = 3;
        t4_options |= 1;
        break;
    case RST_ENCODE_MMR: compression_field = 4; break;
    case RST_ENCODE_LZW_GIF:
    case RST_ENCODE_LZW_TIFF: compression_field = 5; break;
    case RST_ENCODE_JPEG: compression_field = 7; break;
    case RST_ENCODE_JBIG: compression_field = 9; break;
    case RST_ENCODE_JBIG_T43: compression_field = 10; break;
    case RST_ENCODE_PACKBITS: compression_field = 32773; break;
    default:
        rst_report(RST_INVALID_ARGUMENT, "RstWriteRasterOptionTIFF");
        // An unknown type leaves compression_field as it was.
        return false;
    }
    return true;
}

bool RstWriteTIFFHeader::create_ifd()
{
    // Validation comes before the entries are built because it resizes the strip lists. The
    // entries take pointers to their data, so a resize afterwards would leave those pointers
    // dangling.
    if (!validate_attributes()) {
        rst_report(RST_INCONSISTENT, "RstWriteTIFFHeader::tile_specs()");
        return false;
    }
    if (bits_per_sample.size() < samples_per_pixel) {
        // Every sample needs a BitsPerSample value; missing ones repeat the first.
        try {
            bits_per_sample.resize(samples_per_pixel, bits_per_sample.empty() ? 1 : bits_per_sample[0]);
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, "RstWriteTIFFHeader::create_ifd()");
            return false;
        }
    }
    directory_.reset_entries(0);
    std::size_t added = 0;
    auto add = [&](std::uint32_t tag, std::uint32_t type, std::size_t count, std::uint32_t value,
                   const void* values = nullptr) {
        ++added;
        directory_.add(RstWriteTIFFIFDEntry(tag, type, static_cast<std::uint32_t>(count), value, values));
    };
    auto add_text = [&](std::uint32_t tag, const std::string& s) {
        // An ASCII count includes the terminating zero, so "ABC" has a count of 4.
        if (!s.empty())
            add(tag, ASCII, s.size() + 1, 0, s.c_str());
    };
    auto add_shorts = [&](std::uint32_t tag, const std::vector<std::uint16_t>& v, std::size_t count) {
        // A list shorter than the count wanted is left out altogether, and a longer one is cut:
        // PAGE_NUMBER needs two values and takes the first two.
        if (!v.empty() && v.size() >= count)
            add(tag, SHORT, count, 0, v.data());
    };
    auto add_longs = [&](std::uint32_t tag, const std::vector<std::uint32_t>& v, std::size_t count) {
        if (!v.empty() && v.size() >= count)
            add(tag, LONG, count, 0, v.data());
    };
    auto add_rationals = [&](std::uint32_t tag, const std::vector<RstRational>& v, std::size_t count) {
        if (!v.empty() && v.size() >= count)
            add(tag, RATIONAL, count, 0, v.data());
    };
    bool positioned_layer = is_mrc_background_layer() || is_mrc_foreground_layer();
    const RstRational origin{0, 1};

    // Fields passed as a number are copied into their entry, so changing the member later has no
    // effect until the directory is rebuilt. Fields passed by address are read when the directory
    // is written.
    add(NEW_SUBFILE_TYPE, LONG, 1, new_subfile_type);
    add(IMAGE_WIDTH, LONG, 1, image_width);
    add(IMAGE_LENGTH, LONG, 1, image_length);
    add(BITS_PER_SAMPLE, SHORT, samples_per_pixel, 0, bits_per_sample.data());
    add(COMPRESSION, SHORT, 1, static_cast<std::uint32_t>(compression_field));
    add(PHOTOMETRIC_INTERPRETATION, SHORT, 1, static_cast<std::uint32_t>(photometric_interpretation));
    if (threshholding != 1)
        add(THRESHHOLDING, SHORT, 1, threshholding);
    add(FILL_ORDER, SHORT, 1, fill_order);
    add_text(DOCUMENT_NAME, document_name);
    add_text(IMAGE_DESCRIPTION, image_description);
    add_text(MAKE, make);
    add_text(MODEL, model);
    // Passed by address although all offsets are 0 at this point: layout() fills them in after the
    // entries exist and before they are written.
    add(STRIP_OFFSETS, LONG, strip_offsets.size(), 0, strip_offsets.data());
    add(ORIENTATION, SHORT, 1, orientation);
    add(SAMPLES_PER_PIXEL, SHORT, 1, samples_per_pixel);
    if (strip_row_counts.empty() && rows_per_strip() != 0)
        add(ROWS_PER_STRIP, LONG, 1, rows_per_strip());
    add_longs(STRIP_BYTE_COUNTS, strip_byte_counts, strip_byte_counts.size());
    add(X_RESOLUTION, RATIONAL, 1, 0, &x_resolution);
    add(Y_RESOLUTION, RATIONAL, 1, 0, &y_resolution);
    // A position of 0/1 is normally left out, but a background or foreground layer states its
    // position even when it is the origin.
    if (!(x_position == origin) || positioned_layer)
        add(X_POSITION, RATIONAL, 1, 0, &x_position);
    if (!(y_position == origin) || positioned_layer)
        add(Y_POSITION, RATIONAL, 1, 0, &y_position);
    if (compression_field == 3)
        add(T4_OPTIONS, LONG, 1, t4_options);
    if (compression_field == 4)
        add(T6_OPTIONS, LONG, 1, t6_options);
    add(RESOLUTION_UNIT, SHORT, 1, resolution_unit);
    add_shorts(PAGE_NUMBER, page_number, 2);
    add_text(SOFTWARE, software);
    add_text(DATE_TIME, date_time);
    add_text(ARTIST, artist);
    add_text(HOST_COMPUTER, host_computer);
    add_rationals(WHITE_POINT, white_point, white_point.size());
    add_rationals(PRIMARY_CHROMATICITIES, primary_chromaticities, primary_chromaticities.size());
    add_shorts(COLOR_MAP, color_map, color_map.size());
    if (bad_fax_lines != -1)
        add(BAD_FAX_LINES, LONG, 1, static_cast<std::uint32_t>(bad_fax_lines));
    if (clean_fax_data != -1)
        add(CLEAN_FAX_DATA, SHORT, 1, static_cast<std::uint32_t>(clean_fax_data));
    if (consecutive_bad_fax_lines != -1)
        add(CONSECUTIVE_BAD_FAX_LINES, LONG, 1, static_cast<std::uint32_t>(consecutive_bad_fax_lines));
    add_text(TARGET_PRINTER, target_printer);
    if (indexed != 0)
        add(INDEXED, SHORT, 1, indexed);
    // The address is passed because the value is not known until layout() has worked out where the
    // global parameters directory goes.
    if (global_parameters_)
        add(GLOBAL_PARAMETERS_IFD, LONG, 1, 0, &global_parameters_ifd);
    // Each element of decode is written as two signed rationals, which is why the count is
    // doubled.
    if (!decode.empty())
        add(DECODE, SRATIONAL, 2 * decode.size(), 0, decode.data());
    add_shorts(DEFAULT_IMAGE_COLOR, default_image_color, default_image_color.size());
    if (compression_field == 6) {
        add(JPEG_PROC, SHORT, 1, jpeg_proc);
        add(JPEG_INTERCHANGE_FORMAT, LONG, 1, 0, &jpeg_interchange_format);
        add(JPEG_INTERCHANGE_FORMAT_LENGTH, LONG, 1, jpeg_interchange_format_length);
        add(JPEG_RESTART_INTERVAL, SHORT, 1, jpeg_restart_interval);
    }
    add_rationals(YCBCR_COEFFICIENTS, ycbcr_coefficients, 3);
    add_shorts(YCBCR_SUB_SAMPLING, ycbcr_sub_sampling, 2);
    if (ycbcr_positioning != 1)
        add(YCBCR_POSITIONING, SHORT, 1, ycbcr_positioning);
    add_longs(STRIP_ROW_COUNTS, strip_row_counts, strip_row_counts.size());
    add_text(COPYRIGHT, copyright);
    if (!icc_profile.empty())
        add(ICC_PROFILE, UNDEFINED, icc_profile.size(), 0, icc_profile.data());
    add_longs(IMAGE_LAYER, image_layer, 2);

    // A shortfall means that an insertion ran out of memory. Writing such a directory would
    // silently drop a tag, so the build fails.
    if (directory_.entry_count() < added) {
        rst_report(RST_NO_MEMORY, "RstWriteTIFFHeader::create_ifd()");
        return false;
    }
    last_written_ = *this;
    return true;
}

std::uint64_t RstWriteTIFFHeader::ifd_size()
{
    if (changed())
        create_ifd();
    return directory_.size();
}

// Works out where the data behind a directory starting at p will lie: first the global parameters
// directory, if there is one, then the strips. The offsets go into members that the entries point
// to, so the directory carries them when it is written.
void RstWriteTIFFHeader::layout(std::uint32_t p)
{
    // ifd_size() may rebuild the directory, and that resets strip_offsets, so it has to be called
    // before any offset is set.
    std::uint64_t end = p + ifd_size();
    if (RstWriteTIFFGlobalParameters* gp = write_global_parameters()) {
        // With p = 8 and a directory of 200 bytes the global parameters start at 208. If they take
        // 30 bytes, the first strip starts at 238.
        global_parameters_ifd = round_even(end);
        end = global_parameters_ifd + gp->ifd_size();
    }
    // The offsets of a layer page are not predicted; they stay 0 and strip_start patches them.
    if (is_mrc_layer())
        return;
    std::uint32_t start = end > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(end);
    jpeg_interchange_format = start;
    if (strip_offsets.empty())
        return;
    strip_offsets[0] = start;
    for (std::size_t i = 1; i < strip_offsets.size(); ++i) {
        std::uint64_t prev = strip_offsets[i - 1];
        std::uint64_t count = i - 1 < strip_byte_counts.size() ? strip_byte_counts[i - 1] : 0;
        std::uint64_t next = prev + count;
        // An offset can be predicted as long as the one before it and that strip's size are known.
        // From 238 with counts {100, 0, 50} the offsets become 238, 338 and 0. After the first 0
        // the rest are 0 too, and so is an offset that does not fit in 32 bits.
        strip_offsets[i] = (prev == 0 || count == 0 || next > 0xFFFFFFFFu) ? 0 : static_cast<std::uint32_t>(next);
    }
}

std::uint32_t RstWriteTIFFHeader::write_ifd(OutputStorage* output)
{
    int p = output->tell();
    if (changed() && !create_ifd())
        return 0;
    // Has to come after the directory is built and before it is written, using the position at
    // which the writing will really start.
    layout(static_cast<std::uint32_t>(p));
    DataOutput out(output, order_code(byte_order));
    RstWriteTIFFPositions pos;
    if (directory_.write_and_report(out, pos) != static_cast<int>(directory_.entry_count()))
        return 0;
    // The first field of each list is noted here, and strip_start and strip_end step through the
    // lists from it. Position 0 means the tag is not in the directory, so the tile tag is tried
    // instead.
    strip_offsets_position_ = pos.strip_offsets ? pos.strip_offsets : pos.tile_offsets;
    strip_byte_counts_position_ = pos.strip_byte_counts ? pos.strip_byte_counts : pos.tile_byte_counts;
    sub_ifds_position_ = pos.sub_ifds;
    jpeg_length_position_ = pos.jpeg_interchange_format_length;
    // This directory follows the page's own without a gap, which is where layout() pointed the
    // GlobalParametersIFD tag.
    if (RstWriteTIFFGlobalParameters* gp = write_global_parameters()) {
        if (gp->write_ifd(output, byte_order) == 0)
            return 0;
    }
    return static_cast<std::uint32_t>(output->tell() - p);
}

bool RstWriteTIFFHeader::patch32(OutputStorage* output, std::uint32_t pos, std::uint32_t value)
{
    int back = output->tell();
    // Position 0 means the directory has no such field. It has to be refused, since a write there
    // would overwrite the start of the file header.
    if (pos == 0 || output->seek(static_cast<int>(pos)) != static_cast<int>(pos))
        return false;
    DataOutput out(output, order_code(byte_order));
    bool ok = out.write32(static_cast<int>(value));
    // The seek back is tried even if the write failed, so that strip data continues where it left
    // off. Success needs both.
    return output->seek(back) == back && ok;
}

bool RstWriteTIFFHeader::strip_start(OutputStorage* output)
{
    std::vector<std::uint32_t>& offsets = strip_offsets.empty() ? tile_offsets : strip_offsets;
    if (strip_index_ >= offsets.size())
        return false;
    // A predicted offset is already in the file and is left alone. For an unknown one the current
    // position is the start of the strip, and it goes to both the file and the list, where
    // strip_end needs it to measure the size.
    if (offsets[strip_index_] == 0) {
        std::uint32_t q = static_cast<std::uint32_t>(output->tell());
        if (!patch32(output, strip_offsets_position_, q))
            return false;
        offsets[strip_index_] = q;
    }
    // The field position moves on even when nothing was patched, so it stays in step with the
    // strips: from 300, the third strip's field is at 308. strip_index_ is raised in strip_end, so
    // the two calls must alternate.
    strip_offsets_position_ += 4;
    return true;
}

bool RstWriteTIFFHeader::strip_end(OutputStorage* output)
{
    const std::vector<std::uint32_t>& offsets = strip_offsets.empty() ? tile_offsets : strip_offsets;
    if (strip_index_ >= strip_byte_counts.size() || strip_index_ >= offsets.size())
        return false;
    if (strip_byte_counts[strip_index_] == 0) {
        // The size is the distance from the strip's start: 338 - 238 = 100 bytes. It relies on the
        // output being at the end of the strip's data. The 64-bit signed difference lets a
        // position before the start show up as negative.
        std::int64_t c = std::int64_t(output->tell()) - offsets[strip_index_];
        if (c < 0 || !patch32(output, strip_byte_counts_position_, static_cast<std::uint32_t>(c)))
            return false;
        strip_byte_counts[strip_index_] = static_cast<std::uint32_t>(c);
    }
    // Compression 6 has its stream length in a second tag. valid_option limits such a page to one
    // strip, so the strip's byte count is the length of the whole stream.
    if (compression_field == 6 && jpeg_interchange_format_length == 0) {
        if (!patch32(output, jpeg_length_position_, strip_byte_counts[strip_index_]))
            return false;
        jpeg_interchange_format_length = strip_byte_counts[strip_index_];
    }
    strip_byte_counts_position_ += 4;
    ++strip_index_;
    return true;
}

// Called with the number of lines really written, it brings the directory into line with them. A
// page of unknown length gets its length filled in, and a page that ended early loses the strips
// it did not reach. Each list or length in memory is changed after its patch has succeeded.
int RstWriteTIFFHeader::complete_length(OutputStorage* output, std::uint32_t lines)
{
    const RstWriteTIFFPositions& pos = directory_.positions();
    if (lines == 0)
        return RST_UNSUPPORTED_INPUT;
    if (image_length == UNKNOWN_LENGTH) {
        // RowsPerStrip is patched together with the length, because it held the same placeholder
        // for the page's single strip.
        if (!patch32(output, pos.image_length, lines) || !patch32(output, pos.rows_per_strip, lines))
            return RST_IO;
        image_length = rows_per_strip_field = lines;
        return RST_OK;
    }
    if (lines >= image_length)
        return RST_OK;
    std::uint32_t r = rows_per_strip_field;
    std::size_t n = strip_offsets.size();
    // Such pages cannot be cut short here: the steps below assume strips of equal height, one byte
    // count per strip and known entry positions.
    if (!strip_row_counts.empty() || compression_field == 6 || is_mrc_layer() || r == 0 || n == 0 ||
        strip_byte_counts.size() != n || pos.strip_offsets_entry == 0 || pos.strip_byte_counts_entry == 0)
        return RST_UNSUPPORTED_INPUT;
    // Rounding up counts a part-filled strip: 250 lines at 100 per strip need m = 3 strips, the
    // last with 250 - 200 = 50 rows.
    std::uint32_t m = static_cast<std::uint32_t>((std::uint64_t(lines) + r - 1) / r);
    std::uint32_t last_rows = static_cast<std::uint32_t>(lines - std::uint64_t(r) * (m - 1));
    if (compression_field == 1) {
        // Uncompressed counts were written ahead for full strips, so the last one used has to
        // shrink. At 216 bytes a row, 50 rows make 10800.
        std::uint64_t c = std::uint64_t(last_rows) * row_bytes();
        if (!patch32(output, pos.strip_byte_counts + 4 * (m - 1), static_cast<std::uint32_t>(c)))
            return RST_IO;
        strip_byte_counts[m - 1] = static_cast<std::uint32_t>(c);
    } else if (strip_index_ != m) {
        // The size of a compressed strip is known from strip_end alone, so exactly m strips must
        // have been ended by now.
        return RST_UNSUPPORTED_INPUT;
    }
    if (!patch32(output, pos.image_length, lines))
        return RST_IO;
    image_length = lines;
    // A page left with one strip gets its line count as RowsPerStrip, so the value does not exceed
    // the page length.
    if (m == 1 && pos.rows_per_strip != 0) {
        if (!patch32(output, pos.rows_per_strip, lines))
            return RST_IO;
        rows_per_strip_field = lines;
    }
    if (m < n) {
        // Fewer strips: the counts shrink, and a single value moves into its entry.
        if (!patch32(output, pos.strip_offsets_entry + 4, m) || !patch32(output, pos.strip_byte_counts_entry + 4, m))
            return RST_IO;
        // A reader takes a LONG with count 1 from the entry itself. The field still holds the file
        // position of the old list, which would be read as the strip's offset or size. With m of 2
        // or more the list stays in place and its surplus values are ignored.
        if (m == 1 && (!patch32(output, pos.strip_offsets_entry + 8, strip_offsets[0]) ||
                       !patch32(output, pos.strip_byte_counts_entry + 8, strip_byte_counts[0])))
            return RST_IO;
        strip_offsets.resize(m);
        strip_byte_counts.resize(m);
    }
    return RST_OK;
}

// ---- the write option ----

RstWriteTIFFOption::RstWriteTIFFOption(unsigned x_dpi, unsigned y_dpi, int encode_type, unsigned rows,
                                       const RstCodingOption* coding_option)
{
    bool valid_type = encode_type == 0 || encode_type == 1 || encode_type == 2 || encode_type == 3 ||
                      encode_type == 4 || encode_type == 6 || encode_type == 7 || encode_type == 10;
    // The coding option must be for the same encode type as the page. On a mismatch, a zero
    // resolution or an unsupported type, the error is reported and the object keeps its default
    // tags.
    if (x_dpi == 0 || y_dpi == 0 || !valid_type || (coding_option && coding_option->coding() != encode_type)) {
        rst_report(RST_INVALID_ARGUMENT, "RstWriteTIFFOption::RstWriteTIFFOption()");
        return;
    }
    x_resolution.set_double(x_dpi);
    y_resolution.set_double(y_dpi);
    rows_per_strip_field = rows;
    // Has to precede set_coding_option, which looks at compression_field.
    set_encode_type(encode_type);
    set_coding_option(coding_option);
}

void RstWriteTIFFOption::set_coding_option(const RstCodingOption* option)
{
    write_coding_option_.reset();
    if (option) {
        // The option keeps its own clone, so the caller may change or delete the original. The
        // previous clone has been released by then, and if cloning fails the option has no coding
        // option at all.
        write_coding_option_ = RstCountedPtr<RstCodingOption>(option->clone());
        if (!write_coding_option_)
            return; // clone() reported -1
    }
    if (compression_field == 6)
        ycbcr_sub_sampling = {1, 1};
}
