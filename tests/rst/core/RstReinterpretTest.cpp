/*
 * Puts a new header over a reader's unchanged bytes, which works while the line count and the
 * bytes per line stay the same.
 */
#include "core/RstReinterpret.h"

#include <gtest/gtest.h>

#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"

using rsttest::read_line;
using rsttest::VectorReader;

TEST(RstReinterpret, RelabelsLinesOfEqualSize)
{
    VectorReader* in = VectorReader::gray(100, 10);
    RstHeader h(*in);
    // 800 pixels of 1 bit take 100 bytes, the length of the gray line underneath.
    h.width = 800;
    h.bits_per_sample = 1;
    RstReinterpret* r = RstReinterpret::create(in, h);
    ASSERT_NE(r, nullptr);
    RstHeader got(*r);
    EXPECT_EQ(got.width, 800);
    EXPECT_EQ(got.bits_per_sample, 1);
    EXPECT_EQ(r->row_bytes(), 100);
    EXPECT_EQ(read_line(r).size(), 100u);
    r->end();
}

TEST(RstReinterpret, RefusesOtherHeightOrLineLength)
{
    RecordingStatus rec;
    VectorReader* in = VectorReader::gray(100, 10);
    RstHeader h(*in);
    h.height = 11;
    EXPECT_EQ(RstReinterpret::create(in, h), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReinterpret::create()"));
    h.height = 10;
    h.width = 101;
    EXPECT_EQ(RstReinterpret::create(in, h), nullptr);
    EXPECT_EQ(RstReinterpret::create(nullptr, h), nullptr);
    // The refused calls left the input with the test, so it is still alive and its own end()
    // deletes it.
    bool deleted = false;
    in->deleted = &deleted;
    in->end();
    EXPECT_TRUE(deleted);
}
