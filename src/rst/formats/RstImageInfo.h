// What a stored file holds, found without decoding it: RstImageInfo::create probes a storage of unknown
// content with each format's private-header function in a fixed order and describes the first format that
// recognises it (raster header, resolution, format code, page count, parsed private header).
//
// Every probe starts at byte 0 of the storage, whatever its position on entry, and the storage is back at
// that position when create returns. Probes whose format switch (RstStatusHolder::format_enabled) is off are
// skipped. A page other than 1 is looked for in paged formats (TIFF) only. A storage that no probe
// recognises gives null without a report; a probe's own report of an error ends the search as its observer
// decides.
#pragma once

#include <cstdint>

#include "core/InputStorage.h"
#include "core/RstHeader.h"

// The format codes of the probe.
class RstImageFormat {
public:
    enum Code : int {
        TIFF = 0, JPEG = 1, JPEG_FAX = 2, SUN_RASTER = 3, BMP = 4, CALS = 5, PNG = 6, GIF = 7, EDMICS_MMR = 8,
        EXIF = 9, PDF = 12, EDMICS_RLC = 13,
    };

    explicit RstImageFormat(int code = TIFF) : code(code) {}
    RstImageFormat(const RstImageFormat&) = default;
    RstImageFormat& operator=(const RstImageFormat&) = default;
    virtual ~RstImageFormat() = default;

    bool is_tiff() const { return code == TIFF; }
    // Code 1: JFIF or another JPEG.
    bool is_jfif() const { return code == JPEG; }

    int code;
};

class RstImageInfo : public RstHeader {
public:
    // Null storage, closed storage or page 0: -2 "RstImageInfo::create()". Page is 1-based. The result
    // belongs to the caller (delete it).
    static RstImageInfo* create(InputStorage* storage, unsigned page);

    // Copies header (colormap shared), keeps the rest, takes the private header, and moves the storage to
    // position.
    RstImageInfo(InputStorage* storage, int position, const RstHeader& header, int x_resolution, int y_resolution,
                 RstImageFormat format, RstPrivateHeader* private_header);
    RstImageInfo(const RstImageInfo&) = delete;
    RstImageInfo& operator=(const RstImageInfo&) = delete;
    // Releases the private header.
    ~RstImageInfo() override;

    RstImageFormat image_format() const { return format; }

    std::int32_t x_resolution = 0; // dpi, 0 when the format gives none
    std::int32_t y_resolution = 0;
    RstImageFormat format;
    InputStorage* storage = nullptr; // not owned
    std::int32_t page_count = 0;     // pages of a document format; 0 for the others
    RstPrivateHeader* private_header = nullptr;
};

// What one probe found; the probe functions of the table in RstImageInfo.cpp fill it. It owns the header
// a probe put in it until take() hands it over: a header left in it is released with it, also when a
// probe's report unwinds after the header was set, so a probe sets the header first and then asks it.
struct RstImageInfoFound {
    RstImageInfoFound() = default;
    RstImageInfoFound(const RstImageInfoFound&) = delete;
    RstImageInfoFound& operator=(const RstImageInfoFound&) = delete;
    ~RstImageInfoFound()
    {
        if (header)
            header->release();
    }
    RstPrivateHeader* take()
    {
        RstPrivateHeader* h = header;
        header = nullptr;
        return h;
    }

    RstPrivateHeader* header = nullptr;
    RstHeader raster;
    std::int32_t x_dpi = 0;
    std::int32_t y_dpi = 0;
    std::int32_t page_count = 0;
};

