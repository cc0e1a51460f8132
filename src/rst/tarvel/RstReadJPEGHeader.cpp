/*
 * Parses the marker segments in front of a JPEG's first scan and decides which flavour of header
 * they make. The base constructor runs parse, which hands each segment to its member reader and
 * leaves the verdict in own_status. The JFIF, Adobe and fax constructors then search the
 * application segments already collected and set RST_NOT_THIS_FORMAT when theirs is not there. As
 * the verdict falls during construction, it has to be checked before the parsed fields are relied
 * on. rst_header and create_option ask the virtual color_type, so the flavour of the object
 * settles the colour.
 */
#include "tarvel/RstReadJPEGHeader.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/DataStream.h"
#include "core/RstStatus.h"

namespace {

// The frame markers fill 0xFFC0 to 0xFFCF except for DHT (0xFFC4), JPG (0xFFC8) and DAC (0xFFCC).
// Because 0xFFC4 is left out, parse can test for Huffman tables after this check.
bool is_frame_marker(int m)
{
    return (m >= 0xFFC0 && m <= 0xFFC3) || (m >= 0xFFC5 && m <= 0xFFC7) || (m >= 0xFFC9 && m <= 0xFFCB) ||
           (m >= 0xFFCD && m <= 0xFFCF);
}

} // namespace

RstReadJPEGHeader::RstReadJPEGHeader(InputStorage* storage, bool require_full_stream)
{
    if (!storage) {
        own_status = RST_INVALID_ARGUMENT;
        return;
    }
    // Taken before the search for SOI, so that parse can put the storage back in front of it.
    const int p0 = storage->tell();
    if (require_full_stream && scanner.first_marker(*storage) != 0xFFD8) {
        own_status = RST_NOT_THIS_FORMAT;
        return;
    }
    parse(storage, require_full_stream, p0);
}

// Walks from marker to marker until SOS, EOI or a failure, then turns failed and cut into
// own_status. The storage returns to p0 unless EOI ended the walk: a stream that holds only tables
// is thus consumed, and reading can go on behind it.
void RstReadJPEGHeader::parse(InputStorage* storage, bool require_full_stream, int p0)
{
    DataInput in(storage, 0);
    bool failed = false;
    bool cut = false;   // the failure is the data ending inside the header
    bool ended = false; // EOI: the storage stays after it
    try {
        for (;;) {
            const int m = scanner.next_marker(*storage);
            if (m == 0xFFD8)
                continue;
            if (m == 0xFFD9) {
                ended = true;
                break;
            }
            if (m >= 0xFFF0 && m <= 0xFFFD) {
                // Only a warning: the walk goes on, and this status stands unless the checks after
                // the loop replace it with a failure.
                own_status = RST_WARN_PASSED_OVER;
                continue;
            }
            const int start = storage->tell();
            std::uint16_t declared = 0;
            // The length counts its own two bytes and start is the offset of that length, so the
            // sum is the first byte after the segment: a length of 16 at offset 4 ends at 20. It
            // is formed in 64 bits so that a start near the top of int cannot overflow.
            const bool past_end = !in.read16(&declared) || std::int64_t(start) + declared > storage->size();
            // The length was only peeked at; the segment's reader starts on it again.
            storage->seek(start);
            bool ok = true;
            if (is_frame_marker(m))
                ok = static_cast<RstReadJPEGMarkerFrameHeader&>(frame).read(in, static_cast<RstJPEGMarker>(m));
            else if (m == 0xFFC4)
                ok = huffman.read(in);
            else if (m == 0xFFDB)
                ok = quantization.read(in);
            else if (m == 0xFFDD)
                ok = static_cast<RstReadJPEGMarkerRestartInterval&>(restart).read(in);
            else if (m >= 0xFFE0 && m <= 0xFFEF)
                ok = applications.read(in, static_cast<RstJPEGMarker>(m));
            else if (m == 0xFFFE)
                ok = static_cast<RstReadJPEGMarkerComment&>(comment).read(in);
            else if (m == 0xFFDA) {
                // SOS ends the walk whether or not it can be read, since coded image data follows
                // it instead of further header segments.
                if (!static_cast<RstReadJPEGMarkerScanHeader&>(scan).read(in)) {
                    failed = true;
                    cut = past_end;
                }
                break;
            } else {
                failed = true; // JPG, DAC, RSTn, DNL, DHP, EXP, or the search ran out
                cut = start >= storage->size();
                break;
            }
            if (!ok) {
                failed = true;
                cut = past_end;
                break;
            }
            // Move on by the segment's own length: bytes inside it that look like markers are data.
            storage->seek(start);
            std::uint16_t length = 0;
            in.read16(&length);
            // A storage that does not arrive at the requested position holds less data than the
            // segment declares, so the header counts as cut short.
            if (storage->seek(start + length) != start + length) {
                failed = true;
                cut = true;
                break;
            }
        }
    } catch (const RstStatus&) {
        // cut is set only directly before a break, so it is still false here: a thrown status
        // counts as damage, not as data that ended early.
        failed = true;
    }
    if (own_status == 1 || own_status == RST_WARN_PASSED_OVER) {
        if (require_full_stream) {
            // A stream that ends inside its header (the start of a file still being copied) is no JPEG
            // that can be told; one whose header is damaged where its bytes are present is.
            if (failed && cut)
                own_status = RST_NOT_THIS_FORMAT;
            else if (failed || huffman.segment_count == 0 || quantization.segment_count == 0)
                own_status = RST_INCONSISTENT;
        } else if (failed) {
            // Missing tables are accepted here, as a stream read without require_full_stream may
            // carry only some of them. Data that ends early is not told apart from damage.
            own_status = RST_INCONSISTENT;
        }
    }
    if (!ended)
        storage->seek(p0);
}

