// The GIF reader against netpbm (pamtogif, giftopnm), ImageMagick and giflib-tools (gifbuild, giftext):
// indices through the colormap equal giftopnm's pixels of the first image, and the size our header gives
// is the one giftext reads from the first image descriptor.
#include <gtest/gtest.h>

#include <memory>
#include <cstdio>
#include <string>

#include "core/ByteArrayStorage.h"
#include "formats/RstReadGIF23.h"
#include "gif_test_support.h"
#include "rst/tarvel/jpeg_test_support.h"
#include "support/oracle.h"

using giftest::Bytes;
using scan_test::read_file;
using scan_test::run_tool;
using scan_test::TempDir;
using scan_test::write_file;

namespace {

// RGB pixels of a binary PNM (P4, P5 or P6, maxval 255).
jpeg_test::Image rgb_of_pnm(const Bytes& b)
{
    jpeg_test::Image out;
    if (b.size() > 2 && b[0] == 'P' && b[1] == '4') {
        std::string head(b.begin(), b.begin() + static_cast<long>(std::min<std::size_t>(b.size(), 64)));
        std::size_t p = 2;
        int w = 0, h = 0;
        std::sscanf(head.c_str() + p, "%d %d", &w, &h);
        // The header ends at the whitespace after the height.
        std::size_t i = 2, fields = 0;
        while (fields < 2 && i < b.size()) {
            while (i < b.size() && std::isspace(b[i]))
                ++i;
            while (i < b.size() && !std::isspace(b[i]))
                ++i;
            ++fields;
        }
        ++i;
        out.width = w;
        out.height = h;
        out.components = 3;
        const std::size_t stride = (static_cast<std::size_t>(w) + 7) / 8;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool black = b[i + y * stride + x / 8] >> (7 - x % 8) & 1;
                out.pixels.insert(out.pixels.end(), 3, black ? 0 : 255);
            }
        return out;
    }
    out = jpeg_test::parse_pnm(b);
    if (out.components == 1) {
        Bytes rgb;
        for (unsigned char v : out.pixels)
            rgb.insert(rgb.end(), 3, v);
        out.pixels = rgb;
        out.components = 3;
    }
    return out;
}

struct Ours {
    int width = 0, height = 0;
    Bytes rgb;
    bool ok = false;
};

Ours read_ours(const Bytes& file)
{
    Ours o;
    ByteArrayInputStorage storage(file);
    RstReadGIFHeader* ph = RstReadGIF23::private_header(&storage);
    if (!ph)
        return o;
    o.width = ph->rst_header().width;
    o.height = ph->rst_header().height;
    ph->release();
    RstRead* r = RstReadGIF23::create(&storage, nullptr);
    if (!r)
        return o;
    RstHeader h;
    r->header(h);
    const Bytes idx = giftest::read_all(r);
    for (unsigned char i : idx) {
        const unsigned char* e = h.colormap->entries() + 3 * i;
        o.rgb.insert(o.rgb.end(), e, e + 3);
    }
    r->end();
    o.ok = idx.size() == static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height);
    return o;
}

// A PPM of few colours with runs (so that strings grow long) and noise.
Bytes ppm(int w, int h, unsigned colours, std::uint32_t seed)
{
    const Bytes idx = lzwtest::pattern(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), colours, seed);
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes out(head.begin(), head.end());
    for (unsigned char i : idx) {
        out.push_back(static_cast<unsigned char>(i * 37 + 11));
        out.push_back(static_cast<unsigned char>(i * 91 + 5));
        out.push_back(static_cast<unsigned char>(255 - i));
    }
    return out;
}

void check_against_tools(const std::string& gif, const std::string& name)
{
    SCOPED_TRACE(name);
    const Bytes file = read_file(gif);
    ASSERT_FALSE(file.empty());
    const Ours ours = read_ours(file);
    ASSERT_TRUE(ours.ok);
    const scan_test::ToolResult t = run_tool({"giftopnm", gif});
    ASSERT_EQ(t.exit_code, 0) << t.err;
    const jpeg_test::Image theirs = rgb_of_pnm(Bytes(t.out.begin(), t.out.end()));
    EXPECT_EQ(theirs.width, ours.width);
    EXPECT_EQ(theirs.height, ours.height);
    EXPECT_TRUE(theirs.pixels == ours.rgb);
    const scan_test::ToolResult g = run_tool({"giftext", gif});
    ASSERT_EQ(g.exit_code, 0) << g.err;
    // The first image descriptor's line: "Image Size - Left = 0, Top = 0, Width = W, Height = H."
    const std::size_t at = g.out.find("Image Size - ");
    ASSERT_NE(at, std::string::npos) << g.out;
    int left = -1, top = -1, width = -1, height = -1;
    ASSERT_EQ(std::sscanf(g.out.c_str() + at, "Image Size - Left = %d, Top = %d, Width = %d, Height = %d", &left, &top,
                          &width, &height),
              4);
    EXPECT_EQ(width, ours.width);
    EXPECT_EQ(height, ours.height);
}

} // namespace

