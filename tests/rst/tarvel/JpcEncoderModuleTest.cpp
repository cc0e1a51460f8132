// The JPEG encoder module behind a push writer: header conversions, application segments, and the
// stream the independent decoder reads.
#include <gtest/gtest.h>

#include <memory>

#include "core/MemoryStorage.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "rst/tarvel/jpeg_test_support.h"
#include "tarvel/JpcEncoderModule.h"
#include "tarvel/RstHeaderTarvel.h"
#include "tarvel/RstPushWriteTarvel.h"

using namespace jpeg_test;

namespace {

// A JPEG push writer in miniature: the module over the writer's stream, its header record from the
// writer's header.
class JpegWriter : public RstPushWriteTarvel {
public:
    // Fills the record before any initiation, since put_header() later passes it on as it stands.
    // Exactly six bytes are read from divisors, and restart_interval stays zero here.
    JpegWriter(OutputStorage* out, const RstHeader& h, int app_type, int convert, int level,
               const std::uint8_t divisors[6])
        : RstPushWriteTarvel(out, h, 0), app_type_(app_type), convert_(convert)
    {
        const RstHeaderTarvel view(h);
        record_.width = h.width;
        record_.height = h.height;
        record_.code = view.view().code;
        record_.x_resolution = 300;
        record_.y_resolution = 200;
        record_.quality_level = level;
        std::copy_n(divisors, 6, record_.divisors);
    }
    // Public so that write_image() can copy it. The module receives its address and writes to it:
    // the restart interval the tests read back is never set by this class.
    JpcEncoderHeader record_{};

protected:
    CmodModule* create_module(MondrelStream* s) override
    {
        // Static, so the pointer stays valid after this function returns, however long the module
        // keeps it.
        static const std::uint8_t data[3] = {1, 2, 3};
        return jpc_encoder_module_create(s, app_type_, data, 3, 0, 0, convert_);
    }
    std::int32_t put_header(CmodModule* m) override { return m->header(m, &record_); }

private:
    int app_type_, convert_;
};

constexpr std::uint8_t k444[6] = {1, 1, 1, 1, 1, 1};
// The first three entries belong to one axis and the last three to the other, one per component:
// full resolution for the first component, half for the other two.
constexpr std::uint8_t k420[6] = {1, 2, 2, 1, 2, 2};

struct Written {
    bool initiated;
    Bytes bytes;
    JpcEncoderHeader record;
};

Written write_image(const RstHeader& h, const Bytes& pixels, int app_type, int convert, int level,
                    const std::uint8_t divisors[6])
{
    MemoryOutputStorage out;
    auto* w = new JpegWriter(&out, h, app_type, convert, level, divisors);
    Written r{w->ensure_initiated(), {}, {}};
    // Copied after initiation, so it includes what the module wrote back, and before end(), after
    // which w is not touched.
    r.record = w->record_;
    // Assumes one byte per sample: a 33-pixel RGB row takes 99 bytes, so row 2 starts at byte 198.
    // The caller's buffer must hold height rows unless initiation fails.
    const std::size_t row = static_cast<std::size_t>(h.width) * h.samples_per_pixel;
    for (int y = 0; r.initiated && y < h.height; ++y)
        w->write(pixels.data() + row * y);
    w->end();
    std::unique_ptr<InputStorage> in(out.create_input_storage());
    r.bytes.resize(static_cast<std::size_t>(in->size()));
    in->read(r.bytes.data(), in->size());
    return r;
}

} // namespace

TEST(JpcEncoderModule, HeaderConversions)
{
    EXPECT_EQ(jpc_quality_of_level(4), 75);
    EXPECT_EQ(jpc_quality_of_level(1), 56);
    EXPECT_EQ(jpc_quality_of_level(8), 100);
    // A negative level is the quality itself with its sign flipped, unlike the steps 1 to 8.
    EXPECT_EQ(jpc_quality_of_level(-30), 30);
    EXPECT_EQ(jpc_quality_of_level(0), 0);
    const std::uint8_t bad[6] = {1, 2, 1, 1, 1, 1};
    EXPECT_EQ(jpc_sampling_of_divisors(bad), -2);
    // Two hex digits per component. Each factor is the largest divisor over the component's own:
    // 2/1 gives 22 for the first, 2/2 gives 11 for the others.
    EXPECT_EQ(jpc_sampling_of_divisors(k420), 0x221111);

    RecordingStatus status;
    struct Case {
        RstHeader header;
        int level;
        const std::uint8_t* divisors;
        std::int32_t expected;
    };
    const Case cases[] = {
        {rsttest::raster_header(8, 8, 16, 1, rst_color_type_gray()), 4, k444, -3},
        {rsttest::rgb_header(8, 8), 4, bad, -2},
        {rsttest::rgb_header(8, 8), 9, k444, -2},
        {rsttest::rgb_header(70000, 8), 4, k444, -3},
    };
    for (const Case& c : cases) {
        // 192 bytes suffice even for the 70000-pixel width, because a refused header means no row
        // is read. Only headers that must fail belong in this table.
        const Written w = write_image(c.header, Bytes(8 * 8 * 3), JPC_APP_NONE, 1, c.level, c.divisors);
        EXPECT_FALSE(w.initiated);
        EXPECT_TRUE(status.has(c.expected, "RstPushWriteTarvel::initiate()")) << c.expected;
    }
}

