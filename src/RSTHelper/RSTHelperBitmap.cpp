/*
 * Turns an image file into a device-independent bitmap in one global memory block: header,
 * palette, then the rows from the bottom up. _RSTHelperCreateDIB drives the work: it fills a
 * header from the file, builds a chain of readers that may shrink the page and brings it to gray
 * or blue-first colour, then corrects the header from the chain's real output. Only then is the
 * block allocated and filled row by row. The header is shared by these steps, and its size fields
 * count only after that correction. The two exported functions differ just in whether they pass
 * size limits.
 */
#include "RSTHelperBitmap.h"

#include "RSTHelperChain.h"
#include "RSTHelperProbe.h"

#include "codec/RstDecodeRLE.h"
#include "codec/RstEncodeRLE.h"
#include "color/RstApplyColormap.h"
#include "color/RstConvertBits.h"
#include "color/RstProcessCommand.h"
#include "color/RstTransformColorTo.h"
#include "geometry/RstScale.h"
#include "geometry/RstScaleCommand.h"
#include "geometry/RstScaleIAR.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

bool dib_gray(const RstHeader& h)
{
    return h.color_type && h.color_type->is_gray() && h.samples_per_pixel == 1 &&
           (h.bits_per_sample == 1 || h.bits_per_sample == 8);
}

bool dib_rgb(const RstHeader& h)
{
    return h.color_type && h.color_type->is_rgb() && h.samples_per_pixel == 3 && h.bits_per_sample == 8;
}

// The condition for rows to be copied into a bitmap as they are: raw, no colormap, a size above
// zero, and 1 or 8 bit gray or 24 bit colour. The end of the colour chain and the header fitting
// both test it.
bool dib_rows(const RstHeader& h)
{
    return h.encode_type == RST_ENCODE_RAW && h.sample_format == 0 && h.colormap.empty() && h.width > 0 &&
           h.height > 0 && (dib_gray(h) || dib_rgb(h));
}

} // namespace

// Shrinks a bilevel page to 8 bit gray at the wanted size, adding stages to the input reader.
RstRead* _RSTHelperCreateReduceRstLink(RstRead* input, unsigned width, unsigned height, unsigned new_width,
                                       unsigned new_height)
{
    RstRead* chain = input;
    const char* text = "_RSTHelperCreateReduceRstLink()";
    unsigned larger = std::max(width, height);
    // Very large pages are first cut so that the longer side is 7000, working on run-length rows.
    // Example: 14000 by 10000 has ratio 0.5 and becomes 7000 by 5000.
    if (larger > 7000) {
        double ratio = 7000.0 / larger;
        // A side that would come to nothing keeps one pixel.
        int w = std::max(1, int(width * ratio));
        unsigned h = std::max(1u, unsigned(height * ratio));
        rsthelper_chain(chain, [](RstRead* r) { return RstEncodeRLE::create(r); }, text);
        rsthelper_chain(chain, [&](RstRead* r) { return RstScaleNN::create(r, w, h); }, text);
    }
    // Read after the cut above, because that may have left the rows run-length encoded; the tests
    // below depend on it.
    RstHeader h = rsthelper_header(chain);
    // Reductions of more than four times go in two stages: to four times the target while still
    // bilevel, then by 4 on each axis as gray. Example: 5000 to 1000 wide exceeds 4000, so it
    // passes through 4000. The products are 64 bit so that the comparison cannot wrap.
    if (std::uint64_t(width) > 4 * std::uint64_t(new_width)) {
        if (h.encode_type == RST_ENCODE_RAW)
            rsthelper_chain(chain, [](RstRead* r) { return RstEncodeRLE::create(r); }, text);
        rsthelper_chain(chain, [&](RstRead* r) { return RstScaleOR::create(r, int(4 * new_width), 4 * new_height); },
                        text);
        // The rows must be raw again before the bits are widened to samples, and the final bitmap
        // takes raw rows only.
        rsthelper_chain(chain, [](RstRead* r) { return RstDecodeRLE::create(r); }, text);
        rsthelper_chain(chain, [](RstRead* r) { return RstConvertBits1To8::create(r, 0, 255); }, text);
        auto by_width = [](RstRead* r) { return RstScaleWidthIAR::create(r, 4); };
        auto by_height = [](RstRead* r) { return RstScaleHeightIAR::create(r, 4); };
        // Both axes are reduced in either case; only the order differs, width first for pages
        // taller than wide.
        if (width < height) {
            rsthelper_chain(chain, by_width, text);
            rsthelper_chain(chain, by_height, text);
        } else {
            rsthelper_chain(chain, by_height, text);
            rsthelper_chain(chain, by_width, text);
        }
    } else {
        // Decoding is needed only if the 7000 cut has encoded the rows. The page then goes to gray
        // and straight to the target size.
        if (h.encode_type == RST_ENCODE_RLE)
            rsthelper_chain(chain, [](RstRead* r) { return RstDecodeRLE::create(r); }, text);
        rsthelper_chain(chain, [](RstRead* r) { return RstConvertBits1To8::create(r, 0, 255); }, text);
        rsthelper_chain(chain, [&](RstRead* r) { return RstScalePP::create(r, int(new_width), new_height); }, text);
    }
    return chain;
}

