// Images held in memory for the geometry tests: building them, reading a stage to the end, run-line
// forms, and PNM files for the netpbm oracles.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/RstDecodeRLE.h"
#include "codec/RstEncodeRLE.h"
#include "core/RstColorType.h"
#include "core/RstRead.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "support/oracle.h"

namespace geomtest {

using Bytes = std::vector<unsigned char>;

struct Image {
    RstHeader header;
    std::vector<Bytes> rows;

    int width() const { return header.width; }
    int height() const { return header.height; }
    // A fresh reader over the rows (the caller ends it or hands it to a create).
    rsttest::VectorReader* reader() const { return new rsttest::VectorReader(header, rows); }
    // The same rows as RLE lines (1-bit images only).
    RstRead* rle_reader() const { return RstEncodeRLE::create(reader()); }
};

// Pseudo-random pixels; 1-bit images get runs of varying length, the padding bits of each row 0.
inline Image random_image(int width, int height, int bits, int samples, unsigned seed)
{
    Image im;
    im.header = rsttest::raster_header(width, height, bits, samples,
                                       bits == 1 ? rst_color_type_gray_reverse()
                                       : samples == 3 ? rst_color_type_rgb()
                                       : samples == 4 ? rst_color_type_cmyk()
                                                      : rst_color_type_gray());
    std::mt19937 rng(seed);
    const int bytes = im.header.line_bytes();
    for (int y = 0; y < height; ++y) {
        Bytes row(static_cast<std::size_t>(bytes));
        if (bits == 1) {
            int bit = 0;
            while (bit < width) {
                const int run = 1 + static_cast<int>(rng() % 9);
                const bool black = rng() & 1;
                for (int i = 0; i < run && bit < width; ++i, ++bit)
                    if (black)
                        row[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(0x80 >> (bit % 8));
            }
        } else {
            for (auto& b : row)
                b = static_cast<unsigned char>(rng());
        }
        im.rows.push_back(row);
    }
    return im;
}

// Every line the stage delivers until it returns 0 (at most `limit` lines); the stage is ended.
inline std::vector<Bytes> drain(RstRead* r, int limit = 1 << 20)
{
    std::vector<Bytes> out;
    const int rb = r->row_bytes();
    Bytes buf(static_cast<std::size_t>(rb > 0 ? rb : 1));
    for (int i = 0; i < limit; ++i) {
        const int n = r->read(buf.data());
        if (n <= 0)
            break;
        out.emplace_back(buf.begin(), buf.begin() + n);
    }
    r->end();
    return out;
}

// Decodes RLE lines of the given width to packed rows.
inline std::vector<Bytes> unpack_rle(const std::vector<Bytes>& lines, int width)
{
    std::vector<Bytes> out;
    for (const Bytes& l : lines) {
        Bytes row(static_cast<std::size_t>((width + 7) / 8));
        RstDecodeRLE::lay_runs(reinterpret_cast<const std::int32_t*>(l.data()), static_cast<int>(l.size()), width,
                               row.data());
        out.push_back(row);
    }
    return out;
}

// An RLE line from (start, end) pairs, end mark appended.
inline Bytes rle_line(std::initializer_list<std::int32_t> pairs)
{
    std::vector<std::int32_t> v(pairs);
    v.push_back(-1);
    v.push_back(-1);
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

inline std::vector<std::int32_t> runs_of(const Bytes& line)
{
    std::vector<std::int32_t> v(line.size() / 4);
    std::memcpy(v.data(), line.data(), v.size() * 4);
    return v;
}

// The image as a PNM file: P4 for 1 bit, P5 for gray (8 or 16 bits), P6 for RGB, PAM for 4 channels.
inline Bytes to_pnm(const Image& im)
{
    const RstHeader& h = im.header;
    std::string head;
    const std::string size = std::to_string(h.width) + " " + std::to_string(h.height) + "\n";
    if (h.bits_per_sample == 1)
        head = "P4\n" + size;
    else if (h.samples_per_pixel == 4)
        head = "P7\nWIDTH " + std::to_string(h.width) + "\nHEIGHT " + std::to_string(h.height) +
               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        head = std::string(h.samples_per_pixel == 3 ? "P6\n" : "P5\n") + size +
               (h.bits_per_sample == 16 ? "65535\n" : "255\n");
    Bytes out(head.begin(), head.end());
    for (const Bytes& r : im.rows)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// The payload of a PNM or PAM file, or an empty vector when the header cannot be read.
inline Bytes pnm_payload(const std::string& file)
{
    if (file.size() < 3 || file[0] != 'P')
        return {};
    if (file[1] == '7') {
        const std::size_t at = file.find("ENDHDR\n");
        return at == std::string::npos ? Bytes{} : Bytes(file.begin() + static_cast<long>(at + 7), file.end());
    }
    const int tokens = file[1] == '4' ? 2 : 3;
    std::size_t i = 2;
    for (int t = 0; t < tokens; ++t) {
        while (i < file.size() && (std::isspace(static_cast<unsigned char>(file[i])) || file[i] == '#')) {
            if (file[i] == '#')
                while (i < file.size() && file[i] != '\n')
                    ++i;
            else
                ++i;
        }
        while (i < file.size() && std::isdigit(static_cast<unsigned char>(file[i])))
            ++i;
    }
    ++i;
    return i <= file.size() ? Bytes(file.begin() + static_cast<long>(i), file.end()) : Bytes{};
}

inline Bytes concat(const std::vector<Bytes>& rows)
{
    Bytes out;
    for (const Bytes& r : rows)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// Runs a netpbm tool over the image files named in args ("{0}", "{1}" stand for the images) and
// returns the payload it writes to standard output.
inline Bytes run_pnm_tool(std::vector<std::string> args, const std::vector<const Image*>& images)
{
    scan_test::TempDir dir;
    for (std::size_t i = 0; i < images.size(); ++i)
        scan_test::write_file(dir.path("in" + std::to_string(i) + ".pnm"), to_pnm(*images[i]));
    for (std::string& a : args)
        for (std::size_t i = 0; i < images.size(); ++i)
            if (a == "{" + std::to_string(i) + "}")
                a = dir.path("in" + std::to_string(i) + ".pnm");
    const scan_test::ToolResult r = scan_test::run_tool(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    return pnm_payload(r.out);
}

// make(input) over an empty reader of header h must fail with code and text and leave the input alive for
// its holder (row_bytes: the reader's, 0 for the header's own).
inline void expect_refused(const RstHeader& h, RstRead* (*make)(RstRead*), int code, const char* text, int row_bytes = 0)
{
    RecordingStatus status;
    auto* src = new rsttest::VectorReader(h, {});
    if (row_bytes)
        src->set_row_bytes(row_bytes);
    bool deleted = false;
    src->deleted = &deleted;
    EXPECT_EQ(make(src), nullptr);
    EXPECT_TRUE(status.has(code, text)) << text;
    EXPECT_FALSE(deleted);
    src->end();
}

} // namespace geomtest
