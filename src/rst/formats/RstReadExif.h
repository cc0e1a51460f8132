// Exif files: a JPEG whose application segment starting "Exif" holds a TIFF structure, and a TIFF whose
// IFD0 points to an Exif IFD (tag 34665).
//
// RstReadExif::private_header gives the header of either container (null, without a report, for a storage
// that is neither); the header describes the image (raster header, resolution from IFD0) and makes its reader
// (the JPEG reader, or the TIFF strip reader). On the way the Exif tag sets are read: IFD0 with the Exif and GPS
// IFD pointers, the Exif private tags, the Interoperability and GPS IFDs as plain entries, and the IFD chain,
// each following IFD (the IFD1 thumbnail) into a header of its own; an IFD with a nested JPEG stream is
// rewritten to describe that stream.
//
// Inside a JPEG, the Exif segment's TIFF structure is read without reports: damage there means the file is
// not Exif, and it reads as the JPEG it is.
#pragma once

#include <cstdint>
#include <memory>

#include "core/ByteArrayStorage.h"
#include "core/InputStorage.h"
#include "core/RstRead.h"
#include "formats/RstExifTags.h"
#include "tarvel/RstReadJPEGHeader.h"
#include "tiff/RstReadTIFFHeader.h"

class RstReadExifTIFFHeader;

// What both Exif headers offer.
class RstReadExifHeader : public RstPrivateHeader {
public:
    ~RstReadExifHeader() override = default;
    virtual const RstHeader& rst_header() = 0;
    // The status word: 1 read, above 1 a warning, -12 not Exif, else an error.
    virtual std::int32_t* status() = 0;
    virtual bool is_tiff() = 0;
    // The header holding the tags (itself for a TIFF).
    virtual RstReadExifTIFFHeader* exif_tiff_header() = 0;
    // The JPEG header, or null for a TIFF.
    virtual RstReadJPEGHeader* jpeg_header() = 0;
    // The pixel reader over the storage the header was read from.
    virtual RstRead* create_reader(InputStorage* storage) = 0;
    // Dots per inch from IFD0's XResolution / YResolution and ResolutionUnit.
    virtual std::int32_t x_resolution() = 0;
    virtual std::int32_t y_resolution() = 0;
};

class RstExifTags {};

// The tag set of one Exif IFD0 (or a following IFD) with the Exif and GPS IFD offsets.
class RstExifTIFFHeader : public RstExifTags, public RstTIFF6Header {
public:
    enum Tag : std::uint32_t { EXIF_IFD = 34665, GPS_IFD = 34853 };
    RstExifTIFFHeader() : RstTIFF6Header(LITTLE_ENDIAN_WORD) {}

    std::uint32_t exif_ifd_offset = 0;
    std::uint32_t gps_ifd_offset = 0;
};

// An IFD kept as its entries (tag, type, count, value or offset), not interpreted.
class RstReadExifEntries : public RstReadTIFFTagsBase {
public:
    RstTIFFIFDReader* reader() override { return nullptr; }
    // Reads the entries of the IFD at offset; false when there is none there.
    bool read_entries(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset);
};

class RstReadExifInteroperability : public RstReadExifEntries {};
class RstReadExifGPSInfo : public RstReadExifEntries {};

class RstExifPrivateTagsReader;

// The Exif IFD's tags.
class RstReadExifPrivateTags : public RstExif22PrivateTags, public RstReadTIFFTagsBase {
public:
    // Made once; -1 "RstReadExifPrivateTags::reader()" and null when it cannot be.
    RstTIFFIFDReader* reader() override;

    RstReadExifInteroperability interoperability;

private:
    RstCountedPtr<RstExifPrivateTagsReader> reader_;
};

// IFD0's reader: the TIFF 6.0 tags, the Exif and GPS IFD pointers, and the nested JPEG stream.
class RstExifTIFFIFDReader : public RstTIFF6IFDReader {
public:
    RstExifTIFFIFDReader(RstExifTIFFHeader* tags, RstReadTIFFImageFileDirectory* directory)
        : RstTIFF6IFDReader(tags, directory), exif_(tags)
    {
    }
    bool read_tag(const RstReadTIFFIFDEntry& entry, DataInput& in) override;
    // Level -1 (low byte 0xFF): nothing. With JPEGInterchangeFormat above 0, the nested stream is parsed
    // (false when that fails) and, when it was, the tag set rewritten to describe it: its width and height,
    // 8 bits x 3 samples, Compression 6, one strip at JPEGInterchangeFormat, YCbCr.
    bool validate_consistency(int level, DataInput& in) override;

private:
    RstExifTIFFHeader* exif_;
};

