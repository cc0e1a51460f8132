// Composing a mixed-raster-content page: an A3 page at 300 dpi (3,508 x 4,961) from a JPEG background, a
// G4 mask and an uncompressed foreground at page resolution, read by us as a TIFF-FX MRC page (mask strips
// of 64 rows, and of 1 row, 8 rows and one strip for the strip-height check) and as an IMT object list over a
// data file, beside ImageMagick's `composite fg bg mask null:` on the same coded files, one thread, timed
// as a process. Ratios: our time / composite's (below 1: we are faster), and 1-row and 8-row strips / one
// strip.
//
// Before timing, composite's page (written as PPM for the check) is compared with ours sample by sample
// (where they differ, the check says how many samples and by how much), and the strip-height pairs are
// checked to give the same rows. composite's processor time is its process's.
//
// After the timings the program prints the peak of the memory our readers allocate while the page is read
// (operator new): rows in flight and the decoders' state, never a decoded page. The files are read from
// disk through file storages.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/FileStorage.h"
#include "formats/RstReadTIFF.h"
#include "formats/mrc/RstComposeMRCCanvas.h"
#include "formats/mrc/RstReadIMT.h"
#include "geometry/RstScaleCommand.h"
#include "counting_new.h"
#include "ratio_report.h"
#include "resident.h"
#include "scratch_dir.h"
#include "rst/formats/mrc/imt_list_builder.h"
#include "rst/tiff/mrc_build.h"
#include "support/oracle.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kWidth = 3508;
constexpr int kHeight = 4961;

std::string g_dir;

// The MRC page whose mask strips have the given rows.
const char* page_name(int rows)
{
    return rows == 64 ? "page64.tif" : rows == 8 ? "page8.tif" : rows == 1 ? "page_row.tif" : "page1.tif";
}

std::string path(const char* name)
{
    return g_dir + "/" + name;
}

void write(const char* name, const Bytes& b)
{
    std::FILE* f = std::fopen(path(name).c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
        std::fprintf(stderr, "cannot write %s\n", name);
        std::exit(1);
    }
    std::fclose(f);
}

// A photograph-like background: shading with texture, 8-bit ITU Lab bytes.
Bytes background()
{
    Bytes p(std::size_t(kWidth) * kHeight * 3);
    std::uint32_t s = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            s = s * 1664525u + 1013904223u;
            unsigned char* px = p.data() + (std::size_t(y) * kWidth + x) * 3;
            px[0] = static_cast<unsigned char>(150 + 60 * std::sin(x * 0.003) * std::cos(y * 0.002) + (s >> 29));
            px[1] = static_cast<unsigned char>(128 + 20 * std::sin(y * 0.004));
            px[2] = static_cast<unsigned char>(110 + 25 * std::cos(x * 0.005));
        }
    return p;
}

// Text-like mask: lines of glyph boxes with strokes, 1 = foreground.
Bytes mask_bits()
{
    const int row = (kWidth + 7) / 8;
    Bytes b(std::size_t(row) * kHeight, 0);
    std::uint32_t x = 7;
    auto rnd = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    auto set = [&](int px, int py) { b[std::size_t(row) * py + px / 8] |= static_cast<unsigned char>(0x80 >> (px % 8)); };
    for (int top = 300; top + 30 < kHeight - 300; top += 50)
        for (int left = 300; left + 20 < kWidth - 300; left += 24) {
            if (rnd() % 7 == 0)
                continue;
            const int w = 10 + int(rnd() % 10), h = 14 + int(rnd() % 14);
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx)
                    if (xx < 3 || yy < 3 || xx + yy * 2 == w || (rnd() & 7) == 0)
                        set(left + xx, top + yy);
        }
    return b;
}

// The foreground: a few ink colours in blocks.
Bytes foreground()
{
    Bytes p(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* px = p.data() + (std::size_t(y) * kWidth + x) * 3;
            const int ink = (y / 400 + x / 900) % 3;
            px[0] = static_cast<unsigned char>(20 + 40 * ink);
            px[1] = static_cast<unsigned char>(128 + 30 * (ink - 1));
            px[2] = static_cast<unsigned char>(96 - 20 * ink);
        }
    return p;
}

// The background coded by libjpeg without colour transform (the components are the Lab bytes).
Bytes jpeg_of(const Bytes& pixels)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_RGB);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(pixels.data()) + std::size_t(c.next_scanline) * kWidth * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes b(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return b;
}

// A one-strip G4 TIFF of the mask for composite (min-is-black: set pixels are white, where the overlay goes).
Bytes composite_mask(const Bytes& g4)
{
    tiff_build::File f;
    const std::uint32_t at = f.add_data(g4);
    const std::uint32_t ifd = f.add_ifd({f.l(256, {kWidth}), f.l(257, {kHeight}), f.s(258, {1}), f.s(259, {4}),
                                         f.s(262, {1}), f.l(273, {at}), f.s(277, {1}), f.l(278, {kHeight}),
                                         f.l(279, {std::uint32_t(g4.size())})});
    f.set_first_ifd(ifd);
    return f.bytes;
}

