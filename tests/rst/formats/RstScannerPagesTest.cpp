// The scanner's stored pages (its JPEG stream and its one-strip TIFF files, patched as the receiver patches
// them) through the format probe and the reader dispatch.
#ifdef SCAN_SIM_PAGE_STREAMS
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PageStreams.h"
#include "core/ByteArrayStorage.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadRaster.h"
#include "rst/support/RecordingStatus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream cut after its last end-of-image marker.
void cut_trailer(Bytes& b)
{
    for (std::size_t i = b.size() - 1; i > 0; --i)
        if (b[i - 1] == 0xFF && b[i] == 0xD9) {
            b.resize(i + 1);
            return;
        }
}

void put_le32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_be16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

struct Page {
    std::string name;
    Bytes bytes;
    int code;
};

std::vector<Page> stored_pages(std::uint32_t width, std::uint32_t height)
{
    std::vector<Page> pages;
    for (sim::PageKind kind : {sim::PageKind::Gray, sim::PageKind::Color}) {
        const std::string k = kind == sim::PageKind::Color ? "colour" : "gray";
        Bytes jpeg = sim::make_jpeg_stream(kind, width, height, 75);
        cut_trailer(jpeg);
        put_be16(jpeg, sim::jpeg_height_offset(kind), height);
        pages.push_back({k + " JPEG", jpeg, RstImageFormat::JPEG});
        for (std::uint16_t compression : {6, 7}) {
            Bytes tiff = sim::make_tiff_stream(kind, width, height, 75, compression, 300, 300);
            cut_trailer(tiff);
            const std::uint32_t strip = tiff[102] | tiff[103] << 8 | tiff[104] << 16 | std::uint32_t(tiff[105]) << 24;
            put_le32(tiff, 42, height);
            put_le32(tiff, 138, height);
            put_le32(tiff, 150, static_cast<std::uint32_t>(tiff.size() - strip));
            if (compression == 6)
                put_le32(tiff, 246, static_cast<std::uint32_t>(tiff.size() - strip));
            put_be16(tiff, sim::tiff_jpeg_height_offset(kind, compression), height);
            pages.push_back({k + " TIFF " + std::to_string(compression), tiff, RstImageFormat::TIFF});
        }
    }
    return pages;
}

TEST(RstImageInfo, ScannerPagesThroughBothEntryPoints)
{
    const std::uint32_t width = 40, height = 24;
    for (const Page& p : stored_pages(width, height)) {
        SCOPED_TRACE(p.name);
        ASSERT_FALSE(p.bytes.empty());
        RecordingStatus status;
        ByteArrayInputStorage s(p.bytes);
        s.seek(static_cast<int>(p.bytes.size() / 2));
        std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
        ASSERT_TRUE(info);
        EXPECT_EQ(s.tell(), static_cast<int>(p.bytes.size() / 2));
        EXPECT_EQ(info->format.code, p.code);
        EXPECT_EQ(info->width, static_cast<int>(width));
        EXPECT_EQ(info->height, static_cast<int>(height));
        if (p.code == RstImageFormat::TIFF) {
            EXPECT_EQ(info->x_resolution, 300);
        }
        EXPECT_FALSE(std::unique_ptr<RstImageInfo>(RstImageInfo::create(&s, 2)));
        if (p.code == RstImageFormat::TIFF) {
            // A TIFF file without a second page says so.
            EXPECT_TRUE(status.has(RST_PAGE_BEYOND_LAST, "RstReadTIFF::private_header()"));
            status.observed.clear();
        }
        s.seek(0);
        RstEndPtr<RstRead> reader(RstReadRaster::create(&s, 1));
        ASSERT_TRUE(reader);
        RstHeader h(reader.get());
        EXPECT_EQ(h.width, static_cast<int>(width));
        EXPECT_EQ(h.height, static_cast<int>(height));
        EXPECT_TRUE(status.observed.empty()) << status.observed.front().message;
        // The rows of the TIFF pages' JPEG strips belong to the TIFF reader's own tests.
        if (p.code != RstImageFormat::JPEG)
            continue;
        std::vector<unsigned char> line(static_cast<std::size_t>(reader->row_bytes()));
        for (std::uint32_t y = 0; y < height; ++y)
            EXPECT_GT(reader->read(line.data()), 0) << y;
        EXPECT_TRUE(status.observed.empty());
    }
}

} // namespace
#endif
