#include "tiff/RstReadTIFFHeader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>

#include "core/NestedStorage.h"
#include "core/RstColorType.h"
#include "core/RstStatus.h"
#include "tarvel/RstReadJPEGHeader.h"

namespace {

// A position the storage can address, or -1.
long long storage_offset(std::uint32_t offset)
{
    return offset > static_cast<std::uint32_t>(INT_MAX) ? -1 : static_cast<long long>(offset);
}

bool seek_to(DataInput& in, std::uint32_t offset)
{
    long long at = storage_offset(offset);
    return at >= 0 && in.seek(static_cast<int>(at)) == at;
}

// True when the storage ends inside the directory at offset: inside its entry count, its entries or its
// next-directory offset, or among the values laid out after it. A writer that puts the directory after the
// data writes the values of its out-of-line entries right behind it, one after another (word aligned), so
// a file still being written or copied ends there. Values that lie elsewhere beyond the end are the
// directory's own fault and are left to its reading; so is a count no directory may hold.
bool directory_cut(DataInput& in, std::uint32_t offset)
{
    std::uint16_t count = 0;
    if (!seek_to(in, offset) || !in.read16(&count))
        return true;
    if (count == 0 || count > RstReadTIFFImageFileDirectory::max_entries)
        return false;
    const long long size = in.size();
    RstReadTIFFImageFileDirectory dir;
    if (!seek_to(in, offset))
        return true;
    dir.read(in, false);
    if (dir.state == RstReadTIFFImageFileDirectory::INPUT_FAILED)
        return true;
    if (size < 0)
        return false;
    const std::uint64_t end = std::uint64_t(offset) + 2 + 12ULL * count + 4;
    auto after = [end](const RstReadTIFFIFDEntry& e) { return e.is_out_of_line() && e.value >= end; };
    std::uint64_t laid_out = end;
    for (const auto& e : dir.entries)
        if (after(e))
            laid_out += e.value_bytes() + (e.value_bytes() & 1);
    for (const auto& e : dir.entries) {
        const std::uint64_t last = std::uint64_t(e.value) + e.value_bytes();
        if (after(e) && last > static_cast<std::uint64_t>(size) && last <= laid_out)
            return true;
    }
    return false;
}

// Status code c at the lenient levels (above 1), -c at the strict ones.
int level_code(int level, int c)
{
    return level > 1 ? c : -c;
}

} // namespace

bool rst_read_tiff_file_header(InputStorage* storage, RstTIFFImageFileHeader& out)
{
    if (!storage)
        return false;
    DataInput in(storage, 1);
    unsigned char order[2];
    if (in.read(order, 2) != 2)
        return false;
    std::uint32_t word = std::uint32_t(order[0]) | std::uint32_t(order[1]) << 8;
    if (word != RstTIFFTypes::BIG_ENDIAN_WORD && word != RstTIFFTypes::LITTLE_ENDIAN_WORD)
        return false;
    in.set_byte_order(rst_tiff_data_order(word));
    std::uint16_t version = 0;
    std::uint32_t first = 0;
    if (!in.read16(&version) || !in.read32(&first))
        return false;
    // 43 announces 64-bit offsets, which this reader does not understand; the caller sees the version.
    if (version == RstTIFFTypes::BIGTIFF_VERSION) {
        out.version = version;
        return false;
    }
    out.byte_order = word;
    out.version = version;
    out.first_ifd_offset = first;
    return true;
}

// --- entries ---------------------------------------------------------------------------------------------

bool RstReadTIFFIFDEntry::read(DataInput& in, bool report)
{
    std::uint16_t t = 0, ty = 0;
    std::uint32_t c = 0;
    bool ok = in.read16(&t);
    ok = in.read16(&ty) && ok;
    ok = in.read32(&c) && ok;
    tag = t;
    type = ty;
    count = c;
    value = 0;
    if (is_out_of_line()) {
        std::uint32_t v = 0;
        ok = in.read32(&v) && ok;
        value = v;
        if (!ok) {
            state = READ_FAILED;
            if (report)
                rst_report(RST_IO, "RstReadTIFFIFDEntry::read()");
            return false;
        }
        long long size = in.size();
        if (std::uint64_t(value) + value_bytes() > static_cast<std::uint64_t>(size > 0 ? size : 0)) {
            state = OUTSIDE_STORAGE;
            return false;
        }
        return true;
    }
    unsigned char b[4] = {0, 0, 0, 0};
    switch (type) {
    case BYTE:
    case ASCII:
    case SBYTE:
    case UNDEFINED:
        ok = in.read(b, 4) == 4 && ok;
        value = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        break;
    case SHORT:
    case SSHORT: {
        std::uint16_t lo = 0, hi = 0;
        ok = in.read16(&lo) && ok;
        ok = in.read16(&hi) && ok;
        value = std::uint32_t(lo) | std::uint32_t(hi) << 16;
        break;
    }
    default: {
        std::uint32_t v = 0;
        ok = in.read32(&v) && ok;
        value = v;
        break;
    }
    }
    if (!ok) {
        state = READ_FAILED;
        if (report)
            rst_report(RST_IO, "RstReadTIFFIFDEntry::read()");
        return false;
    }
    return true;
}

std::uint32_t RstReadTIFFIFDEntry::single_value() const
{
    if (count >= 2 || is_out_of_line())
        return value;
    switch (type) {
    case BYTE:
    case ASCII:
    case UNDEFINED:
        return value & 0xFF;
    case SBYTE:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(value & 0xFF)));
    case SHORT:
        return value & 0xFFFF;
    case SSHORT:
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value & 0xFFFF)));
    default:
        return value;
    }
}

template <class Dest>
bool rst_read_tiff_ifd_entry_values(const RstReadTIFFIFDEntry& entry, DataInput& in, Dest& out)
{
    unsigned size = 0;
    bool is_signed = false;
    switch (entry.type) {
    case RstTIFFTypes::BYTE:
    case RstTIFFTypes::ASCII:
    case RstTIFFTypes::UNDEFINED:
        size = 1;
        break;
    case RstTIFFTypes::SBYTE:
        size = 1;
        is_signed = true;
        break;
    case RstTIFFTypes::SHORT:
        size = 2;
        break;
    case RstTIFFTypes::SSHORT:
        size = 2;
        is_signed = true;
        break;
    case RstTIFFTypes::LONG:
    case RstTIFFTypes::SLONG:
    case RstTIFFTypes::IFD:
        size = 4;
        break;
    default:
        rst_report(RST_WARN_PASSED_OVER, "rst_read_tiff_ifd_entry_values() - unsupported TIFF Tag Type");
        return false;
    }
    using Element = typename Dest::value_type;
    // Out-of-line values were checked to lie within the storage; in-line ones are at most 4 bytes.
    try {
        out.assign(entry.count, Element(0));
    } catch (const std::bad_alloc&) {
        out.clear();
    } catch (const std::length_error&) {
        out.clear();
    }
    if (out.size() < entry.count) {
        rst_report(RST_NO_MEMORY, "rst_read_tiff_ifd_entry_values()");
        return false;
    }
    auto convert = [&](std::uint32_t raw) {
        std::uint32_t v = raw;
        if (is_signed && size == 1)
            v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(raw)));
        else if (is_signed && size == 2)
            v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(raw)));
        return static_cast<Element>(v);
    };
    if (entry.is_out_of_line()) {
        // A failed seek or read leaves the remaining values 0.
        if (!seek_to(in, entry.value))
            return true;
        // Read in blocks: a strip list of a page of 1-row strips holds thousands of values.
        const bool little = in.byte_order() == 1;
        unsigned char block[4096];
        std::uint32_t i = 0;
        while (i < entry.count) {
            const std::uint32_t want = std::min<std::uint32_t>(entry.count - i, sizeof block / size);
            const int got = in.read(block, static_cast<int>(want * size));
            const std::uint32_t whole = got > 0 ? static_cast<std::uint32_t>(got) / size : 0;
            for (std::uint32_t k = 0; k < whole; ++k, ++i) {
                const unsigned char* b = block + k * size;
                std::uint32_t raw = b[0];
                if (size == 2)
                    raw = little ? (b[0] | b[1] << 8) : (b[0] << 8 | b[1]);
                else if (size == 4)
                    raw = little ? (b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24)
                                 : (std::uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
                out[i] = convert(raw);
            }
            if (whole < want)
                break;
        }
    } else {
        for (std::uint32_t i = 0; i < entry.count; ++i) {
            std::uint32_t shift = 8 * size * i;
            std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
            out[i] = convert((entry.value >> shift) & mask);
        }
    }
    return true;
}