RstRead* _RSTHelperTransformColorToDIB(RstRead* input)
{
    RstRead* chain = input;
    const char* text = "_RSTHelperTransformColorToDIB()";
    RstHeader h = rsthelper_header(chain);
    // The palette is resolved first, since the colour type tests below concern real samples, not
    // indices. Four-bit indices are widened without rescaling because index 5 must still pick
    // entry 5.
    if (!h.colormap.empty()) {
        if (h.bits_per_sample == 4)
            rsthelper_chain(chain, [](RstRead* r) { return RstConvertBits4To8NoRangeConversion::create(r); }, text);
        rsthelper_chain(chain, [](RstRead* r) { return RstApplyColormap::create(r); }, text);
        // Each added stage can change the format, so the header is read again before the next
        // decision.
        h = rsthelper_header(chain);
    }
    RstColorType* type = h.color_type;
    // Three-sample RGB and gray need no colour change, hence the empty branches. YCbCr goes to
    // RGB; anything else, including an unknown type or RGB with another sample count, goes to
    // gray.
    if (type && type->is_rgb() && h.samples_per_pixel == 3) {
    } else if (type && type->is_gray()) {
    } else {
        RstColorType* target = type && type->is_ycbcr() ? rst_color_type_rgb() : rst_color_type_gray();
        rsthelper_chain(chain, [&](RstRead* r) { return RstTransformColorTo::create(r, target); }, text);
        h = rsthelper_header(chain);
    }
    // The bitmap takes gray at 1 or 8 bits only, so 4 bit gray is enlarged to 8.
    if (h.color_type && h.color_type->is_gray() && h.samples_per_pixel == 1 && h.bits_per_sample == 4)
        rsthelper_chain(chain, [](RstRead* r) { return RstEnlargeBits4To8::create(r); }, text);
    // Catches formats that none of the steps above brings into shape, such as 16 bit samples.
    if (!dib_rows(rsthelper_header(chain)))
        rsthelper_not_made(text);
    return chain;
}

// Sets the header's size fields from what the reader really delivers, which may differ from the
// file after scaling and colour conversion. On false the header is unchanged.
bool rsthelper_fit_dib_header(BITMAPINFOHEADER& header, RstRead* reader)
{
    RstHeader h = rsthelper_header(reader);
    if (!dib_rows(h))
        return false;
    std::uint64_t bits = std::uint64_t(h.bits_per_sample) * std::uint64_t(h.samples_per_pixel);
    // Computed in 64 bits because biSizeImage holds 32. Rows are padded to four bytes: 101 pixels
    // of 24 bits take 303 bytes, stored as 304, so 50 rows need 15200.
    std::uint64_t size = rsthelper_dib_stride(bits, std::uint64_t(h.width)) * std::uint64_t(h.height);
    if (size > 0xFFFFFFFFu)
        return false;
    header.biWidth = h.width;
    header.biHeight = h.height;
    header.biBitCount = static_cast<std::uint16_t>(bits);
    header.biSizeImage = static_cast<std::uint32_t>(size);
    // Palette entries: 2 for bilevel, 256 for gray, none for colour. The allocation and the
    // position of the pixels both depend on this count.
    header.biClrUsed = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    return true;
}

