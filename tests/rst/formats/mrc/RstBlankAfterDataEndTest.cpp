// Rows of a decoded object after its data ended: blank, made without asking the decoder.
#include <gtest/gtest.h>

#include <vector>

#include "core/RstPtr.h"
#include "core/RstRowCode.h"
#include "formats/mrc/RstBlankAfterDataEnd.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

namespace {

using rsttest::VectorReader;
using rsttest::gray_header;

std::vector<std::vector<unsigned char>> gray_rows(int width, int height)
{
    std::vector<std::vector<unsigned char>> rows;
    for (int y = 0; y < height; ++y) {
        rows.emplace_back(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            rows.back()[static_cast<std::size_t>(x)] = static_cast<unsigned char>(y * 16 + x);
    }
    return rows;
}

// A gray image (pixel (x, y) = y * 16 + x) whose row `ends_at` comes with a report, the first time only
// (the data ended there, or broke off).
class EndingReader : public VectorReader {
public:
    EndingReader(int width, int height, int ends_at, int code)
        : VectorReader(gray_header(width, height), gray_rows(width, height)), ends_at_(ends_at), code_(code)
    {
    }
    int read(unsigned char* line) override
    {
        const bool ending = static_cast<int>(position()) == ends_at_;
        const int n = VectorReader::read(line);
        if (ending && n > 0) {
            ends_at_ = -1;
            rst_report(code_, "EndingReader::read()");
        }
        return n;
    }

private:
    int ends_at_, code_;
};

} // namespace

TEST(RstBlankAfterDataEnd, RowsAfterTheEndAreBlankAndCostTheInputNothing)
{
    const struct {
        const char* what;
        int code; // reported with row 2
        bool blank_after;
    } cases[] = {
        {"data ended", RST_WARN_DATA_ENDED, true},
        {"data broke off", RST_WARN_RESYNC, true},
        {"error with a row", RST_IO, true},
        {"another warning", RST_WARN_REPAIRED, false},
    };
    for (const auto& c : cases) {
        RecordingStatus status;
        auto* input = new EndingReader(4, 1000, 2, c.code);
        RstEndPtr<RstRead> r(RstBlankAfterDataEnd::create(input));
        ASSERT_TRUE(r) << c.what;
        std::vector<unsigned char> line(4);
        int rows = 0;
        bool later_rows_blank = true;
        while (r->read(line.data()) == 4) {
            if (rows == 2) {
                EXPECT_EQ(line[0], 32) << c.what; // the row that reported is the input's own
            }
            if (rows > 2 && line != std::vector<unsigned char>(4, 0))
                later_rows_blank = false;
            ++rows;
            if (rows == 500) {
                EXPECT_EQ(r->skip(400), 400) << c.what;
            }
        }
        EXPECT_EQ(rows, 600) << c.what;
        EXPECT_EQ(later_rows_blank, c.blank_after) << c.what;
        if (c.blank_after) {
            EXPECT_EQ(input->reads, 3) << c.what;
        }
        // The report is the input's, once.
        EXPECT_EQ(status.messages.size(), 1u) << c.what;
    }
}

TEST(RstBlankAfterDataEnd, ResetReadsTheInputAgainFromItsTop)
{
    RecordingStatus status;
    auto* input = new EndingReader(4, 10, 0, RST_WARN_DATA_ENDED);
    RstEndPtr<RstRead> r(RstBlankAfterDataEnd::create(input));
    ASSERT_TRUE(r);
    std::vector<unsigned char> line(4);
    ASSERT_EQ(r->read(line.data()), 4);
    ASSERT_EQ(r->read(line.data()), 4);
    EXPECT_EQ(line, std::vector<unsigned char>(4, 0));
    r->reset();
    EXPECT_EQ(input->resets, 1);
    ASSERT_EQ(r->read(line.data()), 4);
    ASSERT_EQ(r->read(line.data()), 4);
    EXPECT_EQ(line[1], 17); // row 1 of the input again: the report came with row 0 only once
    EXPECT_EQ(input->reads, 3);

    EXPECT_EQ(RstBlankAfterDataEnd::create(nullptr), nullptr);
    EXPECT_TRUE(status.has(RST_INVALID_ARGUMENT, "RstBlankAfterDataEnd::create()"));
}

TEST(RstBlankAfterDataEnd, BlankYCbCrRowsAreBlack)
{
    // Zero Cb and Cr would be green once converted: a blank YCbCr pixel is Y 0, Cb 128, Cr 128.
    RecordingStatus status;
    const std::vector<std::vector<unsigned char>> rows(3, std::vector<unsigned char>(6, 77));
    class Ending : public VectorReader {
    public:
        using VectorReader::VectorReader;
        int read(unsigned char* line) override
        {
            const int n = VectorReader::read(line);
            if (n > 0 && position() == 1)
                rst_report(RST_WARN_DATA_ENDED, "Ending::read()");
            return n;
        }
    };
    RstEndPtr<RstRead> r(RstBlankAfterDataEnd::create(
        new Ending(rsttest::raster_header(2, 3, 8, 3, rst_color_type_ycbcr()), rows)));
    ASSERT_TRUE(r);
    std::vector<unsigned char> line(6);
    ASSERT_EQ(r->read(line.data()), 6);
    ASSERT_EQ(r->read(line.data()), 6);
    EXPECT_EQ(line, (std::vector<unsigned char>{0, 128, 128, 0, 128, 128}));
}

// A header warning that shares a row fault's number (a TIFF writer's adjusted strip, 202) reported before the
// rows: each read saves it and puts it back as it found it, a header warning, and rows flow on as the input's.
// A row fault reported before the rows stays one as well.
TEST(RstBlankAfterDataEnd, ReadsKeepTheRowCodeTheyFound)
{
    const struct {
        const char* what;
        bool header; // reported as a header warning
        int row_code; // the row code the reads leave
    } cases[] = {
        {"header warning", true, RST_OK},
        {"fax line's end marker", false, RST_WARN_LINE_END_MARKER},
    };
    for (const auto& c : cases) {
        RecordingStatus status;
        RstStatusHolder::instance()->exchange_code(RST_OK);
        if (c.header)
            rst_report_header_warning(RST_WARN_STRIP_ADJUSTED, "RstBlankAfterDataEndTest::header()");
        else
            rst_report(RST_WARN_LINE_END_MARKER, "RstBlankAfterDataEndTest::row()");
        RstEndPtr<RstRead> r(RstBlankAfterDataEnd::create(new EndingReader(4, 3, -1, RST_OK)));
        ASSERT_TRUE(r) << c.what;
        std::vector<unsigned char> line(4);
        for (int y = 0; y < 3; ++y) {
            ASSERT_EQ(r->read(line.data()), 4) << c.what;
            EXPECT_EQ(line[1], y * 16 + 1) << c.what << " row " << y;
            EXPECT_EQ(rst_last_code(), RST_WARN_STRIP_ADJUSTED) << c.what;
            EXPECT_EQ(rst_last_row_code(), c.row_code) << c.what << " row " << y;
        }
        EXPECT_EQ(r->skip(1), 0) << c.what;
        EXPECT_EQ(rst_last_row_code(), c.row_code) << c.what;
    }
}
