// Shared pieces of rastgate's tests: the log lines the library writes, pages made by independent tools,
// and bitmaps taken apart.
#pragma once

#include "rastgate.h"
#include "support/oracle.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rastgate_test {

using Bytes = std::vector<unsigned char>;

// The samples of the test pages: gray, and each of three colour components.
inline int gray_at(int x, int y, int) { return (x * 5 + y * 3) & 0xFF; }
inline int rgb_at(int x, int y, int c) { return (x * (c + 1) * 7 + y * 11 + c * 40) & 0xFF; }

inline bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Every line the library logged since the last clear.
inline std::vector<std::string>& log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void record_line(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_lines().push_back(text);
}

inline bool logged(const std::string& line)
{
    for (const std::string& l : log_lines())
        if (l == line + "\r\n")
            return true;
    return false;
}

inline int no_progress(int) { return 0; }

// How many files and folders the folder holds (none when it cannot be read).
inline int entries(const std::string& path)
{
    int n = 0;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        ::closedir(d);
    }
    return n;
}

// Installs the recording log once and starts each test with no lines.
class Rastgate : public ::testing::Test {
protected:
    void SetUp() override
    {
        RSTHelperInitialize(record_line);
        log_lines().clear();
    }
    scan_test::TempDir dir;
};

// A PNM image of the given kind ("P4" bits, "P5" gray, "P6" RGB) whose samples come from f(x, y, c).
template <class F>
Bytes pnm(const char* magic, int width, int height, F f)
{
    std::string head = std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    int channels = magic[1] == '6' ? 3 : 1;
    if (magic[1] != '4')
        head += "255\n";
    Bytes out(head.begin(), head.end());
    for (int y = 0; y < height; ++y) {
        if (magic[1] == '4') {
            Bytes row(std::size_t((width + 7) / 8), 0);
            for (int x = 0; x < width; ++x)
                if (f(x, y, 0))
                    row[std::size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            out.insert(out.end(), row.begin(), row.end());
        } else {
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    out.push_back(static_cast<unsigned char>(f(x, y, c)));
        }
    }
    return out;
}

// Writes the image and converts it with ImageMagick's convert and the given options to `name`.
inline std::string convert_to(const scan_test::TempDir& dir, const Bytes& image, const std::string& name,
                              std::vector<std::string> options)
{
    std::string source = dir.path(name + ".pnm");
    scan_test::write_file(source, image);
    std::vector<std::string> argv{"convert", source};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir.path(name));
    scan_test::ToolResult r = scan_test::run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir.path(name);
}

// A bilevel PBM as a G4 TIFF made by netpbm (no size limits of its own).
inline std::string g4_tiff(const scan_test::TempDir& dir, const Bytes& pbm, const std::string& name)
{
    std::string source = dir.path(name + ".pbm");
    scan_test::write_file(source, pbm);
    scan_test::ToolResult r = scan_test::run_tool({"pnmtotiff", "-g4", source});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    scan_test::write_file(dir.path(name), r.out);
    return dir.path(name);
}

// A bitmap block taken apart: its info header fields, palette and rows top-down without padding.
struct Dib {
    std::int32_t width = 0, height = 0;
    int bit_count = 0;
    std::uint32_t image_size = 0, colors = 0;
    std::int32_t x_ppm = 0, y_ppm = 0;
    Bytes palette;
    std::vector<Bytes> rows;
    Bytes packed; // the whole block
};

inline std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Frees the block.
inline Dib take_dib(HGLOBAL block)
{
    Dib d;
    auto* p = static_cast<const unsigned char*>(GlobalLock(block));
    std::size_t size = GlobalSize(block);
    d.packed.assign(p, p + size);
    d.width = std::int32_t(le32(p + 4));
    d.height = std::int32_t(le32(p + 8));
    d.bit_count = p[14] | p[15] << 8;
    d.image_size = le32(p + 20);
    d.x_ppm = std::int32_t(le32(p + 24));
    d.y_ppm = std::int32_t(le32(p + 28));
    d.colors = le32(p + 32);
    d.palette.assign(p + 40, p + 40 + 4 * d.colors);
    std::size_t stride = ((std::size_t(d.bit_count) * std::size_t(d.width) + 31) >> 3) & ~std::size_t(3);
    std::size_t row_bytes = (std::size_t(d.bit_count) * std::size_t(d.width) + 7) / 8;
    const unsigned char* pixels = p + 40 + 4 * d.colors;
    EXPECT_EQ(size, 40 + 4 * d.colors + stride * std::size_t(d.height));
    for (std::int32_t y = d.height - 1; y >= 0; --y)
        d.rows.emplace_back(pixels + std::size_t(y) * stride, pixels + std::size_t(y) * stride + row_bytes);
    GlobalUnlock(block);
    GlobalFree(block);
    return d;
}

// The block as a BMP file (a 14-byte file header in front).
inline Bytes bmp_file(const Dib& d)
{
    std::uint32_t offset = 14 + 40 + 4 * d.colors;
    std::uint32_t size = 14 + std::uint32_t(d.packed.size());
    Bytes out{'B', 'M'};
    for (std::uint32_t v : {size, 0u, offset})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    out.insert(out.end(), d.packed.begin(), d.packed.end());
    return out;
}

// The pixels of a PNM file as rows (P4 rows packed, P5/P6 bytes), from the tool's output.
inline std::vector<Bytes> pnm_rows(const Bytes& file)
{
    std::vector<Bytes> rows;
    std::size_t i = 0;
    auto token = [&] {
        while (i < file.size() && (std::isspace(file[i]) || file[i] == '#')) {
            if (file[i] == '#')
                while (i < file.size() && file[i] != '\n')
                    ++i;
            else
                ++i;
        }
        std::string t;
        while (i < file.size() && !std::isspace(file[i]))
            t.push_back(char(file[i++]));
        return t;
    };
    std::string magic = token();
    int width = std::stoi(token()), height = std::stoi(token());
    if (magic != "P4")
        token();
    ++i;
    std::size_t row_bytes = magic == "P4" ? std::size_t((width + 7) / 8) : std::size_t(width) * (magic == "P6" ? 3 : 1);
    for (int y = 0; y < height && i + row_bytes <= file.size(); ++y, i += row_bytes)
        rows.emplace_back(file.begin() + std::ptrdiff_t(i), file.begin() + std::ptrdiff_t(i + row_bytes));
    return rows;
}

} // namespace rastgate_test