template bool rst_read_tiff_ifd_entry_values(const RstReadTIFFIFDEntry&, DataInput&, std::string&);
template bool rst_read_tiff_ifd_entry_values(const RstReadTIFFIFDEntry&, DataInput&, std::vector<std::uint8_t>&);
template bool rst_read_tiff_ifd_entry_values(const RstReadTIFFIFDEntry&, DataInput&, std::vector<std::uint16_t>&);
template bool rst_read_tiff_ifd_entry_values(const RstReadTIFFIFDEntry&, DataInput&, std::vector<std::uint32_t>&);

bool RstReadTIFFIFDEntry::read_string(DataInput& in, std::string& out) const
{
    if (!rst_read_tiff_ifd_entry_values(*this, in, out))
        return false;
    if (!out.empty() && out.back() == '\0')
        out.pop_back();
    return true;
}

bool RstReadTIFFIFDEntry::read_bytes(DataInput& in, std::vector<std::uint8_t>& out) const
{
    return rst_read_tiff_ifd_entry_values(*this, in, out);
}

bool RstReadTIFFIFDEntry::read_shorts(DataInput& in, std::vector<std::uint16_t>& out) const
{
    return rst_read_tiff_ifd_entry_values(*this, in, out);
}

bool RstReadTIFFIFDEntry::read_longs(DataInput& in, std::vector<std::uint32_t>& out) const
{
    return rst_read_tiff_ifd_entry_values(*this, in, out);
}

bool RstReadTIFFIFDEntry::read_rational(DataInput& in, RstRational& out) const
{
    std::uint32_t n = 0, d = 0;
    if (!seek_to(in, value) || !in.read32(&n) || !in.read32(&d))
        return false;
    out = RstRational(n, d);
    return true;
}

bool RstReadTIFFIFDEntry::read_values(DataInput& in, std::vector<RstRational>& out) const
{
    // Only whole values the storage can hold are sized: the entry lies within the storage when it is
    // out of line, and in-line rationals do not exist.
    std::uint64_t n = is_out_of_line() ? count : 0;
    try {
        out.assign(n, RstRational(0, 1));
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    if (out.size() < n) {
        rst_report(RST_NO_MEMORY, "RstReadTIFFIFDEntry::read_values()");
        return false;
    }
    if (!seek_to(in, value))
        return n == 0;
    for (auto& r : out) {
        std::uint32_t num = 0, den = 0;
        if (!in.read32(&num) || !in.read32(&den))
            return false;
        r = RstRational(num, den);
    }
    return true;
}

// --- directory --------------------------------------------------------------------------------------------

int RstReadTIFFImageFileDirectory::read(DataInput& in, bool report)
{
    std::uint16_t n = 0;
    in.read16(&n);
    entries.clear();
    next_ifd = 0;
    if (n == 0 || n > max_entries) {
        state = BAD_COUNT;
        if (report)
            rst_report(RST_INCONSISTENT, "RstReadTIFFImageFileDirectory::read() - too many entries of IFD ( maybe broken ) ");
        return 0;
    }
    try {
        entries.assign(n, RstReadTIFFIFDEntry());
    } catch (const std::bad_alloc&) {
        state = NO_MEMORY;
        rst_report(RST_NO_MEMORY, "RstReadTIFFImageFileDirectory::read()");
        return 0;
    }
    state = COMPLETE;
    for (auto& e : entries) {
        if (e.read(in, report))
            continue;
        state = static_cast<int>(e.state);
        if (e.state != RstReadTIFFIFDEntry::OUTSIDE_STORAGE) {
            entries.clear();
            return 0;
        }
    }
    std::uint32_t next = 0;
    if (!in.read32(&next)) {
        state = INPUT_FAILED;
        next_ifd = 0;
        if (report)
            rst_report(RST_IO, "RstReadTIFFImageFileDirectory::read() - can't get Next IFD Offset.");
        return n;
    }
    next_ifd = next;
    return n;
}

// --- headers ------------------------------------------------------------------------------------------------

int RstReadTIFFTagsBase::read_ifd_at(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset,
                                     int level)
{
    long long at = storage_offset(offset);
    if (at < 0 || storage->seek(static_cast<int>(at)) != at) {
        // Nothing to read there: the directory ends as an input failure.
        directory.entries.clear();
        directory.state = RstReadTIFFImageFileDirectory::INPUT_FAILED;
    }
    int start = storage->tell();
    DataInput in(storage, rst_tiff_data_order(byte_order));
    RstTIFFIFDReader* r = reader();
    if (!r || !r->read(in, level))
        return 0;
    int moved = storage->tell() - start;
    return moved != 0 ? moved : 1;
}

RstReadTIFFHeaderBase::~RstReadTIFFHeaderBase()
{
    for (RstReadTIFFHeaderBase* h : sub_headers)
        delete h;
    sub_headers.clear();
    RstReadTIFFHeaderBase* h = next;
    next = nullptr;
    while (h) {
        RstReadTIFFHeaderBase* following = h->next;
        h->next = nullptr;
        delete h;
        h = following;
    }
}

bool RstReadTIFFHeaderBase::admit(std::uint32_t offset)
{
    if (depth_ > rst_tiff_max_sub_ifd_depth || !visited_->insert(offset).second) {
        header()->status = RST_INCONSISTENT;
        return false;
    }
    return true;
}

int RstReadTIFFHeaderBase::read(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset,
                                bool sub_ifds, int level)
{
    if (!storage)
        return 0;
    return read_checked(storage, byte_order, offset, sub_ifds, level);
}

int RstReadTIFFHeaderBase::read_checked(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset,
                                        bool sub_ifds, int level)
{
    int start = storage->tell();
    header()->byte_order = byte_order;
    if (!admit(offset))
        return 0;
    if (read_ifd_at(storage, byte_order, offset, level) == 0)
        return 0;
    if (sub_ifds) {
        const std::vector<std::uint32_t> offsets = header()->sub_ifds;
        try {
            sub_headers.reserve(offsets.size());
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, "RstReadTIFFHeaderBase::read()");
            return 0;
        }
        for (std::uint32_t sub : offsets) {
            RstReadTIFFHeaderBase* h = new_header();
            if (!h) {
                header()->status = RST_NO_MEMORY;
                break;
            }
            sub_headers.push_back(h);
            h->visited_ = visited_;
            h->depth_ = depth_ + 1;
            h->read_checked(storage, byte_order, sub, true, level);
        }
    }
    int moved = storage->tell() - start;
    return moved != 0 ? moved : 1;
}