RstHeader& RstReadJPEGHeader::rst_header()
{
    header.width = frame.X;
    header.height = frame.Y;
    header.bits_per_sample = frame.P;
    header.samples_per_pixel = frame.Nf;
    header.color_type = color_type();
    header.sample_format = 0;
    header.encode_type = RST_ENCODE_JPEG;
    header.colormap = RstColormapPtr();
    return header;
}

// Each kind of table comes whole from one source: a header with a single quantisation table does
// not get its other destinations filled from the defaults.
RstJPEGOption* RstReadJPEGHeader::create_option(const RstJPEGOption* defaults)
{
    static const char* const kText = "RstReadJPEGHeader::create_option()";
    const RstJPEGTableSet* given = defaults && defaults->tables ? defaults->tables.get() : nullptr;
    RstJPEGOption* option = nullptr;
    try {
        RstJPEGTableSet set;
        if (auto q = q_tables())
            set.q_tables = q->tables;
        else if (given)
            set.q_tables = given->q_tables;
        if (auto ac = ac_tables())
            set.ac_tables = ac->tables;
        else if (given)
            set.ac_tables = given->ac_tables;
        if (auto dc = dc_tables())
            set.dc_tables = dc->tables;
        else if (given)
            set.dc_tables = given->dc_tables;
        RstColorType* type = color_type();
        if (!type && defaults)
            type = defaults->color_type;
        option = new RstJPEGOption(&set, type, 0, 0);
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, kText);
        return nullptr;
    }
    return option;
}

// Fields are stored as they are read, so a false return can leave the first ones set. Densities
// are big-endian: the bytes 0x01 0x2C give 300.
bool RstReadJFIFAppMarker::read_JFIF_segment(const std::uint8_t* bytes, std::size_t length)
{
    static const char* const kText = "RstReadJFIFAppMarker::read_JFIF_segment()";
    if (length < 1 || bytes[0] != 1)
        return false;
    major_version = bytes[0];
    if (length < 7) // minor, units, both densities
        return false;
    minor_version = bytes[1];
    units = bytes[2];
    x_density = static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
    y_density = static_cast<std::uint16_t>(bytes[5] << 8 | bytes[6]);
    // Units of 0 mean that the densities give only a pixel aspect ratio. That is reported but does
    // not fail the segment, and convert then returns 0 as resolution.
    if (units == 0)
        rst_report(RST_WARN_NO_RESOLUTION, kText);
    else if (units != 1 && units != 2)
        return false;
    if (length < 9)
        return false;
    x_thumbnail = bytes[7];
    y_thumbnail = bytes[8];
    thumbnail_data = RstCountedPtr<std::vector<std::uint8_t>>();
    thumbnail_format = kThumbnailNone;
    if (x_thumbnail != 0) {
        thumbnail_format = kThumbnailRGB;
        try {
            // The pixels start after nine bytes of fixed fields. The length test above keeps the
            // range from running backwards; with exactly nine bytes it is empty.
            thumbnail_data =
                RstCountedPtr<std::vector<std::uint8_t>>(new std::vector<std::uint8_t>(bytes + 9, bytes + length));
        } catch (const std::bad_alloc&) {
        }
        if (!thumbnail_data) {
            rst_report(RST_NO_MEMORY, kText);
            return false;
        }
    }
    return true;
}

