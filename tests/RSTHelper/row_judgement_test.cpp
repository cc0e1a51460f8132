// How a transfer step judges its rows: by what the stages that deliver them reported, never by a writer's
// header warning that shares a row fault's number.
#include "RSTHelperChain.h"
#include "rastgate_fixture.h"

#include "core/FileStorage.h"
#include "core/RstReadRaw.h"
#include "rst/support/pipeline_util.h"
#include "tiff/RstPushWriteTIFF.h"

#include <tiffio.h>

using namespace rastgate_test;

namespace {

// A file transfer's step (the writer pulls the page's rows) over a TIFF writer made on the first step, whose
// rows per strip exceed the page: the writer adjusts the strip and reports 202 (as a fax strip's early end
// marker is numbered) while rows flow. The transfer goes on and the file holds the page's rows.
TEST_F(Rastgate, RowsWrittenThroughAnAdjustedStripAreThePages)
{
    constexpr int width = 24, height = 5;
    Bytes pixels(std::size_t(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7);
    RstEndPtr<RstRead> reader(
        RstReadRawFromByteArray::create(pixels.data(), rsttest::gray_header(width, height), width, false, false));
    ASSERT_TRUE(reader);

    const std::string path = dir.path("adjusted.tif");
    {
        FileOutputStorage output(path);
        RstWriteTIFFOption option(200, 200, 0, 1000, nullptr); // 1000 rows per strip for a page of 5
        RstEndPtr<RstWrite> writer;
        int steps = 0, last_code = RST_OK;
        for (;; ++steps) {
            int failure = 0;
            const int n = rsthelper_pull_rows("RowsWrittenThroughAnAdjustedStrip", failure, writer.get(), [&] {
                if (!writer) {
                    writer.reset(RstWriteTIFFCode::create(reader.get(), &output, &option));
                    reader.release();
                }
                return writer ? writer->write() : 0;
            });
            if (steps == 0)
                last_code = rst_last_code();
            ASSERT_EQ(failure, 0) << "step " << steps;
            if (n == 0)
                break;
        }
        EXPECT_EQ(last_code, RST_WARN_STRIP_ADJUSTED); // the warning keeps its number
        EXPECT_GT(steps, 0);
    }

    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint32_t w = 0, h = 0, rows_per_strip = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    EXPECT_EQ(w, std::uint32_t(width));
    EXPECT_EQ(h, std::uint32_t(height));
    EXPECT_EQ(rows_per_strip, std::uint32_t(height));
    Bytes read(pixels.size());
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(TIFFReadScanline(t, read.data() + std::size_t(y) * width, std::uint32_t(y)), 1) << y;
    TIFFClose(t);
    EXPECT_EQ(read, pixels);
}

} // namespace