// The composed page checked once: the foreground exactly where the mask is set, the background within the
// JPEG coder's error elsewhere. False when the page is wrong.
bool check_page(const char* name, const Bytes& bits, const Bytes& bg, const Bytes& fg)
{
    FileInputStorage storage(path(name));
    RstEndPtr<RstRead> r(RstReadTIFF::create(&storage, static_cast<const RstReadTIFFHeader*>(nullptr)));
    if (!r)
        return false;
    std::vector<unsigned char> row(std::size_t(r->row_bytes()));
    double error = 0;
    for (int y = 0; y < kHeight; ++y) {
        if (r->read(row.data()) <= 0)
            return false;
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = (std::size_t(y) * kWidth + x) * 3;
            const bool set = bits[std::size_t(y) * ((kWidth + 7) / 8) + x / 8] & (0x80 >> (x % 8));
            for (int c = 0; c < 3; ++c) {
                const int ours = row[std::size_t(x) * 3 + c];
                if (set && ours != fg[i + c])
                    return false;
                if (!set)
                    error += std::abs(ours - int(bg[i + c]));
            }
        }
    }
    return error / (double(kWidth) * kHeight * 3) < 4;
}

void make_files()
{
    g_dir = bench::make_scratch_dir("/tmp/bench_mrc_XXXXXX");
    const Bytes bits = mask_bits();
    const Bytes bg_pixels = background();
    const Bytes jpeg = jpeg_of(bg_pixels);
    Bytes fg = foreground();
    write("bg.jpg", jpeg);
    std::string head = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    Bytes ppm(head.begin(), head.end());
    ppm.insert(ppm.end(), fg.begin(), fg.end());
    write("fg.ppm", ppm);
    const std::vector<Bytes> whole = mrc_build::g4_strips(kWidth, kHeight, bits, kHeight);
    write("mask.tif", composite_mask(whole.at(0)));

    mrc_build::Layer b, f;
    b.kind = 1, b.width = kWidth, b.height = kHeight, b.compression = 7, b.jpeg = jpeg;
    f.kind = 3, f.width = kWidth, f.height = kHeight, f.pixels = fg, f.rows_per_strip = 64;
    for (std::uint32_t rows : {64u, 8u, 1u, std::uint32_t(kHeight)}) {
        mrc_build::Mask m;
        m.width = kWidth, m.height = kHeight, m.rows_per_strip = rows;
        m.strips = mrc_build::g4_strips(kWidth, kHeight, bits, rows);
        write(page_name(static_cast<int>(rows)), mrc_build::build(m, {b, f}).file);
    }

    // The object list: the background image, then the mask and the foreground it selects.
    Bytes data = jpeg;
    imttest::Record back = imttest::object(1, 35, 32, kWidth, kHeight);
    back.words[15] = std::uint32_t(jpeg.size());
    imttest::Record mask = imttest::object(2, 1, 17, kWidth, kHeight);
    mask.data_offset = std::uint32_t(data.size());
    mask.words[15] = std::uint32_t(whole[0].size());
    data.insert(data.end(), whole[0].begin(), whole[0].end());
    imttest::Record image = imttest::object(1, 35, 1, kWidth, kHeight);
    image.data_offset = std::uint32_t(data.size());
    image.words[15] = std::uint32_t(fg.size());
    data.insert(data.end(), fg.begin(), fg.end());
    imttest::ListWriter w(kWidth, kHeight);
    w.add(back).add(mask).add(image);
    write("list.imt", w.finish());
    write("list.dat", data);
    if (!check_page("page64.tif", bits, bg_pixels, fg)) {
        std::fprintf(stderr, "the MRC page does not compose as made\n");
        std::exit(1);
    }
}

// Reads every row, each appended to `page` when given; the row count.
int drain(RstRead* r, Bytes* page = nullptr)
{
    std::vector<unsigned char> row(std::size_t(r->row_bytes()));
    int rows = 0;
    int n = 0;
    while ((n = r->read(row.data())) > 0) {
        if (page)
            page->insert(page->end(), row.begin(), row.begin() + n);
        ++rows;
    }
    return rows;
}

int read_tiff(const char* name, Bytes* page = nullptr)
{
    FileInputStorage storage(path(name));
    RstEndPtr<RstRead> r(RstReadTIFF::create(&storage, static_cast<const RstReadTIFFHeader*>(nullptr)));
    return r ? drain(r.get(), page) : 0;
}

int read_list(Bytes* page = nullptr)
{
    FileInputStorage description(path("list.imt")), data(path("list.dat"));
    RstMRCCanvas* canvas = RstReadIMTToMRCCanvas::create(&description, &data, nullptr);
    if (!canvas)
        return 0;
    RstScale::Linear linear;
    RstEndPtr<RstRead> r(RstComposeMRCCanvas::create(canvas, 1.0, linear));
    if (!r) {
        canvas->release();
        return 0;
    }
    return drain(r.get(), page);
}