int RstReadTIFFHeaderBase::read_page(InputStorage* storage, int page, bool sub_ifds, int level)
{
    if (!storage)
        return 0;
    int start = storage->tell();
    RstTIFFImageFileHeader file;
    if (!rst_read_tiff_file_header(storage, file)) {
        header()->status = file.version == RstTIFFTypes::BIGTIFF_VERSION ? RST_UNSUPPORTED_OPTION : RST_NOT_THIS_FORMAT;
        return storage->tell() - start;
    }
    DataInput in(storage, rst_tiff_data_order(file.byte_order));
    // A file that ends inside its first directory (the start of a file still being written or copied)
    // holds no TIFF this reader can tell.
    if (directory_cut(in, file.first_ifd_offset)) {
        header()->status = RST_NOT_THIS_FORMAT;
        return storage->tell() - start;
    }
    int n = page == 0 ? 1 : page;
    RstReadTIFFImageFileDirectory hop;
    std::uint32_t offset = file.first_ifd_offset;
    std::set<std::uint32_t> hopped;
    for (int i = 1; i < n && offset != 0; ++i) {
        // A page past the cap of a chain that goes on that far is refused as the whole chain is.
        if (i >= rst_tiff_max_pages) {
            header()->status = RST_INCONSISTENT;
            return storage->tell() - start;
        }
        hopped.insert(offset);
        if (!seek_to(in, offset)) {
            offset = 0;
            break;
        }
        hop.read(in, true);
        offset = hop.next_ifd;
        if (hopped.count(offset)) {
            // The chain points back at a page already passed: it ends there, without a page of its own.
            header()->status = RST_INCONSISTENT;
            return storage->tell() - start;
        }
    }
    if (offset == 0)
        header()->status = RST_PAGE_BEYOND_LAST;
    else
        read_checked(storage, file.byte_order, offset, sub_ifds, level);
    return storage->tell() - start;
}

int RstReadTIFFHeaderBase::read_all_ifds(InputStorage* storage, int level)
{
    if (!storage)
        return 0;
    int start = storage->tell();
    read_page(storage, 0, true, level);
    if (header()->status <= 0)
        return storage->tell() - start;
    RstReadTIFFHeaderBase* current = this;
    int pages = 1;
    while (current->directory.next_ifd != 0) {
        // A chain longer than any document, or one that points back at a directory already read, ends at
        // the last good page; the tag set carries -13 for the caller to report.
        if (++pages > rst_tiff_max_pages || visited_->count(current->directory.next_ifd)) {
            header()->status = RST_INCONSISTENT;
            break;
        }
        RstReadTIFFHeaderBase* h = new_header();
        if (!h) {
            header()->status = RST_NO_MEMORY;
            break;
        }
        h->visited_ = visited_;
        h->read_checked(storage, header()->byte_order, current->directory.next_ifd, true, level);
        if (h->header()->status <= 0) {
            // The failed directory stays linked: its status tells why the chain ended.
            current->next = h;
            break;
        }
        current->next = h;
        current = h;
    }
    return storage->tell() - start;
}

// --- the reading skeleton and type checks -------------------------------------------------------------------

bool RstTIFFIFDReader::read(DataInput& in, int level)
{
    bool ok = directory_->read(in, verbose()) > 0;
    for (const auto& e : directory_->entries) {
        if (e.state != RstReadTIFFIFDEntry::USABLE)
            continue;
        ok = read_tag(e, in) && ok;
    }
    return validate(level, in) && ok;
}

bool RstTIFFIFDReader::validate(int, DataInput&)
{
    return true;
}

bool RstTIFFIFDReader::create_nested_info(int, DataInput&)
{
    return true;
}

std::uint32_t RstTIFFIFDReader::type_bit(std::uint32_t type)
{
    if (type < 1 || type > 13)
        return 0x8;
    return 1u << (type - 1);
}

bool RstTIFFIFDReader::check_tag_type(std::uint32_t accepted, std::uint32_t tolerated,
                                      const RstReadTIFFIFDEntry& entry)
{
    std::uint32_t bit = type_bit(entry.type);
    if (bit & accepted)
        return true;
    int code = (bit & tolerated) ? RST_WARN_REPAIRED : RST_INCONSISTENT;
    rst_report(code, "RstTIFFIFDReader::check_tag_type()");
    return code > 0;
}

namespace {
constexpr std::uint32_t T_BYTE = 0x1, T_ASCII = 0x2, T_SHORT = 0x4, T_LONG = 0x8, T_RATIONAL = 0x10,
                        T_SBYTE = 0x20, T_UNDEFINED = 0x40, T_SRATIONAL = 0x200, T_IFD = 0x1000;
}

bool RstTIFFIFDReader::check_byte(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_BYTE, T_SHORT | T_LONG | T_ASCII | T_UNDEFINED, e);
}
bool RstTIFFIFDReader::check_ascii(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_ASCII, T_BYTE | T_SBYTE | T_UNDEFINED, e);
}
bool RstTIFFIFDReader::check_short(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_SHORT, T_LONG, e);
}
bool RstTIFFIFDReader::check_long(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_LONG, T_SHORT, e);
}
bool RstTIFFIFDReader::check_rational(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_RATIONAL, T_SRATIONAL, e);
}
bool RstTIFFIFDReader::check_undefined(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_UNDEFINED, T_BYTE | T_ASCII | T_SHORT | T_LONG, e);
}
bool RstTIFFIFDReader::check_srational(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_SRATIONAL, T_RATIONAL, e);
}
bool RstTIFFIFDReader::check_short_or_long(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_SHORT | T_LONG, 0, e);
}
bool RstTIFFIFDReader::check_byte_or_short(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_BYTE | T_SHORT, T_LONG | T_UNDEFINED, e);
}
bool RstTIFFIFDReader::check_integer(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_BYTE | T_SHORT | T_LONG, T_UNDEFINED, e);
}
bool RstTIFFIFDReader::check_ifd(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_LONG | T_IFD, T_SHORT, e);
}
bool RstTIFFIFDReader::check_rational_or_long(const RstReadTIFFIFDEntry& e)
{
    return check_tag_type(T_RATIONAL | T_LONG, T_SHORT | T_SRATIONAL, e);
}

// --- TIFF 6.0 tags ----------------------------------------------------------------------------------------------