TEST(GifInterop, PamtogifFiles)
{
    SCAN_REQUIRE_TOOL("pamtogif");
    SCAN_REQUIRE_TOOL("giftopnm");
    SCAN_REQUIRE_TOOL("giftext");
    TempDir dir;
    struct Case {
        int w, h;
        unsigned colours;
        std::vector<std::string> options;
    } cases[] = {
        {1, 1, 2, {}},
        {1, 37, 4, {"-interlace"}},
        {97, 61, 16, {}},
        {97, 61, 16, {"-interlace"}},
        {5, 3, 3, {"-interlace"}},
        {255, 1000, 200, {"-interlace"}},
        {400, 300, 256, {"-noclear"}},
        {400, 300, 256, {"-transparent=#250a00"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string in = dir.path("in" + std::to_string(n) + ".ppm");
        const std::string out = dir.path("out" + std::to_string(n++) + ".gif");
        write_file(in, ppm(c.w, c.h, c.colours, static_cast<std::uint32_t>(n)));
        std::vector<std::string> argv{"pamtogif"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(in);
        const scan_test::ToolResult t = run_tool(argv);
        ASSERT_EQ(t.exit_code, 0) << t.err;
        write_file(out, t.out);
        check_against_tools(out, std::to_string(c.w) + "x" + std::to_string(c.h) +
                                     (c.options.empty() ? "" : " " + c.options[0]));
    }
}

TEST(GifInterop, ImageMagickFiles)
{
    SCAN_REQUIRE_TOOL("convert");
    SCAN_REQUIRE_TOOL("giftopnm");
    SCAN_REQUIRE_TOOL("giftext");
    TempDir dir;
    write_file(dir.path("a.ppm"), ppm(161, 99, 256, 11));
    write_file(dir.path("b.ppm"), ppm(161, 99, 256, 12));
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"colors 2", {"-colors", "2"}},
        {"colors 16", {"-colors", "16"}},
        {"colors 256", {"-colors", "256"}},
        {"GIF87", {"-colors", "64"}},
        {"interlaced", {"-colors", "256", "-interlace", "GIF"}},
        {"frames", {dir.path("b.ppm"), "-colors", "100"}},
    };
    for (const Case& c : cases) {
        const std::string out = dir.path(std::string(c.name) + ".gif");
        std::vector<std::string> argv{"convert", dir.path("a.ppm")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(std::string(c.name) == "GIF87" ? "GIF87:" + out : out);
        const scan_test::ToolResult t = run_tool(argv);
        ASSERT_EQ(t.exit_code, 0) << t.err;
        check_against_tools(out, c.name);
    }
}

// gifbuild gives exact global and local tables, several images, interlace and odd widths.
TEST(GifInterop, GifbuildFiles)
{
    SCAN_REQUIRE_TOOL("gifbuild");
    SCAN_REQUIRE_TOOL("giftopnm");
    SCAN_REQUIRE_TOOL("giftext");
    TempDir dir;
    const std::string screen = "screen width 7\nscreen height 5\nscreen colors 4\nscreen background 0\n"
                               "pixel aspect byte 0\n\nscreen map\n\trgb 000 000 000 is a\n\trgb 255 000 000 is b\n"
                               "\trgb 000 255 000 is c\n\trgb 000 000 255 is d\nend\n\n";
    const std::string local = "image map\n\trgb 255 255 255 is x\n\trgb 009 008 007 is y\nend\n";
    const std::string second = "\nimage # 2\nimage left 0\nimage top 0\nimage bits 7 by 5\nddddddd\nddddddd\n"
                               "ddddddd\nddddddd\nddddddd\n";
    struct Case {
        const char* name;
        std::string dump;
    } cases[] = {
        {"global table, two images", screen + "image # 1\nimage left 0\nimage top 0\nimage bits 7 by 5\nabcdabc\n"
                                              "ddcbaab\naaaaaaa\nbcbcbcb\ndabcdda\n" + second},
        {"local two-entry table, interlaced", screen + "image # 1\nimage left 0\nimage top 0\nimage interlaced\n" +
                                                   local + "image bits 7 by 5\nxyxyxyx\nyyyyyyy\nxxxxxxy\nyxxxxxx\nxyyyyyx\n" +
                                                   second},
        {"width 1", screen + "image # 1\nimage left 0\nimage top 0\nimage bits 1 by 5\na\nb\nc\nd\na\n"},
    };
    for (const Case& c : cases) {
        const std::string txt = dir.path("d.txt"), gif = dir.path(std::string(c.name) + ".gif");
        write_file(txt, c.dump);
        const scan_test::ToolResult t = run_tool({"gifbuild", txt});
        ASSERT_EQ(t.exit_code, 0) << t.err;
        write_file(gif, t.out);
        check_against_tools(gif, c.name);
    }
}