// The start of the thumbnail data depends on its format: 1 for JPEG, 3 for RGB after the two
// sizes, and 771 for a palette, which puts 256 entries of 3 bytes in between. Each length test
// comes before the bytes it covers are touched, which also keeps length - pos from wrapping below
// zero.
bool RstReadJFIFAppMarker::read_JFXX_segment(const std::uint8_t* bytes, std::size_t length)
{
    static const char* const kText = "RstReadJFIFAppMarker::read_JFXX_segment()";
    if (length < 1)
        return false;
    thumbnail_format = bytes[0];
    std::size_t pos = 1;
    if (thumbnail_format == kThumbnailPalette || thumbnail_format == kThumbnailRGB) {
        if (length < 3)
            return false;
        x_thumbnail = bytes[1];
        y_thumbnail = bytes[2];
        pos = 3;
        if (thumbnail_format == kThumbnailPalette) {
            if (length - pos < 768)
                return false;
            auto* map = new (std::nothrow) RstColormap(8, 3, 256, bytes + pos);
            palette = RstColormapPtr(map);
            if (!palette) {
                rst_report(RST_NO_MEMORY, kText);
                return false;
            }
            pos += 768;
        }
    } else if (thumbnail_format != kThumbnailJPEG) {
        return false;
    }
    thumbnail_data = RstCountedPtr<std::vector<std::uint8_t>>();
    try {
        thumbnail_data =
            RstCountedPtr<std::vector<std::uint8_t>>(new std::vector<std::uint8_t>(bytes + pos, bytes + length));
    } catch (const std::bad_alloc&) {
    }
    if (!thumbnail_data) {
        rst_report(RST_NO_MEMORY, kText);
        return false;
    }
    return true;
}

RstReadJFIFHeader::RstReadJFIFHeader(InputStorage* storage) : RstReadJPEGHeader(storage, true)
{
    if (own_status <= 0)
        return;
    // Every JFIF and JFXX segment is read into the same jfif member, so later ones overwrite the
    // fields they carry, and the result of the last one decides the flavour.
    int result = -1; // -1: no segment
    for (const auto& a : applications.segments) {
        const auto& p = a.payload;
        if (p.size() < 5)
            continue;
        // The identifier takes five bytes with its terminating zero, hence the size test above and
        // the offset of 5.
        if (std::memcmp(p.data(), "JFIF", 4) == 0)
            result = jfif.read_JFIF_segment(p.data() + 5, p.size() - 5);
        else if (std::memcmp(p.data(), "JFXX", 4) == 0)
            result = jfif.read_JFXX_segment(p.data() + 5, p.size() - 5);
    }
    if (result != 1)
        own_status = RST_NOT_THIS_FORMAT;
}

std::int32_t RstReadJFIFHeader::convert(std::uint16_t density) const
{
    if (jfif.units == 1)
        return density;
    // Dots per centimetre become dots per inch, rounded to the nearest: 118 * 100 / 39.37 is about
    // 299.7 and gives 300.
    if (jfif.units == 2)
        return static_cast<std::int32_t>(std::floor(density * 100 / 39.37007874015748 + 0.5));
    return 0;
}

RstColorType* RstReadJFIFHeader::color_type()
{
    return frame.Nf == 1 ? rst_color_type_gray() : rst_color_type_ycbcr();
}

