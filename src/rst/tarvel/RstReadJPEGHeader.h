// Headers of JPEG files: the marker segments in front of the first scan, parsed and kept, and what the
// format probe and the readers ask of them (image header, resolution, colour type, tables).
//
// Four flavours differ by an application segment: plain, JFIF (APP "JFIF"/"JFXX"), Adobe (APP14 "Adobe")
// and JPEG fax (first APP segment "G3FAX"). status(): 1 ok; -12 not this flavour or no SOI; -13 broken;
// 13 bytes that were not markers skipped; 14 a JPGn marker met. The storage is left where the parse
// started, except after an EOI or a missing SOI.
#pragma once

#include <cstdint>
#include <vector>

#include "core/InputStorage.h"
#include "core/RstColormap.h"
#include "core/RstHeader.h"
#include "tarvel/RstJPEGMarker.h"
#include "tarvel/RstJPEGOption.h"

class RstReadJPEGHeader : public RstJPEGTypes, public RstPrivateHeader {
public:
    RstReadJPEGHeader(InputStorage* storage, bool require_full_stream);
    ~RstReadJPEGHeader() override = default;

    virtual RstHeader& rst_header();
    virtual std::int32_t x_resolution() { return 0; } // dpi
    virtual std::int32_t y_resolution() { return 0; }
    virtual RstColorType* color_type() { return nullptr; }

    // The header's own status when it is not 1, else the marker scanner's.
    std::int32_t* status() { return own_status != 1 ? &own_status : &scanner.status; }
    RstCountedPtr<RstHuffmanTableArray> dc_tables() { return huffman.dc_tables(); }
    RstCountedPtr<RstHuffmanTableArray> ac_tables() { return huffman.ac_tables(); }
    RstCountedPtr<RstJPEGQTableArray> q_tables() { return quantization.tables(); }

    // A new option with this header's tables, each kind taken from defaults' set where the header has
    // none; colour type from color_type(), else the defaults'. -1 "RstReadJPEGHeader::create_option()"
    // and null when out of memory.
    RstJPEGOption* create_option(const RstJPEGOption* defaults);

    RstJPEGMarkerFrameHeader frame;
    std::int32_t own_status = 1;
    RstJPEGMarkerComment comment;
    RstReadJPEGMarkerApplicationArray applications;
    RstJPEGMarkerScanHeader scan;
    RstReadJPEGMarkerHuffmanTableArray huffman;
    RstJPEGMarkerNumberOfLines number_of_lines;
    RstReadJPEGMarkerQuantizationTableArray quantization;
    RstJPEGMarkerRestartInterval restart;
    RstJPEGMarkerScanner scanner;
    RstHeader header;

private:
    void parse(InputStorage* storage, bool require_full_stream, int p0);
};

class RstJFIFTypes {
public:
    static constexpr int kThumbnailNone = 0;
    static constexpr int kThumbnailJPEG = 0x10;
    static constexpr int kThumbnailPalette = 0x11;
    static constexpr int kThumbnailRGB = 0x13;
};

struct RstReadJFIFAppMarker : RstJPEGMarkerApplication, RstJFIFTypes {
    // Both parse from the byte after the identifier's terminating zero.
    bool read_JFIF_segment(const std::uint8_t* bytes, std::size_t length);
    bool read_JFXX_segment(const std::uint8_t* bytes, std::size_t length);

    std::uint8_t major_version = 0;
    std::uint8_t minor_version = 0;
    std::int32_t units = 1;
    std::uint16_t x_density = 0;
    std::uint16_t y_density = 0;
    std::uint8_t x_thumbnail = 0;
    std::uint8_t y_thumbnail = 0;
    std::int32_t thumbnail_format = kThumbnailNone;
    RstColormapPtr palette;
    RstCountedPtr<std::vector<std::uint8_t>> thumbnail_data; // empty = none
};

class RstReadJFIFHeader : public RstReadJPEGHeader, public RstJFIFTypes {
public:
    explicit RstReadJFIFHeader(InputStorage* storage);
    std::int32_t x_resolution() override { return convert(jfif.x_density); }
    std::int32_t y_resolution() override { return convert(jfif.y_density); }
    RstColorType* color_type() override;

    RstReadJFIFAppMarker jfif;

private:
    std::int32_t convert(std::uint16_t density) const;
};

class RstReadAdobeJPEGHeader : public RstReadJPEGHeader {
public:
    explicit RstReadAdobeJPEGHeader(InputStorage* storage);
    RstColorType* color_type() override;

    RstJPEGMarkerApplication adobe;
    std::uint8_t transform = 0;
};

struct RstReadJPEGFAXAppMarker : RstJPEGMarkerApplication {
    // From an application segment: "G3FAX", version 1994, resolution. -1 "RstReadJPEGFAXAppMarker::set()"
    // when the payload cannot be copied.
    bool set(const RstJPEGMarkerApplication& segment);

    std::uint16_t version = 0;
    std::uint16_t resolution = 0; // dpi
};

class RstReadJPEGFaxHeader : public RstReadJPEGHeader {
public:
    explicit RstReadJPEGFaxHeader(InputStorage* storage);
    std::int32_t x_resolution() override { return fax.resolution; }
    std::int32_t y_resolution() override { return fax.resolution; }
    RstColorType* color_type() override;

    RstReadJPEGFAXAppMarker fax;
};

// The flavours of a JPEG header in the probe's order from the storage's position: JFIF, JPEG fax, then
// `between` when given, Adobe and plain. Every header made passes `keep`, which gives it back or frees it and
// gives null; the plain one passes `keep_last` instead when that is given (so that a caller can report a
// failure once, for the last try). The storage is moved back to the start before each try. The first
// header kept, else null.
RstReadJPEGHeader* rst_read_jpeg_header_flavours(InputStorage* storage, RstReadJPEGHeader* (*keep)(RstReadJPEGHeader*),
                                                 RstReadJPEGHeader* (*between)(InputStorage*),
                                                 RstReadJPEGHeader* (*keep_last)(RstReadJPEGHeader*) = nullptr);
