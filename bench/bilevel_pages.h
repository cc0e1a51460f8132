// The bilevel pages that the fax and PackBits benchmarks code, made by independent tools the way scanned
// pages look, at 600 dpi:
//   text      A0 (19,900 x 28,100): eight columns of rendered text (netpbm's pbmtext, scaled five times
//             and thresholded, so the glyphs keep their shapes);
//   halftone  A0: a photograph-like gray page through a clustered-dot halftone (pamditherbw -cluster8);
//   fs        A3 (7,016 x 9,921): the same kind of gray page through Floyd-Steinberg error diffusion;
//   bayer     A4 (4,960 x 7,016): through an 8 x 8 Bayer ordered dither.
// Each page is made once and kept in a cache folder ($SCAN_BENCH_CACHE, else $TMPDIR or /tmp, under
// scan-bench-bilevel-1), since the tools take some seconds on an A0 page: made under names of the process's
// own and renamed into place, so that programs started together on an empty cache each make it whole and
// none reads another's half-made file. A run that fails to make a page removes what it made of it; what a
// run killed meanwhile left is removed by the next one. Packed lines, 1 = black.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {

struct BilevelPage {
    const char* name;
    int width = 0;
    int height = 0;
    int row = 0; // bytes a packed line
    std::vector<unsigned char> data;
};

enum BilevelKind { kText = 0, kHalftone = 1, kFloydSteinberg = 2, kBayer = 3, kBilevelKinds = 4 };

namespace bilevel_detail {

// Removes the files of the folder that a process now gone made under its own names (own(): a run killed
// while it made a page): "<page>.pam.<process id>.part" or ".pgm". A process of that id that lives (a run
// making the page now, or one that took a dead run's id) keeps them.
inline void remove_stale(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        const std::size_t dot = name.rfind('.'), at = name.find(".pam.");
        if (dot == std::string::npos || at == std::string::npos || dot <= at + 5 ||
            (name.compare(dot, std::string::npos, ".part") != 0 && name.compare(dot, std::string::npos, ".pgm") != 0))
            continue;
        const std::string id = name.substr(at + 5, dot - at - 5);
        if (id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (::kill(static_cast<pid_t>(std::stol(id)), 0) != 0 && errno == ESRCH)
            std::remove((dir + "/" + name).c_str());
    }
    ::closedir(d);
}

inline std::string cache_dir()
{
    const char* base = std::getenv("SCAN_BENCH_CACHE");
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    if (!base || !*base)
        base = "/tmp";
    std::string dir = std::string(base) + "/scan-bench-bilevel-1";
    ::mkdir(dir.c_str(), 0777);
    static const bool cleared = (remove_stale(dir), true);
    (void)cleared;
    return dir;
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// A name beside `path` that only this process uses, for what it makes before renaming it into place.
inline std::string own(const std::string& path, const char* ending)
{
    return path + "." + std::to_string(::getpid()) + ending;
}

// Runs a command that makes a page; when it fails, removes `made` (what it and the steps before it made
// under the process's own names) first: the failure ends the program without unwinding to anything that
// would remove them.
inline void run(const std::string& command, std::initializer_list<std::string> made)
{
    std::fprintf(stderr, "making a benchmark page: %s\n", command.c_str());
    if (std::system(command.c_str()) == 0)
        return;
    for (const std::string& file : made)
        std::remove(file.c_str());
    throw std::runtime_error("failed: " + command);
}

inline std::vector<unsigned char> read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// A photograph-like gray page (8 bits, 0 = black): broad shading, a finer texture and sensor noise.
inline void write_gray_pgm(const std::string& path, int w, int h)
{
    std::vector<float> sx(static_cast<std::size_t>(w)), cy(static_cast<std::size_t>(h)), wave(4096);
    for (int x = 0; x < w; ++x) {
        const double u = static_cast<double>(x) / w;
        sx[static_cast<std::size_t>(x)] = static_cast<float>(std::sin(u * 7.1) + 0.35 * std::sin(u * 53.0 + 1.0));
    }
    for (int y = 0; y < h; ++y) {
        const double v = static_cast<double>(y) / h;
        cy[static_cast<std::size_t>(y)] = static_cast<float>(std::cos(v * 5.3) + 0.35 * std::cos(v * 41.0 + 2.0));
    }
    for (int i = 0; i < 4096; ++i)
        wave[static_cast<std::size_t>(i)] = static_cast<float>(14 * std::sin(i * 2 * M_PI / 4096 * 29));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fprintf(f, "P5\n%d %d\n255\n", w, h);
    std::vector<unsigned char> line(static_cast<std::size_t>(w));
    std::uint32_t s = 2026;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const float v = 128 + 75 * sx[static_cast<std::size_t>(x)] * cy[static_cast<std::size_t>(y)] +
                            wave[static_cast<std::size_t>((x * 3 + y * 2) / 8 & 4095)] +
                            static_cast<float>(static_cast<int>(s >> 27) - 16);
            line[static_cast<std::size_t>(x)] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
}

// A PAM of tuple type BLACKANDWHITE (one byte a pixel, 0 = black) as a packed page.
inline BilevelPage read_bw_pam(const std::string& path, const char* name)
{
    const std::vector<unsigned char> file = read_all(path);
    const char* end = "ENDHDR\n";
    const auto at = std::search(file.begin(), file.end(), end, end + 7);
    BilevelPage p;
    p.name = name;
    const std::string head(file.begin(), at);
    const char* w = std::strstr(head.c_str(), "WIDTH ");
    const char* h = std::strstr(head.c_str(), "HEIGHT ");
    if (at == file.end() || !w || !h)
        throw std::runtime_error("not a PAM: " + path);
    p.width = std::atoi(w + 6);
    p.height = std::atoi(h + 7);
    p.row = (p.width + 7) / 8;
    const std::size_t first = static_cast<std::size_t>(at - file.begin()) + 7;
    if (file.size() - first < static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height))
        throw std::runtime_error("short PAM: " + path);
    p.data.assign(static_cast<std::size_t>(p.row) * static_cast<std::size_t>(p.height), 0);
    for (int y = 0; y < p.height; ++y) {
        const unsigned char* in = file.data() + first + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width);
        unsigned char* out = p.data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.row);
        for (int x = 0; x < p.width; ++x)
            if (in[x] == 0)
                out[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
    }
    return p;
}