bool RstTIFF6IFDReader::read_tag(const RstReadTIFFIFDEntry& e, DataInput& in)
{
    RstTIFF6Header& t = *tags_;
    using T = RstTIFF6Types;
    auto single = [&](std::uint32_t& field) {
        check_long(e);
        field = e.single_value();
    };
    auto single_short = [&](std::uint32_t& field) {
        check_short(e);
        field = e.single_value();
    };
    auto single_sl = [&](std::uint32_t& field) {
        check_short_or_long(e);
        field = e.single_value();
    };
    auto shorts = [&](std::vector<std::uint16_t>& field) {
        check_short(e);
        e.read_shorts(in, field);
    };
    auto ascii = [&](std::string& field) {
        check_ascii(e);
        e.read_string(in, field);
    };
    auto rational = [&](RstRational& field) {
        check_rational(e);
        e.read_rational(in, field);
    };
    auto rationals = [&](std::vector<RstRational>& field) {
        check_rational(e);
        e.read_values(in, field);
    };
    std::uint32_t scratch = 0;
    switch (e.tag) {
    case T::NEW_SUBFILE_TYPE: single(t.new_subfile_type); break;
    case T::FREE_OFFSETS: single(t.free_offsets); break;
    case T::FREE_BYTE_COUNTS: single(t.free_byte_counts); break;
    case T::T4_OPTIONS: single(t.t4_options); break;
    case T::T6_OPTIONS: single(t.t6_options); break;
    case T::JPEG_INTERCHANGE_FORMAT: single(t.jpeg_interchange_format); break;
    case T::JPEG_INTERCHANGE_FORMAT_LENGTH: single(t.jpeg_interchange_format_length); break;
    case T::SUBFILE_TYPE: single_short(t.subfile_type); break;
    case T::COMPRESSION:
        single_short(scratch);
        t.set_compression(static_cast<std::int32_t>(scratch));
        break;
    case T::PHOTOMETRIC_INTERPRETATION:
        single_short(scratch);
        t.photometric_interpretation = static_cast<std::int32_t>(scratch);
        break;
    case T::THRESHHOLDING: single_short(t.threshholding); break;
    case T::CELL_WIDTH: single_short(t.cell_width); break;
    case T::CELL_LENGTH: single_short(t.cell_length); break;
    case T::FILL_ORDER: single_short(t.fill_order); break;
    case T::ORIENTATION: single_short(t.orientation); break;
    case T::SAMPLES_PER_PIXEL: single_short(t.samples_per_pixel); break;
    case T::PLANAR_CONFIGURATION: single_short(t.planar_configuration); break;
    case T::GRAY_RESPONSE_UNIT: single_short(t.gray_response_unit); break;
    case T::RESOLUTION_UNIT: single_short(t.resolution_unit); break;
    case T::PREDICTOR:
        single_short(scratch);
        t.predictor = static_cast<std::uint16_t>(scratch);
        break;
    case T::INK_SET:
        single_short(scratch);
        t.ink_set = static_cast<std::uint16_t>(scratch);
        break;
    case T::NUMBER_OF_INKS: single_short(t.number_of_inks); break;
    case T::JPEG_PROC: single_short(t.jpeg_proc); break;
    case T::JPEG_RESTART_INTERVAL: single_short(t.jpeg_restart_interval); break;
    case T::YCBCR_POSITIONING: single_short(t.ycbcr_positioning); break;
    case T::IMAGE_WIDTH: single_sl(t.image_width); break;
    case T::IMAGE_LENGTH: single_sl(t.image_length); break;
    case T::ROWS_PER_STRIP: single_sl(t.rows_per_strip_field); break;
    case T::TILE_WIDTH: single_sl(t.tile_width); break;
    case T::TILE_LENGTH: single_sl(t.tile_length); break;
    case T::BITS_PER_SAMPLE: shorts(t.bits_per_sample); break;
    case T::MIN_SAMPLE_VALUE: shorts(t.min_sample_value); break;
    case T::MAX_SAMPLE_VALUE: shorts(t.max_sample_value); break;
    case T::GRAY_RESPONSE_CURVE: shorts(t.gray_response_curve); break;
    case T::PAGE_NUMBER: shorts(t.page_number); break;
    case T::TRANSFER_FUNCTION: shorts(t.transfer_function); break;
    case T::COLOR_MAP: shorts(t.color_map); break;
    case T::HALFTONE_HINTS: shorts(t.halftone_hints); break;
    case T::SAMPLE_FORMAT: shorts(t.sample_format); break;
    case T::TRANSFER_RANGE: shorts(t.transfer_range); break;
    case T::JPEG_LOSSLESS_PREDICTORS: shorts(t.jpeg_lossless_predictors); break;
    case T::JPEG_POINT_TRANSFORMS: shorts(t.jpeg_point_transforms); break;
    case T::YCBCR_SUB_SAMPLING: shorts(t.ycbcr_sub_sampling); break;
    case T::DOT_RANGE:
        check_byte_or_short(e);
        e.read_shorts(in, t.dot_range);
        break;
    case T::EXTRA_SAMPLES:
        check_byte_or_short(e);
        e.read_shorts(in, t.extra_samples);
        break;
    case T::STRIP_OFFSETS:
        check_short_or_long(e);
        e.read_longs(in, t.strip_offsets);
        break;
    case T::STRIP_BYTE_COUNTS:
        check_short_or_long(e);
        e.read_longs(in, t.strip_byte_counts);
        break;
    case T::TILE_BYTE_COUNTS:
        check_short_or_long(e);
        e.read_longs(in, t.tile_byte_counts);
        break;
    case T::TILE_OFFSETS:
        check_long(e);
        e.read_longs(in, t.tile_offsets);
        break;
    case T::JPEG_Q_TABLES:
        check_long(e);
        e.read_longs(in, t.jpeg_q_tables);
        break;
    case T::JPEG_DC_TABLES:
        check_long(e);
        e.read_longs(in, t.jpeg_dc_tables);
        break;
    case T::JPEG_AC_TABLES:
        check_long(e);
        e.read_longs(in, t.jpeg_ac_tables);
        break;
    case T::SUB_IFDS:
        check_ifd(e);
        e.read_longs(in, t.sub_ifds);
        break;
    case T::S_MIN_SAMPLE_VALUE:
        check_integer(e);
        e.read_longs(in, t.s_min_sample_value);
        break;
    case T::S_MAX_SAMPLE_VALUE:
        check_integer(e);
        e.read_longs(in, t.s_max_sample_value);
        break;
    case T::DOCUMENT_NAME: ascii(t.document_name); break;
    case T::IMAGE_DESCRIPTION: ascii(t.image_description); break;
    case T::MAKE: ascii(t.make); break;
    case T::MODEL: ascii(t.model); break;
    case T::PAGE_NAME: ascii(t.page_name); break;
    case T::SOFTWARE: ascii(t.software); break;
    case T::DATE_TIME: ascii(t.date_time); break;
    case T::ARTIST: ascii(t.artist); break;
    case T::HOST_COMPUTER: ascii(t.host_computer); break;
    case T::INK_NAMES: ascii(t.ink_names); break;
    case T::TARGET_PRINTER: ascii(t.target_printer); break;
    case T::COPYRIGHT: ascii(t.copyright); break;
    case T::X_RESOLUTION: rational(t.x_resolution); break;
    case T::Y_RESOLUTION: rational(t.y_resolution); break;
    case T::X_POSITION: rational(t.x_position); break;
    case T::Y_POSITION: rational(t.y_position); break;
    case T::WHITE_POINT: rationals(t.white_point); break;
    case T::PRIMARY_CHROMATICITIES: rationals(t.primary_chromaticities); break;
    case T::YCBCR_COEFFICIENTS: rationals(t.ycbcr_coefficients); break;
    case T::REFERENCE_BLACK_WHITE:
        check_rational_or_long(e);
        if (e.type == RstTIFFTypes::RATIONAL) {
            e.read_values(in, t.reference_black_white);
            t.reference_black_white_values.assign(t.reference_black_white.size(), 0);
            for (std::size_t i = 0; i < t.reference_black_white.size(); ++i) {
                const RstRational& r = t.reference_black_white[i];
                // A zero denominator gives 0.
                double v = r.denominator ? double(r.numerator) / r.denominator + 0.5 : 0.0;
                t.reference_black_white_values[i] = static_cast<std::uint32_t>(v);
            }
        } else {
            e.read_longs(in, t.reference_black_white_values);
            t.reference_black_white.assign(t.reference_black_white_values.size(), RstRational(0, 1));
            for (std::size_t i = 0; i < t.reference_black_white_values.size(); ++i)
                t.reference_black_white[i].set_double(t.reference_black_white_values[i]);
        }
        break;
    case T::JPEG_TABLES:
        check_undefined(e);
        read_jpeg_tables(in, e.value, e.count);
        break;
    case T::ICC_PROFILE:
        check_undefined(e);
        e.read_bytes(in, t.icc_profile);
        break;
    default:
        return false;
    }
    return true;
}

