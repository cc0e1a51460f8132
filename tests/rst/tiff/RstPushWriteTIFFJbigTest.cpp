// Compression 9 (JBIG T.85) pages in several strips: each strip is a whole T.85 stream that our reader
// and jbigkit's decoder read back.
#include <gtest/gtest.h>

#include <random>

#include "core/ByteArrayStorage.h"
#include "rst/support/RecordingStatus.h"
#include "rst/tiff/tiff_test_support.h"
#include "support/oracle.h"
#include "tarvel/RstJBIG.h"

using namespace tiff_test;

TEST(RstPushWriteTIFFJbig, StripsAreT85Streams)
{
    scan_test::TempDir dir;
    const int width = 203, height = 100, rows = 40;
    Bytes page(static_cast<std::size_t>((width + 7) / 8) * height);
    std::mt19937 rng(3);
    for (auto& b : page)
        b = static_cast<unsigned char>(rng() % 4 ? 0 : rng());
    for (int y = 0; y < height; ++y) // bits past the width stay 0
        page[static_cast<std::size_t>(y) * ((width + 7) / 8) + (width / 8)] &= 0xE0;
    RecordingStatus status;
    RstEncodeJBIGT85Option jbig(16, 0, 0x08);
    RstWriteTIFFOption option(200, 200, RST_ENCODE_JBIG, rows, &jbig);
    const std::string tif = dir.path("j.tif");
    ASSERT_TRUE(write_page(tif, page, width, height, height, &option));
    EXPECT_TRUE(status.observed.empty());

    TIFF* t = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint16_t compression = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, 9);
    const int row = (width + 7) / 8;
    ASSERT_EQ(TIFFNumberOfStrips(t), 3u);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        const tmsize_t n = TIFFRawStripSize(t, s);
        Bytes code(static_cast<std::size_t>(n));
        ASSERT_EQ(TIFFReadRawStrip(t, s, code.data(), n), n);
        const int lines = std::min(rows, height - static_cast<int>(s) * rows);
        const Bytes expected(page.begin() + static_cast<long>(s) * rows * row,
                             page.begin() + (static_cast<long>(s) * rows + lines) * row);
        ByteArrayInputStorage in(code.data(), static_cast<int>(code.size()));
        RstRead* r = RstReadJBIGT85::create(&in);
        ASSERT_NE(r, nullptr);
        Bytes got, line(static_cast<std::size_t>(row));
        while (r->read(line.data()) > 0)
            got.insert(got.end(), line.begin(), line.end());
        r->end();
        EXPECT_EQ(got, expected) << "strip " << s;
        if (scan_test::tool_available("jbgtopbm85")) {
            scan_test::write_file(dir.path("s.jbg"), code);
            const auto res = scan_test::run_tool({"jbgtopbm85", dir.path("s.jbg"), dir.path("s.pbm")});
            ASSERT_EQ(res.exit_code, 0) << res.err;
            // jbgtopbm85 pads its PBM header: compare the raster at the end of the file.
            const Bytes pbm_file = scan_test::read_file(dir.path("s.pbm"));
            ASSERT_GE(pbm_file.size(), expected.size());
            EXPECT_EQ(Bytes(pbm_file.end() - static_cast<long>(expected.size()), pbm_file.end()), expected)
                << "strip " << s;
        }
    }
    TIFFClose(t);
}
