// Mixed-raster-content pages built by the test (G4 masks in strips of several heights; layers uncompressed,
// PackBits and JPEG, in SubIFDs and NextIFD chains, at and below the mask's resolution) read through
// RstReadTIFF and compared with a small reference composer, and with ImageMagick's composite where nothing
// is scaled; the reader's edge cases and hostile pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadTIFF.h"
#include "formats/RstReadTIFFMRC.h"
#include "rst/support/RecordingStatus.h"
#include "rst/tiff/mrc_build.h"
#include "support/oracle.h"

using mrc_build::Bytes;
using mrc_build::Layer;
using mrc_build::Mask;

namespace {

const unsigned char white[3] = {255, 128, 96};
const unsigned char black[3] = {0, 128, 96};

// A page of W x H ITU Lab pixels, rows top to bottom.
struct Page {
    int width = 0;
    int height = 0;
    Bytes lab;
    unsigned char* at(int x, int y) { return lab.data() + (std::size_t(y) * width + x) * 3; }
};

struct Scene {
    Mask mask;
    Bytes mask_bits; // packed rows, set = foreground
    std::vector<Layer> layers;
    // The layers' pixels as a decoder gives them (JPEG layers: djpeg's).
    std::vector<Bytes> decoded;
};

bool mask_bit(const Scene& s, int x, int y)
{
    return s.mask_bits[std::size_t(y) * ((s.mask.width + 7) / 8) + x / 8] & (0x80 >> (x % 8));
}

double value(const std::uint32_t r[2])
{
    return r[1] ? double(r[0]) / r[1] : 0.0;
}

// Every layer placed plainly; enlargements are by whole factors, where area scaling and nearest neighbour
// both repeat pixels.
Page reference(const Scene& s, const std::vector<int>& order)
{
    const int W = s.mask.width, H = s.mask.height;
    Page planes[2];
    for (int k = 0; k < 2; ++k) {
        planes[k] = Page{W, H, Bytes(std::size_t(W) * H * 3)};
        for (int i = 0; i < W * H; ++i)
            std::copy(k ? black : white, (k ? black : white) + 3, planes[k].lab.begin() + i * 3);
    }
    const double xm = value(s.mask.resolution), ym = value(s.mask.resolution);
    for (int index : order) {
        const Layer& l = s.layers[std::size_t(index)];
        Page& plane = planes[l.kind == 3 ? 1 : 0];
        const double xl = l.x_resolution[0] && l.x_resolution[1] ? value(l.x_resolution) : xm;
        const double yl = l.y_resolution[0] && l.y_resolution[1] ? value(l.y_resolution) : ym;
        const long x0 = std::lround(value(l.x_position) * xm), y0 = std::lround(value(l.y_position) * ym);
        const long sw = long(std::trunc(xm * l.width / xl + 0.5)), sh = long(std::trunc(ym * l.height / yl + 0.5));
        unsigned char fill[3];
        for (int c = 0; c < 3; ++c)
            fill[c] = l.default_color.empty() ? (l.kind == 3 ? black : white)[c]
                                              : static_cast<unsigned char>(l.default_color[std::size_t(c)]);
        for (long y = std::max(0L, y0); y < std::min<long>(H, y0 + sh); ++y)
            for (int x = 0; x < W; ++x) {
                const unsigned char* v = fill;
                if (!l.no_data && x >= x0 && x < x0 + sw) {
                    long sx = (x - x0) * l.width / sw, sy = (y - y0) * l.height / sh;
                    v = s.decoded[std::size_t(index)].data() + (std::size_t(sy) * l.width + sx) * 3;
                }
                std::copy(v, v + 3, plane.at(x, int(y)));
            }
    }
    Page out{W, H, Bytes(std::size_t(W) * H * 3)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            std::copy(planes[mask_bit(s, x, y)].at(x, y), planes[mask_bit(s, x, y)].at(x, y) + 3, out.at(x, y));
    return out;
}

// The page as our reader delivers it; rows stop at the first failure.
Page read_page(RstRead* r)
{
    RstHeader h(r);
    Page p{h.width, 0, {}};
    Bytes row(std::size_t(std::max(r->row_bytes(), 1)));
    while (p.height < h.height && r->read(row.data()) > 0) {
        p.lab.insert(p.lab.end(), row.begin(), row.begin() + h.width * 3);
        ++p.height;
    }
    return p;
}

// Reads the file's first page through the page reader, or the MRC reader with the flag set.
Page read_file(const Bytes& file, bool mask_referenced = false, bool* made = nullptr)
{
    ByteArrayInputStorage storage(file);
    RstEndPtr<RstRead> r;
    if (!mask_referenced) {
        r.reset(RstReadTIFF::create(&storage, static_cast<const RstReadTIFFHeader*>(nullptr)));
    } else {
        std::unique_ptr<RstReadTIFFHeader> tags(RstReadTIFF::private_header(&storage, 3));
        if (tags)
            r.reset(RstReadTIFFMRC::create(&storage, tags.get(), true));
    }
    if (made)
        *made = bool(r);
    if (!r)
        return Page{};
    RstHeader h(r.get());
    EXPECT_EQ(h.color_type, rst_color_type_itu_lab());
    EXPECT_EQ(h.samples_per_pixel, 3);
    Page p = read_page(r.get());
    // Composing again after reset gives the same bytes.
    r->reset();
    Page again = read_page(r.get());
    EXPECT_EQ(again.lab, p.lab) << "after reset";
    return p;
}

// Largest difference between two pages of one size (255 for pages of different sizes).
int worst(const Page& a, const Page& b)
{
    if (a.width != b.width || a.height != b.height)
        return 255;
    int w = 0;
    for (std::size_t i = 0; i < a.lab.size(); ++i)
        w = std::max(w, std::abs(int(a.lab[i]) - int(b.lab[i])));
    return w;
}

Bytes mask_pattern(int w, int h, int kind)
{
    Bytes bits(std::size_t((w + 7) / 8) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool set = kind == 0 ? (x / 5 + y / 3) % 3 == 0 : kind == 1 ? false : (x * 7 + y * 3) % 11 < 4;
            if (set)
                bits[std::size_t(y) * ((w + 7) / 8) + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
    return bits;
}

Layer lab_layer(int kind, int w, int h, int seed, std::uint32_t resolution)
{
    Layer l;
    l.kind = kind;
    l.width = w;
    l.height = h;
    l.x_resolution[0] = l.y_resolution[0] = resolution;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs of equal pixels for PackBits, and variation for everything else.
            l.pixels.push_back(static_cast<unsigned char>(seed * 37 + (x / 3) * 11 + y * 5));
            l.pixels.push_back(static_cast<unsigned char>(100 + seed * 13 + (x / 4) * 3));
            l.pixels.push_back(static_cast<unsigned char>(60 + seed * 7 + y * 9));
        }
    return l;
}

Scene scene(int w, int h, std::uint32_t resolution, int pattern, std::vector<Layer> layers)
{
    Scene s;
    s.mask.width = w;
    s.mask.height = h;
    s.mask.resolution[0] = resolution;
    s.mask_bits = mask_pattern(w, h, pattern);
    s.layers = std::move(layers);
    for (const Layer& l : s.layers)
        s.decoded.push_back(l.pixels);
    return s;
}

mrc_build::Built build(Scene& s, std::uint32_t rows_per_strip, bool big_endian = false)
{
    s.mask.rows_per_strip = rows_per_strip;
    s.mask.strips = mrc_build::g4_strips(s.mask.width, s.mask.height, s.mask_bits, rows_per_strip);
    return mrc_build::build(s.mask, s.layers, big_endian);
}

// A JPEG stream of the layer's pixels stored without colour transform (cjpeg -rgb), and the pixels djpeg
// decodes from it.
bool make_jpeg(Layer& l, Bytes& decoded)
{
    scan_test::TempDir dir;
    std::string head = "P6\n" + std::to_string(l.width) + " " + std::to_string(l.height) + "\n255\n";
    Bytes ppm(head.begin(), head.end());
    ppm.insert(ppm.end(), l.pixels.begin(), l.pixels.end());
    scan_test::write_file(dir.path("in.ppm"), ppm);
    auto c = scan_test::run_tool({"cjpeg", "-rgb", "-quality", "90", "-outfile", dir.path("l.jpg"), dir.path("in.ppm")});
    auto d = scan_test::run_tool({"djpeg", "-pnm", "-outfile", dir.path("out.ppm"), dir.path("l.jpg")});
    if (c.exit_code != 0 || d.exit_code != 0)
        return false;
    l.jpeg = scan_test::read_file(dir.path("l.jpg"));
    l.compression = 7;
    Bytes out = scan_test::read_file(dir.path("out.ppm"));
    const std::size_t n = std::size_t(l.width) * l.height * 3;
    if (out.size() < n)
        return false;
    decoded.assign(out.end() - long(n), out.end());
    return true;
}

} // namespace

TEST(RstReadTIFFMRC, PagesComposeLikeTheReferenceAtEveryStripHeight)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    SCAN_REQUIRE_TOOL("djpeg");
    struct Case {
        const char* name;
        Scene s;
        int tolerance;
        bool big_endian = false;
    };
    std::vector<Case> cases;
    {
        // One background over the page at the mask's resolution, uncompressed.
        cases.push_back({"uncompressed background", scene(64, 48, 200, 0, {lab_layer(1, 64, 48, 1, 200)}), 0});
    }
    {
        // PackBits background at half resolution in strips of 5 rows, a foreground at the mask's resolution
        // placed at (0.1 in, 0.05 in) reaching past the right edge.
        Layer bg = lab_layer(1, 32, 24, 2, 100);
        bg.compression = 32773;
        bg.rows_per_strip = 5;
        Layer fg = lab_layer(3, 50, 20, 3, 200);
        fg.x_position[0] = 1, fg.x_position[1] = 10;
        fg.y_position[0] = 1, fg.y_position[1] = 20;
        cases.push_back({"PackBits background, foreground past the edge", scene(64, 48, 200, 0, {bg, fg}), 0});
    }
    {
        // Two background stripes, the lower one reached through the upper one's NextIFD, and a foreground
        // at half resolution chained to it, on a big-endian file.
        Layer top = lab_layer(1, 64, 20, 4, 200);
        Layer bottom = lab_layer(1, 64, 28, 5, 200);
        bottom.y_position[0] = 1, bottom.y_position[1] = 10; // row 20
        bottom.chained = true;
        Layer fg = lab_layer(3, 16, 10, 6, 100);
        fg.x_position[0] = 1, fg.x_position[1] = 20; // column 10
        fg.y_position[0] = 1, fg.y_position[1] = 8;  // row 25
        fg.chained = true;
        cases.push_back({"NextIFD chains, big-endian", scene(64, 48, 200, 2, {top, bottom, fg}), 0, true});
    }
    {
        // A JPEG background at half resolution and a layer without data in its DefaultImageColor.
        Layer bg = lab_layer(1, 32, 24, 7, 100);
        Layer fill = lab_layer(3, 8, 8, 0, 200);
        fill.no_data = true;
        fill.default_color = {40, 150, 70};
        fill.y_position[0] = 1, fill.y_position[1] = 10;
        Scene s = scene(64, 48, 200, 0, {bg, fill});
        ASSERT_TRUE(make_jpeg(s.layers[0], s.decoded[0]));
        cases.push_back({"JPEG background, default colour", s, 2});
    }
    for (Case& c : cases)
        for (std::uint32_t rows : {0u, 16u, 7u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + ", mask strips of " + std::to_string(rows) + " rows");
            RecordingStatus status;
            const mrc_build::Built b = build(c.s, rows ? rows : std::uint32_t(c.s.mask.height), c.big_endian);
            const Page expected = reference(c.s, b.order);
            const Page ours = read_file(b.file);
            EXPECT_LE(worst(ours, expected), c.tolerance);
            for (const auto& m : status.observed)
                ADD_FAILURE() << m.code << " " << m.message;
            // Layers at the mask's resolution come out the same with mask-referenced scaling.
            bool scaled = false;
            for (const Layer& l : c.s.layers)
                scaled = scaled || l.x_resolution[0] != c.s.mask.resolution[0];
            if (!scaled) {
                EXPECT_EQ(read_file(b.file, true).lab, ours.lab);
            }
        }
}

TEST(RstReadTIFFMRCOracle, UnscaledPageEqualsComposite)
{
    SCAN_REQUIRE_TOOL("composite");
    scan_test::TempDir dir;
    Layer bg = lab_layer(1, 40, 30, 1, 300);
    Layer fg = lab_layer(3, 40, 30, 2, 300);
    fg.compression = 32773;
    Scene s = scene(40, 30, 300, 2, {bg, fg});
    const mrc_build::Built b = build(s, 8);
    const Page ours = read_file(b.file);
    auto pnm = [](const char* magic, int w, int h, const Bytes& pixels) {
        std::string head = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        Bytes out(head.begin(), head.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    };
    Bytes m;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            m.push_back(mask_bit(s, x, y) ? 255 : 0);
    scan_test::write_file(dir.path("bg.ppm"), pnm("P6", 40, 30, bg.pixels));
    scan_test::write_file(dir.path("fg.ppm"), pnm("P6", 40, 30, fg.pixels));
    scan_test::write_file(dir.path("m.pgm"), pnm("P5", 40, 30, m));
    auto c = scan_test::run_tool({"composite", dir.path("fg.ppm"), dir.path("bg.ppm"), dir.path("m.pgm"), "-depth",
                                  "8", dir.path("out.ppm")});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    Bytes theirs = scan_test::read_file(dir.path("out.ppm"));
    ASSERT_GE(theirs.size(), ours.lab.size());
    EXPECT_EQ(ours.lab, Bytes(theirs.end() - long(ours.lab.size()), theirs.end()));
}

TEST(RstReadTIFFMRC, EdgeCases)
{
    struct Case {
        const char* name;
        Scene s;
        std::uint32_t rows;
        int code; // 1: read whole without a report of 0 or below
        const char* text;
    };
    std::vector<Case> cases;
    cases.push_back({"no layers: white and black through the mask", scene(24, 10, 200, 0, {}), 4, 1, ""});
    {
        // YPosition 1 in, YResolution 100, 50 rows on a 200 dpi mask: rows 200 to 299.
        Layer bg = lab_layer(1, 16, 50, 1, 100);
        bg.x_resolution[0] = 200;
        bg.y_position[0] = 1;
        cases.push_back({"background from row 200 at half resolution", scene(16, 320, 200, 1, {bg}), 64, 1, ""});
    }
    {
        Layer fg = lab_layer(3, 20, 6, 2, 300);
        fg.x_position[0] = 1, fg.x_position[1] = 2; // column 150
        cases.push_back({"foreground at column 150, unscaled", scene(200, 12, 300, 2, {fg}), 5, 1, ""});
    }
    {
        Layer bg = lab_layer(1, 8, 4, 3, 200), fg = lab_layer(3, 8, 4, 4, 200);
        bg.no_data = fg.no_data = true;
        fg.default_color = {10, 20, 30};
        cases.push_back({"layers without data: white, DefaultImageColor", scene(16, 8, 200, 2, {bg, fg}), 3, 1, ""});
    }
    {
        Layer fg = lab_layer(3, 8, 4, 4, 200);
        fg.default_color = {10, 20};
        cases.push_back({"DefaultImageColor of 2 values on 3 samples", scene(16, 8, 200, 2, {fg}), 8, -3,
                         "RstReadTIFFMRCChild::create()"});
    }
    {
        Layer a = lab_layer(1, 16, 4, 1, 0), b = lab_layer(3, 16, 4, 2, 200);
        a.x_resolution[1] = a.y_resolution[1] = 0; // no resolution tags: the mask's is taken
        b.y_position[0] = 1, b.y_position[1] = 100;
        cases.push_back({"layer without resolution", scene(16, 8, 200, 2, {a, b}), 4, 100,
                         "RstReadTIFFMRC::next_layer_headers()"});
    }
    {
        Layer a = lab_layer(1, 16, 4, 1, 200);
        a.x_position[0] = 0xFFFFFFFFu; // far beyond the page: shows nothing
        a.y_position[0] = 0xFFFFFFFFu;
        cases.push_back({"layer beyond the page", scene(16, 8, 200, 0, {a}), 8, 1, ""});
    }
    {
        Layer a = lab_layer(1, 16, 4, 1, 200);
        a.x_resolution[1] = 4000000000u; // scaled to billions of pixels
        cases.push_back({"layer scaled beyond the limits", scene(16, 8, 200, 0, {a}), 8, -3,
                         "RstReadTIFFMRC::next_layer_headers()"});
    }
    {
        Scene s = scene(16, 8, 200, 0, {lab_layer(1, 16, 8, 1, 200)});
        s.mask.resolution[0] = s.mask.resolution[1] = 0;
        cases.push_back({"mask without resolution on a page with layers", s, 8, -3, "RstReadTIFFMRC::create()"});
    }
    {
        Scene s = scene(16, 8, 200, 0, {});
        s.mask.resolution[0] = s.mask.resolution[1] = 0;
        cases.push_back({"mask without resolution, no layers", s, 8, 1, ""});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus status;
        const mrc_build::Built b = build(c.s, c.rows);
        bool made = false;
        const Page ours = read_file(b.file, false, &made);
        if (c.code == 1 || c.code > 1) {
            EXPECT_EQ(worst(ours, reference(c.s, b.order)), 0);
            EXPECT_TRUE(status.observed.empty()) << status.observed.front().code << " " << status.observed.front().message;
        } else {
            EXPECT_LT(ours.height, c.s.mask.height);
        }
        if (c.code != 1) {
            EXPECT_TRUE(status.has(c.code, c.text)) << c.code << " " << c.text;
        }
    }
}

TEST(RstReadTIFFMRC, LayerChainsThatLoopOrNeverEndAreRefused)
{
    struct Case {
        const char* name;
        int layers;
        // Points layer `from`'s NextIFD at layer `to` (-1: the mask directory).
        int from, to;
    };
    const Case cases[] = {
        {"layer chained to itself", 1, 0, 0},
        {"two layers chained in a ring", 2, 1, 0},
        {"more layers than the reader takes", int(RstReadTIFFMRC::max_layers) + 1, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus status;
        std::vector<Layer> layers;
        for (int i = 0; i < c.layers; ++i) {
            Layer l = lab_layer(i % 2 ? 3 : 1, 16, 2, i, 200);
            l.no_data = true;
            l.chained = i > 0;
            layers.push_back(l);
        }
        Scene s = scene(16, 8, 200, 0, layers);
        mrc_build::Built b = build(s, 4);
        if (c.from >= 0) {
            tiff_build::File f;
            f.bytes = b.file;
            f.set32(b.next_fields[std::size_t(c.from)], b.layer_ifds[std::size_t(c.to)]);
            b.file = f.bytes;
        }
        const Page ours = read_file(b.file);
        EXPECT_EQ(ours.height, 0);
        EXPECT_TRUE(status.has(-13, "RstReadTIFFMRC::next_layer_headers()"));
    }
}

namespace {

// Counts the bytes read from the file.
class CountingStorage : public ByteArrayInputStorage {
public:
    using ByteArrayInputStorage::ByteArrayInputStorage;
    int get() override
    {
        int c = ByteArrayInputStorage::get();
        count += c >= 0;
        return c;
    }
    int read(unsigned char* buf, int n) override
    {
        int got = ByteArrayInputStorage::read(buf, n);
        count += std::max(got, 0);
        return got;
    }
    long long count = 0;
};

} // namespace

TEST(RstReadTIFFMRC, EveryLayerRowIsReadOncePerPassWhateverTheStripHeight)
{
    // A mask in strips of one row over 600 rows, layers of one strip each: a reader that went back to a
    // layer's first row for every band would read the layers 600 times over.
    for (bool mask_referenced : {false, true}) {
        SCOPED_TRACE(mask_referenced ? "mask-referenced" : "plain");
        Layer bg = lab_layer(1, 40, 300, 1, 100);
        bg.compression = 32773;
        Layer fg = lab_layer(3, 80, 600, 2, 200);
        Scene s = scene(80, 600, 200, 0, {bg, fg});
        const mrc_build::Built b = build(s, 1);
        CountingStorage storage(b.file);
        std::unique_ptr<RstReadTIFFHeader> tags(RstReadTIFF::private_header(&storage, 3));
        ASSERT_TRUE(tags);
        RstEndPtr<RstRead> r(RstReadTIFFMRC::create(&storage, tags.get(), mask_referenced));
        ASSERT_TRUE(r);
        storage.count = 0;
        const Page ours = read_page(r.get());
        EXPECT_EQ(ours.height, 600);
        // Mask strips once (twice with the mask as reference), layers once, directories a few times.
        EXPECT_LT(storage.count, 2 * static_cast<long long>(b.file.size()));
        if (!mask_referenced) {
            EXPECT_EQ(worst(ours, reference(s, b.order)), 0);
        }
    }
}

TEST(RstReadTIFFMRC, MaskReferencedLayersFillEveryPixelOfTheirBands)
{
    // Layers of one colour enlarged by 1.5 and 2 come out in that colour in every band: the pieces cut per
    // band meet without gaps or seams.
    for (std::uint32_t rows : {48u, 16u, 7u, 1u}) {
        SCOPED_TRACE(rows);
        Layer bg = lab_layer(1, 32, 24, 0, 100), fg = lab_layer(3, 44, 33, 0, 200);
        for (std::size_t i = 0; i < bg.pixels.size(); i += 3)
            bg.pixels[i] = 200, bg.pixels[i + 1] = 110, bg.pixels[i + 2] = 90;
        for (std::size_t i = 0; i < fg.pixels.size(); i += 3)
            fg.pixels[i] = 30, fg.pixels[i + 1] = 140, fg.pixels[i + 2] = 100;
        Scene s = scene(64, 48, 300, 2, {bg, fg});
        s.layers[0].x_resolution[0] = s.layers[0].y_resolution[0] = 150;
        const mrc_build::Built b = build(s, rows);
        RecordingStatus status;
        const Page ours = read_file(b.file, true);
        ASSERT_EQ(ours.height, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const unsigned char* p = const_cast<Page&>(ours).at(x, y);
                const bool set = mask_bit(s, x, y);
                ASSERT_EQ(p[0], set ? 30 : 200) << x << "," << y;
                ASSERT_EQ(p[1], set ? 140 : 110) << x << "," << y;
            }
        EXPECT_TRUE(status.observed.empty());
    }
}

TEST(RstReadTIFFMRC, FuzzSeedsReadWholeOrEndInAStatus)
{
    // The MRC seeds of the TIFF fuzz corpus: the sound pages read whole; the hostile ones ("bad_") end in a
    // status or read with their faults mended.
    const std::string dir = std::string(SCAN_SOURCE_DIR) + "/fuzz/corpus/tiff_read/";
    struct Seed {
        const char* name;
        bool whole;
    };
    const Seed seeds[] = {{"mrc_none", true},           {"mrc_layers_raw", true},
                          {"mrc_layers_g4_packbits", true}, {"mrc_layers_g4_rows1", true},
                          {"mrc_chain_jpeg", true},     {"mrc_default_color", true},
                          {"mrc_bad_layer_resolution_0", true}, {"mrc_bad_layer_far", true},
                          {"mrc_bad_layer_ring", false}, {"mrc_bad_layer_self", false},
                          {"mrc_bad_layer_chain_long", false}, {"mrc_bad_layer_huge", false},
                          {"mrc_bad_mask_no_resolution", false}, {"mrc_bad_default_color", false}};
    for (const Seed& s : seeds) {
        SCOPED_TRACE(s.name);
        RecordingStatus status;
        const Bytes file = scan_test::read_file(dir + s.name);
        ASSERT_FALSE(file.empty());
        const Page p = read_file(file);
        EXPECT_EQ(p.height == 32, s.whole);
        EXPECT_EQ(status.observed.empty(), s.whole);
    }
}

TEST(RstReadTIFFMRC, MaskReferencedScalingTakesEachPlaneFromItsOwnMaskClass)
{
    // Layers at half the mask's resolution hold another colour under the mask's set blocks (background) or
    // outside them (foreground): values the page never shows. Guided by the mask, the cubic background and
    // the linear foreground interpolate only within their class, so the page shows the two plane colours
    // exactly, however the mask is cut into strips.
    const int W = 64, H = 48;
    auto block_set = [](int bx, int by) { return (bx * 3 + by * 5) % 7 < 3; };
    for (std::uint32_t rows : {48u, 16u, 8u, 2u}) {
        SCOPED_TRACE(rows);
        Layer bg = lab_layer(1, W / 2, H / 2, 0, 150), fg = lab_layer(3, W / 2, H / 2, 0, 150);
        for (int j = 0; j < H / 2; ++j)
            for (int i = 0; i < W / 2; ++i) {
                const std::size_t at = (std::size_t(j) * (W / 2) + i) * 3;
                const bool set = block_set(i, j);
                const unsigned char b[3] = {200, 110, 90}, b_hidden[3] = {20, 200, 10};
                const unsigned char f[3] = {30, 140, 100}, f_hidden[3] = {250, 20, 220};
                std::copy(set ? b_hidden : b, (set ? b_hidden : b) + 3, bg.pixels.begin() + long(at));
                std::copy(set ? f : f_hidden, (set ? f : f_hidden) + 3, fg.pixels.begin() + long(at));
            }
        Scene s = scene(W, H, 300, 1, {bg, fg});
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (block_set(x / 2, y / 2))
                    s.mask_bits[std::size_t(y) * (W / 8) + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        const mrc_build::Built b = build(s, rows);
        RecordingStatus status;
        Page ours = read_file(b.file, true);
        ASSERT_EQ(ours.height, H);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const unsigned char* p = ours.at(x, y);
                wrong += mask_bit(s, x, y) ? p[0] != 30 || p[1] != 140 || p[2] != 100
                                           : p[0] != 200 || p[1] != 110 || p[2] != 90;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(status.observed.empty());
    }
}