RstReadAdobeJPEGHeader::RstReadAdobeJPEGHeader(InputStorage* storage) : RstReadJPEGHeader(storage, true)
{
    if (own_status <= 0)
        return;
    // The first matching segment wins. The transform byte follows the five letters and three
    // 16-bit fields, at index 11, so the payload needs at least 12 bytes.
    for (const auto& a : applications.segments)
        if (a.marker == 0xFFEE && a.payload.size() >= 12 && std::memcmp(a.payload.data(), "Adobe", 5) == 0) {
            adobe = a;
            transform = a.payload[11];
            return;
        }
    own_status = RST_NOT_THIS_FORMAT;
}

RstColorType* RstReadAdobeJPEGHeader::color_type()
{
    switch (frame.Nf) {
    case 1:
        return rst_color_type_gray();
    case 3:
        return transform == 0 ? rst_color_type_rgb() : rst_color_type_ycbcr();
    case 4:
        return rst_color_type_cmyk();
    default:
        return rst_color_type_unknown();
    }
}

bool RstReadJPEGFAXAppMarker::set(const RstJPEGMarkerApplication& segment)
{
    const auto& p = segment.payload;
    if (p.size() < 10 || std::memcmp(p.data(), "G3FAX", 5) != 0)
        return false;
    // Byte 5 ends the identifier; version and resolution follow, high byte first. 1994 is stored
    // as 0x07 0xCA, and a resolution of 200 as 0x00 0xC8.
    const auto v = static_cast<std::uint16_t>(p[6] << 8 | p[7]);
    if (v != 1994)
        return false;
    try {
        static_cast<RstJPEGMarkerApplication&>(*this) = segment;
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstReadJPEGFAXAppMarker::set()");
        return false;
    }
    version = v;
    resolution = static_cast<std::uint16_t>(p[8] << 8 | p[9]);
    return true;
}

RstReadJPEGFaxHeader::RstReadJPEGFaxHeader(InputStorage* storage) : RstReadJPEGHeader(storage, true)
{
    if (own_status <= 0)
        return;
    // Only the first application segment is tried: a G3FAX segment behind another one does not
    // make a fax header.
    if (applications.segments.empty() || !fax.set(applications.segments.front()))
        own_status = RST_NOT_THIS_FORMAT;
}

RstColorType* RstReadJPEGFaxHeader::color_type()
{
    // A frame length of 0 means no frame header was read. The null lets create_option fall back on
    // the colour type of its defaults.
    if (frame.Lf == 0)
        return nullptr;
    return frame.Nf == 1 ? rst_color_type_lstar() : rst_color_type_itu_lab();
}

RstReadJPEGHeader* rst_read_jpeg_header_flavours(InputStorage* storage, RstReadJPEGHeader* (*keep)(RstReadJPEGHeader*),
                                                 RstReadJPEGHeader* (*between)(InputStorage*),
                                                 RstReadJPEGHeader* (*keep_last)(RstReadJPEGHeader*))
{
    struct PlainHeader : RstReadJPEGHeader {
        explicit PlainHeader(InputStorage* s) : RstReadJPEGHeader(s, true) {}
    };
    // The storage must not be null, as its position is taken at once. Each try parses the header
    // anew from here.
    const int p = storage->tell();
    if (RstReadJPEGHeader* h = keep(new (std::nothrow) RstReadJFIFHeader(storage)))
        return h;
    storage->seek(p);
    if (RstReadJPEGHeader* h = keep(new (std::nothrow) RstReadJPEGFaxHeader(storage)))
        return h;
    if (between) {
        storage->seek(p);
        if (RstReadJPEGHeader* h = between(storage))
            return h;
    }
    storage->seek(p);
    if (RstReadJPEGHeader* h = keep(new (std::nothrow) RstReadAdobeJPEGHeader(storage)))
        return h;
    storage->seek(p);
    // Plain comes last because it asks for no application segment: tried earlier, it would also
    // accept the JFIF, fax and Adobe files.
    return (keep_last ? keep_last : keep)(new (std::nothrow) PlainHeader(storage));
}