bool RstTIFF6IFDReader::read_jpeg_tables(DataInput& in, std::uint32_t offset, std::uint32_t length)
{
    tags_->jpeg_tables = offset;
    // A stream of tables only (SOI, DQT, DHT, EOI) in a window of the value's bytes.
    const long long size = in.size();
    if (offset > static_cast<std::uint32_t>(INT_MAX) || static_cast<long long>(offset) >= size ||
        in.seek(static_cast<int>(offset)) != static_cast<int>(offset))
        return false;
    const long long window = std::min<long long>(length, size - offset);
    NestedInputStorage tables(&in, static_cast<int>(window));
    RstReadJPEGHeader header(&tables, false);
    if (*header.status() <= 0)
        return false;
    std::unique_ptr<RstJPEGOption> option(header.create_option(nullptr));
    if (!option || !option->tables)
        return false;
    // Without quantisation tables or one kind of Huffman table the set cannot decode a strip.
    auto any = [](const auto& list) {
        return std::any_of(list.begin(), list.end(), [](const auto& t) { return bool(t); });
    };
    const RstJPEGTableSet& set = *option->tables;
    if (!any(set.q_tables) || !any(set.dc_tables) || !any(set.ac_tables))
        return false;
    try {
        tags_->jpeg_table_set = RstCountedPtr<RstJPEGTableSet>(new RstJPEGTableSet(set));
    } catch (const std::bad_alloc&) {
        tags_->jpeg_table_set = RstCountedPtr<RstJPEGTableSet>();
    }
    if (!tags_->jpeg_table_set) {
        tags_->status = RST_NO_MEMORY;
        return false;
    }
    return true;
}

void RstTIFF6IFDReader::finding(int code, const char* text)
{
    tags_->status = code;
    rst_report(code, text);
}

bool RstTIFF6IFDReader::validate_consistency(int level, DataInput& in)
{
    if (level == -1)
        return true;
    switch (directory_->state) {
    case RstReadTIFFImageFileDirectory::INPUT_FAILED:
        tags_->status = RST_IO;
        return false;
    case RstReadTIFFImageFileDirectory::NO_MEMORY:
        tags_->status = RST_NO_MEMORY;
        return false;
    case RstReadTIFFImageFileDirectory::BAD_COUNT:
        tags_->status = RST_INCONSISTENT;
        return false;
    case RstReadTIFFImageFileDirectory::ENTRIES_OUTSIDE:
        tags_->status = RST_WARN_REPAIRED;
        break;
    default:
        break;
    }
    tags_->rows_per_strip();
    if (tags_->rows_per_strip_field == 0xFFFFFFFFu && tags_->strip_offsets.size() == 1)
        tags_->rows_per_strip_field = tags_->image_length;
    if (tags_->bits_per_sample.empty()) {
        tags_->bits_per_sample.assign(1, 1);
        if (tags_->bits_per_sample.empty()) {
            tags_->status = RST_NO_MEMORY;
            rst_report(RST_NO_MEMORY, "RstTIFFIFDToTIFF6Header::validate_consistency()");
            return false;
        }
    }
    if (level == 0)
        return true;
    if (level > 2 && !create_nested_info(level, in))
        return false;
    return check_and_modify(level, in);
}

bool RstTIFF6IFDReader::create_nested_info(int level, DataInput& in)
{
    RstTIFF6Header& t = *tags_;
    if (t.compression_field != 6)
        return true;
    if (t.jpeg_interchange_format == 0 ||
        (!t.strip_offsets.empty() && t.jpeg_interchange_format > t.strip_offsets[0])) {
        finding(level_code(level, RST_WARN_REPAIRED),
                "RstTIFF6IFDReader::create_nested_info()- jpeg_interchange_format doesn't exist or conflicts with "
                "strip_offsets.");
        // Without strip offsets there is nothing to repair from; the later check reports them missing.
        if (!t.strip_offsets.empty())
            t.jpeg_interchange_format = t.strip_offsets[0];
    }
    if (t.jpeg_interchange_format == 0)
        return true;
    // The stream is parsed in a window from JPEGInterchangeFormat, JPEGInterchangeFormatLength bytes long (to
    // the end of the storage when that is 0 or reaches past it).
    InputStorage* storage = in.link();
    const int back = storage->tell();
    const long long at = storage_offset(t.jpeg_interchange_format);
    const long long size = storage->size();
    RstReadJPEGHeader* h = nullptr;
    if (at >= 0 && at < size && storage->seek(static_cast<int>(at)) == at) {
        long long length = size - at;
        if (t.jpeg_interchange_format_length != 0 && t.jpeg_interchange_format_length < length)
            length = t.jpeg_interchange_format_length;
        NestedInputStorage window(storage, static_cast<int>(length));
        h = rst_read_jpeg_header_flavours(&window, [](RstReadJPEGHeader* parsed) -> RstReadJPEGHeader* {
            if (parsed && *parsed->status() > 0)
                return parsed;
            if (parsed)
                parsed->release();
            return nullptr;
        }, nullptr);
    }
    storage->seek(back);
    if (!h) {
        finding(level_code(level, RST_WARN_REPAIRED),
                "RstTIFF6IFDReader::create_nested_info() - the nested JPEG stream can't be parsed.");
        return false;
    }
    const RstHeader& nested = h->rst_header();
    const std::int32_t x = h->x_resolution(), y = h->y_resolution();
    auto* info = new (std::nothrow) NestedInfo(nested, static_cast<unsigned>(std::max(0, x)),
                                               static_cast<unsigned>(std::max(0, y)));
    h->release();
    if (!info) {
        tags_->status = RST_NO_MEMORY;
        rst_report(RST_NO_MEMORY, "RstTIFF6IFDReader::create_nested_info()");
        return false;
    }
    nested_info_ = RstCountedPtr<NestedInfo>(info);
    if (!nested_info_) {
        tags_->status = RST_NO_MEMORY;
        rst_report(RST_NO_MEMORY, "RstTIFF6IFDReader::create_nested_info()");
        return false;
    }
    return true;
}