// The Exif IFD's reader.
class RstExifPrivateTagsReader : public RstTIFFIFDReader {
public:
    RstExifPrivateTagsReader(RstReadExifPrivateTags* tags, RstReadTIFFImageFileDirectory* directory)
        : RstTIFFIFDReader(directory), tags_(tags)
    {
    }
    bool read_tag(const RstReadTIFFIFDEntry& entry, DataInput& in) override;
    bool validate(int level, DataInput& in) override { return validate_consistency(level); }
    // Level -1: nothing; otherwise the absent fields that have an Exif default take it.
    bool validate_consistency(int level);

private:
    RstReadExifPrivateTags* tags_;
};

class RstReadExifTIFFHeader : public RstExifTIFFHeader, public RstReadExifHeader, public RstReadTIFFHeaderBase {
public:
    // Empty, to be filled by read (the header inside an Exif JPEG, or a following IFD of the chain).
    explicit RstReadExifTIFFHeader(InputStorage* storage = nullptr) : storage_(storage) {}
    // Reads the storage at once.
    RstReadExifTIFFHeader(InputStorage* storage, int level);
    ~RstReadExifTIFFHeader() override = default;
    void release() override { delete this; }

    // The TIFF file header, IFD0 and the chain, then the Exif IFD (status -12 without one) and, when that was
    // read whole, the Interoperability and GPS IFDs. Errors raised by reports end in the status.
    void read(InputStorage* storage, int level);

    // IFD reading.
    RstTIFFIFDReader* reader() override;
    RstReadTIFFHeaderBase* new_header() override;
    RstTIFF6Header* header() override { return this; }

    // The Exif header's operations.
    const RstHeader& rst_header() override { return cached_rst_header(); }
    std::int32_t* status() override { return &(this->RstTIFF6Header::status); }
    bool is_tiff() override { return true; }
    RstReadExifTIFFHeader* exif_tiff_header() override { return this; }
    RstReadJPEGHeader* jpeg_header() override { return nullptr; }
    RstRead* create_reader(InputStorage* storage) override;
    std::int32_t x_resolution() override { return static_cast<std::int32_t>(x_dpi()); }
    std::int32_t y_resolution() override { return static_cast<std::int32_t>(y_dpi()); }

    RstReadExifPrivateTags private_tags;
    RstReadExifGPSInfo gps;

protected:
    InputStorage* storage_;

private:
    RstCountedPtr<RstExifTIFFIFDReader> reader_;
};

// A header of an IFD after IFD0 (the IFD1 thumbnail).
class RstReadExifThumbHeader : public RstReadExifTIFFHeader {
public:
    explicit RstReadExifThumbHeader(InputStorage* storage) : RstReadExifTIFFHeader(storage) {}
};

class RstReadExifJPEGHeader : public RstReadExifHeader, public RstReadJPEGHeader {
public:
    // Parses the JPEG header and the first application segment whose payload starts "Exif"; status -12 when
    // there is none, when its payload is 6 bytes or fewer, or when its TIFF structure does not read.
    explicit RstReadExifJPEGHeader(InputStorage* storage);
    ~RstReadExifJPEGHeader() override = default;
    void release() override { delete this; }

    RstHeader& rst_header() override { return RstReadJPEGHeader::rst_header(); }
    std::int32_t* status() override { return RstReadJPEGHeader::status(); }
    bool is_tiff() override { return false; }
    RstReadExifTIFFHeader* exif_tiff_header() override { return &exif_; }
    RstReadJPEGHeader* jpeg_header() override { return this; }
    RstRead* create_reader(InputStorage* storage) override;
    std::int32_t x_resolution() override { return exif_.x_resolution(); }
    std::int32_t y_resolution() override { return exif_.y_resolution(); }
    // Three components: YCbCr; any other count: gray.
    RstColorType* color_type() override;

private:
    std::unique_ptr<ByteArrayInputStorage> payload_;
    RstReadExifTIFFHeader exif_;
};

class RstReadExif {
public:
    // Null or closed storage: -2 "RstReadExif::private_header". The Exif JPEG header when the storage holds
    // one, else the Exif TIFF header read from the same position, else null.
    static RstReadExifHeader* private_header(InputStorage* storage);
    // The header's reader; without a header the storage's own (-12 "RstReadExif::create()" when it has none),
    // released afterwards. Null or closed storage: -2 "RstReadExif::create()".
    static RstRead* create(InputStorage* storage, RstReadExifHeader* header);
};

class RstReadExifJPEG {
public:
    // The storage is back at its position afterwards. Null or closed storage -2, no memory -1, other failures
    // than "not Exif" reported, all "RstReadExifJPEG::private_header()".
    static RstReadExifJPEGHeader* private_header(InputStorage* storage);
};

class RstReadExifTIFF {
public:
    // Read at level 3; the storage is not moved back. Texts "RstReadExifTIFF::private_header()".
    static RstReadExifTIFFHeader* private_header(InputStorage* storage);
};