// Writes header, palette and pixels into a block that must hold all three as the header describes
// them. Returns 0, or the failure of a row or the progress callback's nonzero answer.
int _RSTHelperWriteDIB(unsigned char* block, RSTHelperProgressProc progress, const BITMAPINFOHEADER& header,
                       RstRead* reader)
{
    std::memcpy(block, &header, sizeof header);
    unsigned char* palette = block + sizeof header;
    if (header.biBitCount == 1) {
        // Entries are blue, green, red and a reserved 0, so bit 0 shows black and bit 1 white.
        const unsigned char two[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        std::memcpy(palette, two, sizeof two);
    } else if (header.biBitCount == 8) {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned char* entry = palette + 4 * i;
            // A ramp in which each gray value is its own index, so samples can be stored
            // unchanged.
            entry[0] = entry[1] = entry[2] = static_cast<unsigned char>(i);
            entry[3] = 0;
        }
    }
    const std::uint64_t stride = rsthelper_dib_stride(header.biBitCount, std::uint32_t(header.biWidth));
    const std::uint32_t height = std::uint32_t(header.biHeight);
    const std::uint64_t used_bits = std::uint64_t(header.biBitCount) * std::uint32_t(header.biWidth);
    unsigned char* pixels = palette + 4 * std::size_t(header.biClrUsed);
    // A positive biHeight means the bottom row lies first in memory, so the first row read goes to
    // the highest address. With 3 rows of 304 bytes the offsets are 608, 304 and 0.
    unsigned char* row = pixels + (height ? (height - 1) * stride : 0);
    // A reader whose buffer is wider than the row reads aside, and at most a row is kept.
    const int row_bytes = reader->row_bytes();
    std::unique_ptr<unsigned char[]> aside;
    if (row_bytes < 0 || std::uint64_t(row_bytes) > stride)
        aside.reset(new unsigned char[std::size_t(std::max(row_bytes, 1))]);
    rsthelper_log()("[_RSTHelperWriteDIB() Start]\r\n");
    for (std::uint32_t stored = 0; stored < height;) {
        int failure = 0;
        // Failure and end are told apart: a nonzero failure ends the transfer with that code,
        // while a count of 0 or less only ends the loop, and the result is still 0.
        int n = rsthelper_pull_rows("_RSTHelperWriteDIB", failure, reader,
                                    [&] { return reader->read(aside ? aside.get() : row); });
        if (failure != 0)
            return failure;
        if (n <= 0)
            break;
        if (aside)
            std::memcpy(row, aside.get(), std::size_t(std::min<std::uint64_t>(std::uint64_t(n), stride)));
        // Clears what lies past the last pixel, so padding holds no leftovers from the reader. A
        // 10 pixel bilevel row uses 10 of its 32 bits.
        rsthelper_clear_row_tail(row, used_bits, stride);
        ++stored;
        // Percentage of rows stored, multiplied in 64 bits. A nonzero answer stops the transfer
        // and becomes the result.
        int answer = rsthelper_progress(progress, int(std::uint64_t(stored) * 100 / height));
        if (answer != 0)
            return answer;
        row -= stride;
    }
    rsthelper_log()("[_RSTHelperWriteDIB() End]\r\n");
    return 0;
}

int _RSTHelperSetBitmapInfoHeader(BITMAPINFOHEADER& header, InputStorage* storage)
{
    return rsthelper_boundary("_RSTHelperSetBitmapInfoHeader", [&] {
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(storage, 1));
        if (!info)
            rsthelper_not_made("RstImageInfo::create()");
        std::uint64_t bits = std::uint64_t(info->bits_per_sample) * std::uint64_t(info->samples_per_pixel);
        header.biSize = sizeof header;
        header.biWidth = info->width;
        header.biHeight = info->height;
        header.biPlanes = 1;
        header.biBitCount = static_cast<std::uint16_t>(bits);
        header.biCompression = 0;
        // Describes the page as stored in the file; rsthelper_fit_dib_header replaces it once the
        // reader chain is complete.
        header.biSizeImage = static_cast<std::uint32_t>(
            rsthelper_dib_stride(header.biBitCount, std::uint32_t(info->width)) * std::uint32_t(info->height));
        header.biXPelsPerMeter = RSTHelperDPIToPPM(info->x_resolution);
        header.biYPelsPerMeter = RSTHelperDPIToPPM(info->y_resolution);
        header.biClrUsed = header.biBitCount == 1 ? 2 : header.biBitCount == 8 ? 256 : 0;
        header.biClrImportant = 0;
        return 0;
    });
}