inline BilevelPage dithered(const char* name, int w, int h, const char* method)
{
    const std::string dir = cache_dir();
    const std::string pam = dir + "/" + name + ".pam";
    if (!exists(pam)) {
        const std::string gray = own(pam, ".pgm"), part = own(pam, ".part");
        write_gray_pgm(gray, w, h);
        run(std::string("pamditherbw ") + method + " '" + gray + "' > '" + part + "' && mv '" + part + "' '" + pam + "'",
            {gray, part});
        std::remove(gray.c_str());
    }
    return read_bw_pam(pam, name);
}

// Eight columns of text on an A0 page: a license text rendered by pbmtext in its built-in font (15 pixel
// lines), scaled five times to about 9 points at 600 dpi and thresholded back to bilevel.
inline BilevelPage text()
{
    constexpr int kW = 19900, kH = 28100, kMargin = 600, kColumns = 8, kGutter = 200;
    const std::string dir = cache_dir();
    const std::string pam = dir + "/text.pam";
    if (!exists(pam)) {
        std::string src = "/usr/share/common-licenses/GPL-3";
        if (!exists(src))
            src = "/usr/share/common-licenses/GPL-2";
        const std::string part = own(pam, ".part");
        run("for i in 1 2 3 4 5; do cat '" + src + "'; done | expand | fold -s -w 80 | head -n 2900 | "
            "pbmtext -builtin bdf | pamscale 5 | pamthreshold -simple -threshold 0.5 > '" + part + "' && mv '" + part +
            "' '" + pam + "'",
            {part});
    }
    const BilevelPage strip = read_bw_pam(pam, "text");
    BilevelPage p;
    p.name = "text";
    p.width = kW;
    p.height = kH;
    p.row = (kW + 7) / 8;
    p.data.assign(static_cast<std::size_t>(p.row) * kH, 0);
    const int rows = kH - 2 * kMargin;
    const int pitch = strip.width + kGutter;
    for (int c = 0; c < kColumns; ++c)
        for (int y = 0; y < rows; ++y) {
            const long sy = static_cast<long>(c) * rows + y;
            if (sy >= strip.height)
                break;
            const unsigned char* in = strip.data.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(strip.row);
            unsigned char* out = p.data.data() + static_cast<std::size_t>(y + kMargin) * static_cast<std::size_t>(p.row);
            const int x0 = kMargin + c * pitch;
            for (int x = 0; x < strip.width && x0 + x < kW - kMargin; ++x)
                if (in[x >> 3] & (0x80 >> (x & 7)))
                    out[(x0 + x) >> 3] |= static_cast<unsigned char>(0x80 >> ((x0 + x) & 7));
        }
    return p;
}

} // namespace bilevel_detail

// The page of the kind, made on first use.
inline const BilevelPage& bilevel_page(int kind)
{
    static BilevelPage pages[kBilevelKinds];
    BilevelPage& p = pages[kind];
    if (p.data.empty()) {
        switch (kind) {
        case kText:
            p = bilevel_detail::text();
            break;
        case kHalftone:
            p = bilevel_detail::dithered("halftone", 19900, 28100, "-cluster8");
            break;
        case kFloydSteinberg:
            p = bilevel_detail::dithered("fs", 7016, 9921, "-floyd");
            break;
        default:
            p = bilevel_detail::dithered("bayer", 4960, 7016, "-dither8");
            break;
        }
    }
    return p;
}

inline const char* bilevel_name(int kind)
{
    static const char* const names[] = {"text A0", "halftone A0", "Floyd-Steinberg A3", "Bayer A4"};
    return names[kind];
}

} // namespace bench