bool RstTIFF6IFDReader::check_and_modify(int level, DataInput&)
{
    RstTIFF6Header& t = *tags_;
    const NestedInfo* nested = nested_info_.get();
    if (t.strip_offsets.empty()) {
        // An entry passed over because its values lie beyond the end of the file is there, but unusable.
        const bool outside = std::any_of(directory_->entries.begin(), directory_->entries.end(), [](const auto& e) {
            return e.tag == RstTIFF6Types::STRIP_OFFSETS && e.state == RstReadTIFFIFDEntry::OUTSIDE_STORAGE;
        });
        finding(RST_INCONSISTENT, outside
                                      ? "RstTIFF6IFDReader::check_and_modify() - strip_offsets lie outside the file."
                                      : "RstTIFF6IFDReader::check_and_modify() - strip_offsets doesn't exist.");
        return false;
    }
    // 2. Photometric. A bilevel CCITT page keeps PhotometricInterpretation 1: min-is-black fax pages exist.
    if (nested && nested->color_type) {
        int p = RstTIFF6Header::photometric(*nested);
        if (t.photometric_interpretation != p) {
            finding(level_code(level, RST_WARN_PHOTOMETRIC_REPAIRED),
                    "RstTIFF6IFDReader::check_and_modify() - photometric_interpretation conflicts with the nested "
                    "image's one.");
            t.photometric_interpretation = p;
        }
    }
    // 3, 4. Resolutions; a zero denominator counts as no resolution.
    auto resolution = [&](RstRational& r, unsigned nested_dpi, unsigned own_dpi, const char* conflict,
                          const char* missing) {
        if (nested && nested_dpi != 0) {
            if (own_dpi != nested_dpi) {
                finding(own_dpi == 0 ? RST_WARN_NO_RESOLUTION : 200, conflict);
                r = RstRational(nested_dpi, 1);
                t.resolution_unit = 2;
            }
        } else if (r.denominator == 0 || r.numerator == 0) {
            if (r.denominator == 0)
                r = RstRational(0, 1);
            finding(level_code(level, RST_WARN_NO_RESOLUTION), missing);
        }
    };
    resolution(t.x_resolution, nested ? nested->x_dpi : 0, t.x_dpi(),
               "RstTIFF6IFDReader::check_and_modify() - x_resolution conflicts with the nested image's one.",
               "RstTIFF6IFDReader::check_and_modify() - no x_resolution.");
    resolution(t.y_resolution, nested ? nested->y_dpi : 0, t.y_dpi(),
               "RstTIFF6IFDReader::check_and_modify() - y_resolution doesn't exist or conflicts with the nested "
               "image's one.",
               "RstTIFF6IFDReader::check_and_modify() - no y_resolution.");
    // 5. Width and length.
    if (!nested || t.tile_offsets.size() > 1) {
        // A page without a width or length fails here, once: its status keeps the code, so that no later
        // step reports the same page again.
        if (t.image_width == 0) {
            finding(RST_NO_WIDTH, "RstTIFF6IFDReader::check_and_modify()");
            return false;
        }
        if (t.image_length == 0) {
            finding(RST_NO_LENGTH, "RstTIFF6IFDReader::check_and_modify()");
            return false;
        }
    } else {
        std::uint32_t w = static_cast<std::uint32_t>(nested->width);
        std::uint32_t h = static_cast<std::uint32_t>(nested->height);
        if (t.image_width != w) {
            finding(t.image_width == 0 ? 101 : 201,
                    "RstTIFF6IFDReader::check_and_modify() - width doesn't exist or conflicts with the nested "
                    "image's one.");
            t.image_width = w;
        }
        if (t.strip_offsets.size() == 1 && t.image_length != h) {
            finding(t.image_length == 0 ? 102 : RST_WARN_STRIP_ADJUSTED,
                    "RstTIFF6IFDReader::check_and_modify() - height doesn't exist or conflicts with the nested "
                    "image's one.");
            t.image_length = h;
            t.rows_per_strip_field = h;
        }
    }
    // A raster's width and height are 31-bit numbers: a page that says more cannot be delivered.
    if (!t.size_fits_raster()) {
        finding(RST_UNSUPPORTED_OPTION,
                "RstTIFF6IFDReader::check_and_modify() - image_width or image_length is too large.");
        return false;
    }
    // 6. Samples.
    if (nested) {
        std::uint32_t s = static_cast<std::uint32_t>(nested->samples_per_pixel);
        if (t.samples_per_pixel != s) {
            finding(t.samples_per_pixel == 0 ? 103 : RST_WARN_BITS_REPAIRED,
                    "RstTIFF6IFDReader::check_and_modify() - samples_per_pixel doesn't exist or conflicts with the "
                    "nested image's one.");
            t.samples_per_pixel = s;
        }
    } else if (RstColorType* c = t.rst_header()) {
        if (c->channels() > 0) {
            // Palette pages (PhotometricInterpretation 3, or a TIFF-FX page with a ColorMap) hold one index.
            std::uint32_t expected = t.photometric_interpretation == 3 || !t.color_map.empty()
                                         ? 1u
                                         : static_cast<std::uint32_t>(c->channels());
            bool gray = c == rst_color_type_gray() || c == rst_color_type_gray_reverse();
            if (t.samples_per_pixel < expected ||
                (t.samples_per_pixel > expected && gray && !t.bits_per_sample.empty() && t.bits_per_sample[0] == 1)) {
                finding(level_code(level, RST_WARN_BITS_REPAIRED),
                        "RstTIFF6IFDReader::check_and_modify() - samples_per_pixel doesn't exist or conflicts with "
                        "photometric_interpretation.");
                t.samples_per_pixel = expected;
            }
        }
    }
    // 7. One BitsPerSample value per sample. Samples beyond what any page holds are left to the strip reader
    // to refuse; the list is not grown for them.
    if (t.bits_per_sample.size() != t.samples_per_pixel) {
        finding(level_code(level, RST_WARN_BITS_REPAIRED),
                "RstTIFF6IFDReader::check_and_modify() - bits_per_sample doesn't exist or conflicts with "
                "samples_per_pixel.");
        std::uint16_t last = t.bits_per_sample.empty() ? 1 : t.bits_per_sample.back();
        try {
            t.bits_per_sample.resize(std::min<std::uint32_t>(t.samples_per_pixel, 0xFFFF), last);
        } catch (const std::bad_alloc&) {
        }
        if (t.bits_per_sample.size() < std::min<std::uint32_t>(t.samples_per_pixel, 0xFFFF)) {
            rst_report(RST_NO_MEMORY, "RstTIFF6IFDReader::check_and_modify()");
            return false;
        }
    }
    // 8. Bits per sample value.
    if (nested) {
        std::uint16_t b = static_cast<std::uint16_t>(nested->bits_per_sample);
        if (!t.bits_per_sample.empty() && t.bits_per_sample[0] != b) {
            finding(RST_WARN_BITS_REPAIRED,
                    "RstTIFF6IFDReader::check_and_modify() - bits_per_sample conflicts with the nested image's one.");
            std::fill(t.bits_per_sample.begin(), t.bits_per_sample.end(), b);
        }
    } else if (!t.bits_per_sample.empty() && t.bits_per_sample[0] != 1 &&
               ((t.compression_field >= 2 && t.compression_field <= 4) || t.compression_field == 9)) {
        finding(level_code(level, RST_WARN_BITS_REPAIRED),
                "RstTIFF6IFDReader::check_and_modify() - bits_per_sample conflicts with compression.");
        t.bits_per_sample[0] = 1;
    }
    // 9. Rows per strip.
    std::uint32_t r = t.rows_per_strip();
    if (t.image_length < r || (t.strip_offsets.size() == 1 && t.image_length != r)) {
        finding(level_code(level, RST_WARN_REPAIRED),
                "RstTIFF6IFDReader::check_and_modify() - rows_per_strip conflicts with image_length.");
        t.rows_per_strip_field = t.image_length;
    }
    // An uncompressed strip is read through a window of 31-bit byte positions: one that spans more bytes
    // than that cannot be delivered (nor stored in any file the storages open).
    if (t.compression_field == 1 && !t.is_tiled() && !t.bits_per_sample.empty()) {
        const std::int64_t rows = std::min<std::uint32_t>(t.rows_per_strip(), t.image_length);
        const std::int64_t row = rst_line_bytes64(t.image_width, t.samples_per_pixel, t.bits_per_sample[0]);
        if (row > 0 && rows > std::int64_t{INT_MAX} / row) {
            finding(RST_UNSUPPORTED_OPTION, "RstTIFF6IFDReader::check_and_modify() - a strip is too large.");
            return false;
        }
    }
    // 10. Planar configuration.
    if (t.planar_configuration != 1 && (nested || t.samples_per_pixel == 1)) {
        finding(level_code(level, RST_WARN_REPAIRED),
                "RstTIFF6IFDReader::check_and_modify() - planar_configuration conflicts with other attributes.");
        t.planar_configuration = 1;
    }
    // 11. JPEG stream length.
    if (t.compression_field == 6 && !t.strip_byte_counts.empty() && t.jpeg_interchange_format != 0) {
        std::uint32_t j = t.jpeg_interchange_format, n = t.jpeg_interchange_format_length, s = t.strip_offsets[0];
        std::uint32_t end = j + n;
        if (j <= s && s <= end) {
            if (s == end) {
                finding(level_code(level, RST_WARN_REPAIRED),
                        "RstTIFF6IFDReader::check_and_modify() - jpeg_interchange_format_length is too small.");
                t.jpeg_interchange_format_length = n + t.strip_byte_counts[0];
            }
        } else {
            t.jpeg_length_repaired = 1;
            finding(RST_WARN_REPAIRED, "RstTIFF6IFDReader::check_and_modify() - jpeg_interchange_format_length is "
                                       "too small or something wrong.");
        }
    }
    // 12. Strip byte counts.
    if (t.strip_byte_counts.size() != t.strip_offsets.size()) {
        finding(RST_WARN_REPAIRED, "RstTIFF6IFDReader::check_and_modify() - invalid strip_byte_counts.");
        try {
            t.strip_byte_counts.resize(t.strip_offsets.size(), 0);
        } catch (const std::bad_alloc&) {
        }
        if (t.strip_byte_counts.size() < t.strip_offsets.size()) {
            rst_report(RST_NO_MEMORY, "RstTIFF6IFDReader::check_and_modify()");
            return false;
        }
    }
    // 13. YCbCr subsampling.
    if (t.ycbcr_sub_sampling.empty() && t.photometric_interpretation == 6) {
        if (t.compression_field == 1 && !t.strip_byte_counts.empty() &&
            std::uint64_t(t.strip_byte_counts[0]) == std::uint64_t(t.row_bytes()) * t.rows_per_strip())
            t.ycbcr_sub_sampling = {1, 1};
        if (t.ycbcr_sub_sampling.empty())
            t.ycbcr_sub_sampling = {2, 2};
    }
    // A ColorMap shorter than 2^BitsPerSample entries per component is padded with zeros, so that every
    // index a pixel can hold has an entry.
    if (!t.color_map.empty() && !t.bits_per_sample.empty() && t.bits_per_sample[0] <= 16) {
        std::size_t a = std::size_t(1) << t.bits_per_sample[0];
        std::size_t n = t.color_map.size() / 3;
        if (n < a) {
            std::vector<std::uint16_t> padded(3 * a, 0);
            for (std::size_t c = 0; c < 3; ++c)
                std::copy_n(t.color_map.begin() + c * n, n, padded.begin() + c * a);
            t.color_map.swap(padded);
            t.colormap_ = RstColormapPtr();
        }
    }
    return t.status > 0;
}

