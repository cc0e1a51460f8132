// Whole pages read from the simulated scanner through the transport, compared byte for byte.
#include "transport_fixture.h"

#include "PagePattern.h"

using namespace scanproto;

namespace {

// Packs the test pattern into the scanner's line formats independently of the simulator.
std::vector<std::uint8_t> expected_raw(int kind, std::uint32_t width, std::uint32_t lines)
{
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < lines; ++y) {
        if (kind == 0) {
            // Each line starts on a new byte, with unused bits zero: 101 pixels take 13 bytes. The
            // leftmost pixel is the highest bit and black is 1, so pixel 10 is 0x20 in the second
            // byte.
            std::vector<std::uint8_t> line((width + 7) / 8, 0);
            for (std::uint32_t x = 0; x < width; ++x)
                if (sim::pattern_black(x, y)) line[x >> 3] |= static_cast<std::uint8_t>(1u << (7 - (x & 7)));
            out.insert(out.end(), line.begin(), line.end());
        } else if (kind == 1) {
            for (std::uint32_t x = 0; x < width; ++x) out.push_back(sim::pattern_gray(x, y));
        } else {
            // Three bytes a pixel in the order pattern_rgb gives them, with no padding at the end
            // of a line.
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t rgb[3];
                sim::pattern_rgb(x, y, rgb);
                out.insert(out.end(), rgb, rgb + 3);
            }
        }
    }
    return out;
}

// Drives the device commands directly instead of through escape blocks, so the tests below set the
// scanner's own codes and byte positions.
class PageTransferTest : public TransportTest {
protected:
    // Locks the scanner, sets pixels as unit and the window, scans, and reads the page in chunks
    // of `chunk` bytes until the scanner reports the end of the page.
    Bytes scan_page(std::uint8_t image_type, std::uint8_t format, std::uint32_t width, std::uint32_t lines,
                    std::uint32_t chunk)
    {
        EXPECT_EQ(send(IIT_CMD_LOCK, kDirectionNone), 0);
        // Unit 2 with divisor 1 means pixels; without it the width and line count in the window
        // would be taken in another measure.
        EXPECT_EQ(send(IIT_CMD_MODE_SELECT_UNIT, kDirectionOut, {IIT_PAGE_UNIT, 6, 2, 0, 0, 1, 0, 0}), 0);
        Bytes window(kWindowWriteSize, 0);
        put_be16(&window[2], 200);
        put_be16(&window[4], 200);
        put_be32(&window[16], width);
        put_be32(&window[20], lines);
        // Byte 35 takes the scanner's image code as it is, with no translation from a record's
        // type number.
        window[35] = image_type;
        window[44] = format;
        EXPECT_EQ(send(IIT_CMD_SET_WINDOW, kDirectionOut, window), 0);
        EXPECT_EQ(send(IIT_CMD_SCAN, kDirectionNone), 0);
        Bytes page;
        // The bound keeps a scanner that never reports the end from hanging the test. EXPECT is
        // used because ASSERT cannot return from a function with a result, which is why a failed
        // read needs its own break.
        for (int reads = 0; reads < 100000; ++reads) {
            Bytes in;
            Bytes size(4);
            put_be32(size.data(), chunk);
            HRESULT result = send(IIT_CMD_READ, kDirectionOutIn, size, &in, chunk);
            EXPECT_EQ(result, 0);
            if (result != 0) break;
            // The status carries the number of bytes really delivered, big-endian from its byte 3.
            // The last read is usually shorter than the chunk, and without the cut its unused tail
            // would be added to the page.
            in.resize(get_be32(&request.byStatus[3]));
            page.insert(page.end(), in.begin(), in.end());
            if (reply.dwIITStatus == 5) break;
            EXPECT_EQ(reply.dwIITStatus, 4u);
        }
        // Checked again after the loop, so that leaving it through a failed read or the bound does
        // not pass for a complete page.
        EXPECT_EQ(reply.dwIITStatus, 5u);
        EXPECT_EQ(scanner->pending_in_bytes(), 0u);
        return page;
    }
};

