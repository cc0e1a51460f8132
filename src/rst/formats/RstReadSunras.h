// Sun raster files in the raster pipeline: types 0 (old), 1 (standard), 2 (byte-run coded) and 3 (RGB order)
// at 1, 8, 24 and 32 bits per pixel, with an optional colormap of equal red, green and blue planes.
//
// RstReadSunras::create builds the chain: the raw rows (RstReadSunrasRaw), or the coded blocks
// (RstReadSunrasEncode) and the byte-run decoder, then, for types 0, 1 and 2, the channel reversal that turns
// blue-green-red (and fill-blue-green-red) pixels into red-green-blue. 1-bit pixels are gray reverse (a set
// bit is black); 8-bit pixels index the colormap when there is one, padded with black to 256 entries, else
// they are gray.
//
// The header is refused when a size cannot be counted: a negative colormap length (-13), a row of width x
// depth bits or an image of height rows beyond 31 bits (-3).
#pragma once

#include <cstdint>

#include "core/InputStorage.h"
#include "core/NestedStorage.h"
#include "core/RstColormap.h"
#include "core/RstPtr.h"
#include "core/RstRead.h"

class RstSunrasHeader : public RstPrivateHeader {
public:
    static constexpr std::uint32_t MAGIC = 0x59A66A95;

    // Reads the 32 header bytes at the storage's position. status: 1 valid, -12 not a Sun raster file,
    // -201 width, -202 height, -303 depth, -13 colormap, -14 type, -3 sizes beyond 31 bits.
    explicit RstSunrasHeader(InputStorage* storage);
    RstSunrasHeader(const RstSunrasHeader&) = default;
    ~RstSunrasHeader() override = default;

    // (width x depth + 7) / 8.
    std::int32_t row_bytes() const;

    std::int32_t type = 0xFFFF;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    std::int32_t length = 0;
    std::int32_t map_length = 0;
    std::int32_t status = 1;
};

class RstReadSunras : public RstRead {
public:
    // Null without a report when the storage holds no Sun raster file; other refusals reported with
    // "RstReadSunras::private_header()". Leaves the storage after the 32 header bytes.
    static RstSunrasHeader* private_header(InputStorage* storage);
    // The last stage of the chain; without a header the storage's own. The storage must stand after the
    // header bytes when a header is given.
    static RstRead* create(InputStorage* storage, RstSunrasHeader* header);

    void header(RstHeader& out) override;
    // Reads the colormap and opens the window over the image data.
    bool initiate() override;
    int skip(unsigned n) override;
    void reset() override;

protected:
    RstReadSunras(InputStorage* storage, const RstSunrasHeader& header) : storage_(storage), sun_(header) {}
    // Bytes of the window read into out; -11 with text when the data end before the data length, after
    // which (until reset) the data count as ended: -1 without another report.
    int read_window(unsigned char* out, int n, const char* text);

    InputStorage* storage_;
    RstOwnedPtr<NestedInputStorage> window_;
    RstSunrasHeader sun_;
    RstColormapPtr colormap_;
    bool cut_ = false;
};

class RstReadSunrasRaw : public RstReadSunras {
public:
    // Types 0, 1 and 3; -2 "RstReadSunrasRaw::create()" otherwise.
    static RstRead* create(InputStorage* storage, RstSunrasHeader* header);
    int read(unsigned char* row) override;
    int row_bytes() override { return sun_.row_bytes(); }

private:
    using RstReadSunras::RstReadSunras;
};

class RstReadSunrasEncode : public RstReadSunras {
public:
    // Type 2; -2 "RstReadSunrasEncode::create()" otherwise.
    static RstRead* create(InputStorage* storage, RstSunrasHeader* header);
    int read(unsigned char* block) override;
    int row_bytes() override { return 1024; }

private:
    using RstReadSunras::RstReadSunras;
};