double g_peak_tiff64 = 0, g_peak_list = 0;


void BM_mrc_tiff(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const char* name = page_name(rows);
    for (auto _ : state) {
        const std::size_t base = bench::peak_start();
        if (read_tiff(name) != kHeight)
            state.SkipWithError("page not read whole");
        if (rows == 64)
            g_peak_tiff64 = bench::peak_mib_since(base);
    }
}

void BM_imt_list(benchmark::State& state)
{
    for (auto _ : state) {
        const std::size_t base = bench::peak_start();
        if (read_list() != kHeight)
            state.SkipWithError("page not read whole");
        g_peak_list = bench::peak_mib_since(base);
    }
}

void BM_composite(benchmark::State& state)
{
    const bench::ChildCpu child;
    for (auto _ : state) {
        auto r = scan_test::run_tool({"composite", "-limit", "thread", "1", path("fg.ppm"), path("bg.jpg"),
                                      path("mask.tif"), "null:"});
        if (r.exit_code != 0)
            state.SkipWithError(("composite: " + r.err).c_str());
    }
    child.report(state);
}

// composite's page as RGB bytes (its PPM written for the check), empty on a failure.
Bytes composite_page()
{
    const std::string out = path("composite.ppm");
    Bytes page;
    if (scan_test::run_tool({"composite", "-limit", "thread", "1", path("fg.ppm"), path("bg.jpg"), path("mask.tif"),
                             "-depth", "8", "ppm:" + out})
            .exit_code != 0)
        return page;
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w != kWidth || h != kHeight || max != 255)
        return page;
    page.resize(std::size_t(kWidth) * kHeight * 3);
    in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    std::remove(out.c_str());
    return in ? page : Bytes();
}

// Our page (the MRC TIFF page or the object list) beside composite's.
std::string check_composite(bool list)
{
    Bytes ours;
    if ((list ? read_list(&ours) : read_tiff("page64.tif", &ours)) != kHeight)
        return "our page not read whole";
    const Bytes theirs = composite_page();
    if (theirs.empty())
        return "composite made no page";
    return bench::difference_within(ours, theirs, 0);
}

// The page with mask strips of `rows` rows beside the page in one strip.
std::string check_strips(int rows)
{
    Bytes strips, one;
    read_tiff(page_name(rows), &strips);
    read_tiff(page_name(kHeight), &one);
    return bench::first_difference(strips, one);
}

BENCHMARK(BM_mrc_tiff)->Arg(64)->Arg(8)->Arg(1)->Arg(kHeight)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_imt_list)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_composite)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        g_dir = argv[3];
        const bool tiff = std::strcmp(argv[2], "tiff") == 0;
        std::printf("%.1f\n", bench::own_peak_growth_mib([tiff] { return (tiff ? read_tiff("page64.tif") : read_list()) == kHeight; }));
        return 0;
    }
    // --once ROWS K: K reads of the MRC page with mask strips of ROWS rows (1, 8, 64 or the height), for
    // profilers.
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        make_files();
        const int k = std::atoi(argv[3]);
        int rows = 0;
        for (int i = 0; i < k; ++i)
            rows += read_tiff(page_name(std::atoi(argv[2])));
        bench::remove_scratch_dir(g_dir);
        return rows == k * kHeight ? 0 : 1;
    }
    const std::string argv0 = argv[0];
    if (!scan_test::tool_available("composite")) {
        std::fprintf(stderr, "ImageMagick's composite is not installed\n");
        return 1;
    }
    make_files();
    benchmark::Initialize(&argc, argv);
    const std::string one = "BM_mrc_tiff/" + std::to_string(kHeight) + "/iterations:3";
    const int status = bench::run_and_print_ratios(
        {{"BM_mrc_tiff/64/iterations:3", "BM_composite/iterations:3",
          "A3 300 dpi MRC TIFF page (64-row mask strips) / composite", [] { return check_composite(false); }},
         {"BM_imt_list/iterations:3", "BM_composite/iterations:3", "A3 300 dpi IMT object list / composite",
          [] { return check_composite(true); }},
         {"BM_mrc_tiff/8/iterations:3", one, "8-row mask strips / one strip", [] { return check_strips(8); }},
         {"BM_mrc_tiff/1/iterations:3", one, "1-row mask strips / one strip", [] { return check_strips(1); }}});
    std::printf("peak memory of ours (operator new): MRC TIFF page %.1f MiB, object list %.1f MiB; a decoded "
                "page is %.1f MiB\n",
                g_peak_tiff64, g_peak_list, double(kWidth) * kHeight * 3 / (1 << 20));
    std::printf("resident growth of a fresh process reading the page: MRC TIFF page %.1f MiB, object list %.1f MiB\n",
                bench::peak_growth_in_child(argv0, "--peak tiff '" + g_dir + "'"),
                bench::peak_growth_in_child(argv0, "--peak list '" + g_dir + "'"));
    bench::remove_scratch_dir(g_dir);
    return status;
}