TEST(JpcEncoderModule, ApplicationSegmentsAndDecoding)
{
    SCAN_REQUIRE_TOOL("djpeg");
    const Bytes rgb = picture(33, 21, 3);
    const RstHeader h = rsttest::rgb_header(33, 21);
    RstHeader ycc = h;
    ycc.color_type = rst_color_type_ycbcr();
    RstHeader lab = h;
    lab.color_type = rst_color_type_itu_lab();
    struct Case {
        RstHeader header;
        int app_type, convert;
        int app_marker; // 0: none
        const char* starts;
    };
    // App type 3 lets the colour space choose the segment: JFIF for YCbCr, G3FAX for ITU Lab, none
    // for converted RGB. Unconverted RGB gets the Adobe segment even when JFIF is requested.
    const Case cases[] = {
        {h, JPC_APP_JFIF, 1, 0xE0, "JFIF"},   {ycc, 3, 0, 0xE0, "JFIF"},   {h, 3, 1, 0, ""},
        {h, JPC_APP_G3FAX, 1, 0xE1, "G3FAX"}, {lab, 3, 0, 0xE1, "G3FAX"}, {h, JPC_APP_CALLER, 1, 0xE1, "\x01\x02\x03"},
        {h, JPC_APP_NONE, 0, 0xEE, "Adobe"},  {h, JPC_APP_JFIF, 0, 0xEE, "Adobe"},
    };
    for (const Case& c : cases) {
        const Written w = write_image(c.header, rgb, c.app_type, c.convert, -75, k420);
        ASSERT_TRUE(w.initiated);
        // With 2x2 sampling an MCU is 16 pixels wide, so 33 pixels need 3 MCUs: one restart
        // interval per MCU row.
        EXPECT_EQ(w.record.restart_interval, 3);
        const std::vector<int> m = markers(w.bytes);
        ASSERT_GE(m.size(), 2u);
        // Entry 1 is the marker right after the start of image. Without an application segment, a
        // Huffman table (0xC4) comes there.
        EXPECT_EQ(m[1], c.app_marker == 0 ? 0xC4 : c.app_marker) << c.app_type;
        if (c.app_marker) {
            const Bytes seg = segment(w.bytes, c.app_marker);
            EXPECT_EQ(std::string(seg.begin(), seg.begin() + static_cast<long>(std::strlen(c.starts))), c.starts);
        }
        const Decoded d = djpeg(w.bytes);
        ASSERT_EQ(d.exit_code, 0) << d.err;
        EXPECT_EQ(d.err, "");
        // RGB written as RGB (Adobe, transform 0) and converted RGB both come back as the picture (read
        // as the other colour space it would fall near 10 dB).
        if (c.header.color_type == rst_color_type_rgb()) {
            EXPECT_GT(psnr(rgb, d.image.pixels), 24.0) << c.app_type << " " << c.convert;
        }
    }
    const Bytes jfif = segment(write_image(h, rgb, JPC_APP_JFIF, 1, 4, k420).bytes, 0xE0);
    // 0x012C is 300 and 0x00C8 is 200, the two resolutions from the record, high byte first.
    EXPECT_EQ(jfif, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 1, 0x01, 0x2C, 0x00, 0xC8, 0, 0}));
    const Bytes g3 = segment(write_image(h, rgb, JPC_APP_G3FAX, 1, 4, k420).bytes, 0xE1);
    // Only the horizontal resolution, 300, appears here; the record's 200 is not written.
    EXPECT_EQ(g3, (Bytes{'G', '3', 'F', 'A', 'X', 0, 0x07, 0xCA, 0x01, 0x2C}));
}

TEST(JpcEncoderModule, AppType2NeedsData)
{
    // Creation reports the missing data through status, not a null pointer, so the module must
    // still be released through its own free().
    CmodModule* m = jpc_encoder_module_create(nullptr, JPC_APP_CALLER, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(m->status, -2);
    EXPECT_EQ(m->free(m), 1);
}