// --- TIFF-FX tags ---------------------------------------------------------------------------------------------

RstTIFFFXIFDReader::~RstTIFFFXIFDReader()
{
    delete global_reader_;
}

bool RstTIFFFXIFDReader::read(DataInput& in, int level)
{
    bool ok = RstTIFFIFDReader::read(in, level);
    if (ok && fx_->global_parameters_ifd != 0)
        return read_global_parameters(in, fx_->global_parameters_ifd);
    return ok;
}

RstTIFFGlobalParameteresReader* RstTIFFFXIFDReader::globalparam_reader()
{
    if (global_reader_)
        return global_reader_;
    if (!fx_->global_parameters_) {
        fx_->global_parameters_ = RstCountedPtr<RstTIFFGlobalParameters>(new (std::nothrow) RstTIFFGlobalParameters());
        if (!fx_->global_parameters_) {
            rst_report(RST_NO_MEMORY, "RstTIFFFXIFDReader::globalparam_reader");
            return nullptr;
        }
    }
    global_reader_ = new (std::nothrow) RstTIFFGlobalParameteresReader(fx_->global_parameters_.get(), directory_);
    if (!global_reader_)
        rst_report(RST_NO_MEMORY, "RstTIFFFXIFDReader::globalparam_reader()");
    return global_reader_;
}

bool RstTIFFFXIFDReader::read_tag(const RstReadTIFFIFDEntry& e, DataInput& in)
{
    if (RstTIFF6IFDReader::read_tag(e, in))
        return true;
    if (fx_->global_parameters_ifd != 0) {
        RstTIFFGlobalParameteresReader* g = globalparam_reader();
        // The global reader fills the set the tag set held when it was made.
        if (g && fx_->global_parameters_ && g->read_tag(e, in))
            return true;
    }
    RstTIFFFXHeader& t = *fx_;
    using T = RstTIFFFXTypes;
    switch (e.tag) {
    case T::BAD_FAX_LINES:
        check_short_or_long(e);
        t.bad_fax_lines = static_cast<std::int32_t>(e.single_value());
        break;
    case T::CLEAN_FAX_DATA:
        check_short(e);
        t.clean_fax_data = static_cast<std::int32_t>(e.single_value());
        break;
    case T::CONSECUTIVE_BAD_FAX_LINES:
        check_short_or_long(e);
        t.consecutive_bad_fax_lines = static_cast<std::int32_t>(e.single_value());
        break;
    case T::INDEXED:
        check_short(e);
        t.indexed = e.single_value();
        break;
    case T::GLOBAL_PARAMETERS_IFD:
        check_ifd(e);
        t.global_parameters_ifd = e.single_value();
        break;
    case T::DECODE:
        check_srational(e);
        RstReadTIFFFXHeader::read_decode_values(in, e, t.decode);
        break;
    case T::DEFAULT_IMAGE_COLOR:
        check_short(e);
        e.read_shorts(in, t.default_image_color);
        break;
    case T::STRIP_ROW_COUNTS:
        check_long(e);
        e.read_longs(in, t.strip_row_counts);
        break;
    case T::IMAGE_LAYER:
        check_short_or_long(e);
        e.read_longs(in, t.image_layer);
        break;
    default:
        return false;
    }
    return true;
}

bool RstTIFFFXIFDReader::read_global_parameters(DataInput& in, std::uint32_t offset)
{
    if (!seek_to(in, offset)) {
        fx_->global_parameters_.reset();
        return true;
    }
    InputStorage* storage = in.link();
    RstReadTIFFGlobalParameters* g = new (std::nothrow) RstReadTIFFGlobalParameters(storage, fx_->byte_order);
    if (!g) {
        fx_->status = RST_NO_MEMORY;
        return false;
    }
    if (g->status > 0) {
        fx_->global_parameters_ = RstCountedPtr<RstTIFFGlobalParameters>(g);
        // The reader made earlier filled the set now replaced.
        delete global_reader_;
        global_reader_ = nullptr;
    } else {
        delete g;
        fx_->global_parameters_.reset();
        delete global_reader_;
        global_reader_ = nullptr;
    }
    return true;
}