TEST_F(PageTransferTest, RawLinesByteExact)
{
    struct Case {
        const char* what;
        std::uint8_t image_type;
        int kind; // 0 bilevel, 1 gray, 2 colour
        // The chunk sizes vary the number of reads: the gray page of 1050 bytes fits into one, the
        // colour page of 33 x 17 x 3 = 1683 bytes needs three of up to 777, and the last case
        // fetches 30 bytes one at a time.
        std::uint32_t width, lines, chunk;
    } cases[] = {
        {"bilevel, width not a multiple of 8", 0, 0, 101, 37, 1000},
        {"bilevel, other code", 1, 0, 4032, 3, 504}, // 8 + 504 fills a packet: zero-length reads
        {"8-bit gray", 2, 1, 50, 21, 0x100000},
        {"24-bit colour", 10, 2, 33, 17, 777},
        {"24-bit colour, other code", 32, 2, 5, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start("");
        Bytes page = scan_page(c.image_type, 0, c.width, c.lines, c.chunk);
        EXPECT_EQ(page, expected_raw(c.kind, c.width, c.lines));
    }
}

TEST_F(PageTransferTest, ScannerStreamsByteExact)
{
    struct Case {
        const char* what;
        std::uint8_t image_type, format;
        std::uint32_t height_offset; // where the stream carries its (zero) height
    } cases[] = {
        {"JPEG gray", 2, kWindowFormatJpeg, 94},
        {"JPEG colour", 10, kWindowFormatJpeg, 163},
        {"TIFF compression 6 gray", 2, kWindowFormatTiff, 410},
        {"TIFF compression 6 colour", 20, kWindowFormatTiff, 497},
        {"TIFF compression 7 gray", 1, kWindowFormatTiffAlt, 362},
        {"TIFF compression 7 colour", 30, kWindowFormatTiffAlt, 449},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start("");
        Bytes page = scan_page(c.image_type, c.format, 120, 64, 4096);
        EXPECT_EQ(page, scanner->page_bytes());
        ASSERT_GT(page.size(), c.height_offset + 2);
        // The frame header is 0xFF 0xC0, a two-byte length and one byte of precision before the
        // height, so the marker starts five bytes ahead of it.
        EXPECT_EQ(page[c.height_offset - 5], 0xFF);
        EXPECT_EQ(page[c.height_offset - 4], 0xC0);
        EXPECT_EQ(get_be16(&page[c.height_offset]), 0);
        EXPECT_EQ(get_be16(&page[c.height_offset + 2]), 120); // the width follows the height
        EXPECT_EQ(page.back(), 0);                              // filler after the end marker

        // The scan result reports the page in pixels.
        Bytes info;
        ASSERT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_SCANRESULT, 0, 0, 0}, &info, 32), 0);
        EXPECT_EQ(get_be32(&info[8]), 120u);
        // The stream leaves its height at zero, so the true number of lines, 64, has to come from
        // this block.
        EXPECT_EQ(get_be32(&info[12]), 64u);
        EXPECT_EQ(get_be16(&info[2]), 200);
    }
}

TEST_F(PageTransferTest, LineWidthKnownLateAndReadErrorAtPageEnd)
{
    // The width reads as 0 for the first two queries and is known at the third. The fault spares
    // the first READ and hits the second, whose flags 0x4D hold state 13, the end of the page.
    start("line_width_delay = 2\nfault = READ from=2 check key=0x0B asc=0x3B ascq=9 flags=0x4D\n");
    ASSERT_EQ(send(IIT_CMD_SCAN, kDirectionNone), 0);
    std::vector<std::uint32_t> widths;
    for (int i = 0; i < 3; ++i) {
        Bytes info;
        ASSERT_EQ(send(IIT_CMD_GET_INFO, kDirectionOutIn, {IIT_INFO_SCANRESULT, 0, 0, 0}, &info, 32), 0);
        widths.push_back(get_be32(&info[8]));
    }
    EXPECT_EQ(widths[0], 0u);
    EXPECT_EQ(widths[1], 0u);
    EXPECT_NE(widths[2], 0u);

    Bytes in;
    ASSERT_EQ(send(IIT_CMD_READ, kDirectionOutIn, {0, 0, 0, 16}, &in, 16), 0);
    EXPECT_EQ(reply.dwSense, 0u);
    EXPECT_EQ(reply.dwIITStatus, 4u);
    // The command itself still returns 0 on a check condition; the error shows in the sense alone,
    // here key 0x0B, asc 0x3B and ascq 9 packed into 0x0B3B0900.
    ASSERT_EQ(send(IIT_CMD_READ, kDirectionOutIn, {0, 0, 0, 16}, &in, 16), 0);
    EXPECT_EQ(reply.dwSense, 0x0B3B0900u);
    EXPECT_EQ(reply.dwIITStatus, 5u);
}

TEST_F(PageTransferTest, RescanAndCancel)
{
    Bytes first = scan_page(2, 0, 10, 4, 64);
    ASSERT_EQ(send(IIT_CMD_RESCAN, kDirectionNone), 0);
    Bytes in;
    // The parameter is the size 256 in big-endian bytes. The page has 10 x 4 = 40 bytes, so a
    // single read returns it and the cut below reduces the buffer to those 40.
    ASSERT_EQ(send(IIT_CMD_READ, kDirectionOutIn, {0, 0, 1, 0}, &in, 256), 0);
    in.resize(get_be32(&request.byStatus[3]));
    EXPECT_EQ(in, first);
    // The cancel discards the page that the rescan had made readable, so the next read finds none
    // and answers with a sense instead of data.
    ASSERT_EQ(send(IIT_CMD_CANCEL, kDirectionOut, {kCancelImmediate, 0, 0, 0}), 0);
    ASSERT_EQ(send(IIT_CMD_READ, kDirectionOutIn, {0, 0, 1, 0}, &in, 256), 0);
    EXPECT_EQ(reply.dwSense, 0x052C0000u); // no page to read
}

} // namespace