// Builds the chain that delivers rows ready for the bitmap. When scaling applies, it also puts the
// new size in the header. The caller owns the returned reader.
RstRead* _RSTHelperCreateDIBReader(BITMAPINFOHEADER& header, InputStorage* storage, unsigned max_width,
                                   unsigned max_height)
{
    RstEndPtr<RstRead> chain(RstReadRaster::create(storage, 1));
    if (!chain)
        rsthelper_not_made("RstReadRaster::create()");
    // Both limits must be nonzero for scaling to happen; a single 0 turns it off.
    if (max_width != 0 && max_height != 0) {
        const unsigned width = std::uint32_t(header.biWidth), height = std::uint32_t(header.biHeight);
        // 100.0 marks a side that already fits. Real ratios are below 1, so the smaller one wins
        // and the page is never enlarged. Example: 2000 by 4000 into 1000 by 1000 gives 0.5 and
        // 0.25, so 500 by 1000.
        double rx = width > max_width ? double(max_width) / width : 100.0;
        double ry = height > max_height ? double(max_height) / height : 100.0;
        double ratio = rx < ry ? rx : ry;
        if (ratio != 100.0) {
            // Very narrow pages could truncate to 0, so each side keeps at least one pixel.
            unsigned new_width = std::max(1u, unsigned(width * ratio));
            unsigned new_height = std::max(1u, unsigned(height * ratio));
            header.biWidth = std::int32_t(new_width);
            header.biHeight = std::int32_t(new_height);
            RstHeader h = rsthelper_header(chain.get());
            // Bilevel pages by their runs; colormapped ones (two-colour palettes) through the strategy,
            // which applies the colormap first.
            if (h.bits_per_sample == 1 && h.samples_per_pixel == 1 && h.colormap.empty()) {
                rsthelper_chain(
                    chain,
                    [&](RstRead* r) {
                        return _RSTHelperCreateReduceRstLink(r, std::uint32_t(h.width), std::uint32_t(h.height),
                                                             new_width, new_height);
                    },
                    "_RSTHelperCreateReduceRstLink()");
            } else {
                RstProcessCommand request;
                request.set_scale(new_width, new_height, RstProcessCommand::ScaleRescon());
                rsthelper_chain(
                    chain, [&](RstRead* r) { return RstProcessRasterEx::create(r, request); },
                    "RstProcessRasterEx::create()");
            }
        }
    }
    rsthelper_chain(chain, [](RstRead* r) { return _RSTHelperTransformColorToDIB(r); },
                    "_RSTHelperTransformColorToDIB()");
    // Bitmaps store blue first, so the channels of RGB rows are reversed. This has to follow the
    // colour conversion, which may be what produced the RGB.
    if (dib_rgb(rsthelper_header(chain.get()))) {
        RstProcessCommand bgr;
        bgr.reverse_channel();
        rsthelper_chain(chain, [&](RstRead* r) { return RstProcessRasterEx::create(r, bgr); },
                        "RstProcessRasterEx::create()");
    }
    // Until here the smart pointer owns the chain, so an error in any step above still frees it.
    return chain.release();
}

int _RSTHelperCreateDIB(HGLOBAL* handle, RSTHelperProgressProc progress, const char* path, unsigned max_width,
                        unsigned max_height)
{
    *handle = nullptr;
    // Declared outside both lambdas so that the second, the cleanup, can see how far the first had
    // come.
    HGLOBAL block = nullptr;
    bool locked = false;
    return rsthelper_boundary(
        "_RSTHelperCreateDIB",
        [&] {
            FileInputStorage storage(rsthelper_file_name(path));
            BITMAPINFOHEADER header{};
            int result = _RSTHelperSetBitmapInfoHeader(header, &storage);
            if (result != 0)
                return result;
            // The reader is declared after the storage it reads from, so it is destroyed first.
            RstEndPtr<RstRead> reader(_RSTHelperCreateDIBReader(header, &storage, max_width, max_height));
            // Must come before the allocation, which takes its size from the corrected header.
            if (!rsthelper_fit_dib_header(header, reader.get()))
                rsthelper_not_made("_RSTHelperTransformColorToDIB()");
            // Header, four bytes per palette entry, then pixels. A gray page of 101 by 50 needs 40
            // + 1024 + 104 * 50 = 6264 bytes.
            std::uint64_t bytes = sizeof header + 4 * std::uint64_t(header.biClrUsed) + header.biSizeImage;
            block = GlobalAlloc(RSTHELPER_DIB_ALLOC_FLAGS, bytes);
            if (!block) {
                rsthelper_log()("[_RSTHelperCreateDIB]Error occurred! : GlobalAlloc(GHDN, %ld);\r\n", long(bytes));
                return RSTHELPER_ERR_NO_MEMORY;
            }
            auto* bits = static_cast<unsigned char*>(GlobalLock(block));
            locked = true;
            result = _RSTHelperWriteDIB(bits, progress, header, reader.get());
            GlobalUnlock(block);
            locked = false;
            // Reached for a read failure and for a stop by the progress callback. A partly filled
            // block is freed, and the output handle stays null.
            if (result != 0) {
                GlobalFree(block);
                // Cleared so that the cleanup lambda cannot free the same block again.
                block = nullptr;
                return result;
            }
            *handle = block;
            return 0;
        },
        [&] {
            // Unlocks first if the error struck while rows were being written, then frees, so no
            // block is left behind.
            if (block) {
                if (locked)
                    GlobalUnlock(block);
                GlobalFree(block);
            }
            *handle = nullptr;
        });
}

RSTHELPER_API int RSTHelperNativeTransfer(RSTHelperProgressProc progress, const char* path, HGLOBAL* block)
{
    // Zero limits skip the scaling, so the page keeps its full size.
    return _RSTHelperCreateDIB(block, progress, path, 0, 0);
}

RSTHELPER_API int RSTHelperPreviewTransfer(RSTHelperProgressProc progress, const char* path, HGLOBAL* block,
                                           uint32_t max_width, uint32_t max_height)
{
    // The limits bound the result while keeping its proportions; a page that already fits is
    // delivered unscaled.
    return _RSTHelperCreateDIB(block, progress, path, max_width, max_height);
}