bool RstTIFFGlobalParameteresReader::read_tag(const RstReadTIFFIFDEntry& e, DataInput& in)
{
    RstTIFFGlobalParameters& g = *parameters_;
    switch (e.tag) {
    case RstTIFFFXTypes::PROFILE_TYPE:
        check_long(e);
        g.profile_type = e.single_value();
        break;
    case RstTIFFFXTypes::FAX_PROFILE:
        check_byte(e);
        g.fax_profile = e.single_value();
        break;
    case RstTIFFFXTypes::CODING_METHODS:
        check_long(e);
        g.coding_methods = e.single_value();
        break;
    case RstTIFFFXTypes::VERSION_YEAR:
        check_byte(e);
        e.read_bytes(in, g.version_year);
        break;
    case RstTIFFFXTypes::MODE_NUMBER:
        check_byte(e);
        g.mode_number = static_cast<std::int32_t>(e.single_value());
        break;
    default:
        return false;
    }
    return true;
}

RstReadTIFFGlobalParameters::RstReadTIFFGlobalParameters(InputStorage* storage, std::uint32_t byte_order)
{
    if (!storage || read_ifd_at(storage, byte_order, static_cast<std::uint32_t>(storage->tell()), 2) == 0)
        status = 0;
}

RstReadTIFFGlobalParameters::~RstReadTIFFGlobalParameters()
{
    delete reader_;
}

RstTIFFIFDReader* RstReadTIFFGlobalParameters::reader()
{
    if (!reader_) {
        reader_ = new (std::nothrow) RstTIFFGlobalParameteresReader(this, &directory);
        if (!reader_)
            rst_report(RST_NO_MEMORY, "RstReadTIFFGlobalParameters::reader()");
    }
    return reader_;
}

// --- the read tag set ---------------------------------------------------------------------------------------

RstReadTIFFFXHeader::~RstReadTIFFFXHeader()
{
    reader_.reset();
}

RstTIFFIFDReader* RstReadTIFFFXHeader::reader()
{
    if (!reader_) {
        reader_ = RstCountedPtr<RstTIFFFXIFDReader>(new (std::nothrow) RstTIFFFXIFDReader(this, &directory));
        if (!reader_)
            rst_report(RST_NO_MEMORY, "RstReadTIFFFXHeader::RstReadTIFFFXHeader()");
    }
    return reader_.get();
}

RstReadTIFFHeaderBase* RstReadTIFFFXHeader::new_header()
{
    return new (std::nothrow) RstReadTIFFFXHeader();
}

bool RstReadTIFFFXHeader::strip_rows(std::vector<std::uint32_t>& rows)
{
    if (strip_row_counts.empty()) {
        if (!RstTIFF6Header::strip_rows(rows))
            return false;
    } else {
        // One count per strip, or the strips cannot be told apart.
        if (strip_row_counts.size() != strip_offsets.size()) {
            rst_report(RST_INCONSISTENT, "RstReadTIFFHeader::tile_specs() - strip_row_counts conflicts with "
                                         "strip_offsets.");
            return false;
        }
        try {
            rows = strip_row_counts;
        } catch (const std::bad_alloc&) {
            rst_report(RST_NO_MEMORY, "RstReadTIFFHeader::tile_specs()");
            return false;
        }
    }
    // Strips beyond ImageLength deliver no lines: a page never has more lines than it says.
    if (image_length != UNKNOWN_LENGTH) {
        std::uint64_t left = image_length;
        for (auto& r : rows) {
            r = static_cast<std::uint32_t>(std::min<std::uint64_t>(r, left));
            left -= r;
        }
    }
    return true;
}

bool RstReadTIFFFXHeader::read_decode_values(DataInput& in, const RstReadTIFFIFDEntry& entry,
                                             std::vector<RstTIFFDecodeRange>& decode)
{
    // Values out of line lie within the storage; in-line entries hold no whole pair.
    std::size_t pairs = entry.is_out_of_line() ? entry.count / 2 : 0;
    RstTIFFDecodeRange fresh{0, 1, 0, 1};
    try {
        decode.assign(pairs, fresh);
    } catch (const std::bad_alloc&) {
        decode.clear();
    }
    if (decode.size() < pairs) {
        rst_report(RST_NO_MEMORY, "RstReadTIFFHeader::read_decode_values()");
        return false;
    }
    if (pairs == 0)
        return true;
    if (!seek_to(in, entry.value))
        return false;
    for (auto& d : decode) {
        std::uint32_t v[4] = {0, 0, 0, 0};
        for (auto& x : v)
            if (!in.read32(&x))
                return false;
        d = RstTIFFDecodeRange{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                               static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
    }
    return true;
}

RstReadTIFFHeader::RstReadTIFFHeader(InputStorage* storage, int level)
{
    try {
        if (read_all_ifds(storage, level) == 0 && status > 0)
            status = 0;
    } catch (const RstStatus& s) {
        status = s.code <= 0 ? s.code : 0;
        ended_by_report = true;
    }
}

RstReadTIFFHeader::RstReadTIFFHeader(InputStorage* storage, int page, bool sub_ifds, int level)
{
    try {
        if (read_page(storage, page, sub_ifds, level) == 0 && status > 0)
            status = 0;
    } catch (const RstStatus& s) {
        status = s.code <= 0 ? s.code : 0;
        ended_by_report = true;
    }
}

RstReadTIFFHeader::RstReadTIFFHeader(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset,
                                     bool sub_ifds, int level)
{
    try {
        if (read(storage, byte_order, offset, sub_ifds, level) == 0 && status > 0)
            status = 0;
    } catch (const RstStatus& s) {
        status = s.code <= 0 ? s.code : 0;
        ended_by_report = true;
    }
}

RstReadTIFFHeaderBase* RstReadTIFFHeader::new_header()
{
    return new (std::nothrow) RstReadTIFFHeader();
}

RstLabEncoding RstReadTIFFHeader::lab_encoding() const
{
    const RstLabEncoding& fallback = rst_default_lab_encoding();
    RstLabEncoding e;
    e.L = fallback.L;
    e.a = fallback.a;
    e.b = fallback.b;
    RstLabChannelRange* channels[3] = {&e.L, &e.a, &e.b};
    const std::size_t pairs = std::min<std::size_t>(decode.size(), 3);
    for (std::size_t c = 0; c < pairs; ++c) {
        const RstTIFFDecodeRange& d = decode[c];
        const int bps = bits_per_sample.empty() ? 0 : bits_per_sample[std::min(c, bits_per_sample.size() - 1)];
        const double min = double(d.min_numerator) / double(d.min_denominator);
        const double max = double(d.max_numerator) / double(d.max_denominator);
        const double range = max - min;
        const double offset = -min * (std::ldexp(1.0, bps) - 1) / range;
        const double r = std::round(range), o = std::round(offset);
        const bool sound = (bps == 8 || bps == 16) && std::isfinite(range) && range > 0 && std::isfinite(offset) &&
                           r >= 1 && r <= double(INT_MAX) && o >= double(INT_MIN) && o <= double(INT_MAX);
        if (!sound) {
            rst_report(RST_WARN_REPAIRED, "RstReadTIFFHeader::lab_encoding()");
            RstLabEncoding d8;
            d8.L = fallback.L;
            d8.a = fallback.a;
            d8.b = fallback.b;
            return d8;
        }
        channels[c]->bits = 8;
        channels[c]->range = int(r);
        channels[c]->offset = int(o);
    }
    return e;
}
