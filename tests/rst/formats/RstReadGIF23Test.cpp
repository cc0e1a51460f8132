// GIF reader, its private header and the GIF decoder module on files assembled in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/ByteArrayStorage.h"
#include "core/RstColorType.h"
#include "formats/RstReadGIF23.h"
#include "gif_test_support.h"
#include "rst/support/RecordingStatus.h"
#include "tarvel/GifDecoderModule.h"

using giftest::Bytes;
using giftest::GifImage;
using giftest::Rgb;

namespace {

GifImage image(int w, int h, unsigned levels, bool interlaced = false, std::uint32_t seed = 5)
{
    GifImage im;
    im.width = w;
    im.height = h;
    im.interlaced = interlaced;
    im.indices = lzwtest::pattern(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), levels, seed);
    return im;
}

std::vector<Rgb> ramp(int n)
{
    std::vector<Rgb> t;
    for (int i = 0; i < n; ++i)
        t.push_back({static_cast<unsigned char>(i + 1), static_cast<unsigned char>(2 * i), static_cast<unsigned char>(255 - i)});
    return t;
}

struct Ended {
    void operator()(RstRead* r) const { r->end(); }
};

// The reader's rows and header; null reader when create failed.
struct ReadResult {
    bool created = false;
    RstHeader header;
    Bytes rows;
};

ReadResult read_gif(const Bytes& file)
{
    ByteArrayInputStorage storage(file);
    ReadResult out;
    std::unique_ptr<RstRead, Ended> r(RstReadGIF23::create(&storage, nullptr));
    if (!r)
        return out;
    out.created = true;
    r->header(out.header);
    out.rows = giftest::read_all(r.get());
    return out;
}

} // namespace

// The private header's colour word and the colormap: two entries black first, white first, more.
TEST(RstReadGIF23, PrivateHeaderColourWord)
{
    struct Case {
        const char* name;
        std::vector<Rgb> global, local;
        int bits;
        RstColorType* type;
    } cases[] = {
        {"black first", {{0, 0, 0}, {255, 255, 255}}, {}, 1, rst_color_type_gray()},
        {"white first", {{255, 255, 255}, {0, 0, 0}}, {}, 1, rst_color_type_gray_reverse()},
        {"dark red first", {{1, 0, 0}, {0, 0, 0}}, {}, 1, rst_color_type_gray_reverse()},
        {"four", ramp(4), {}, 8, rst_color_type_rgb()},
        {"sixteen", ramp(16), {}, 8, rst_color_type_rgb()},
        {"local two replaces global 256", ramp(256), {{0, 0, 0}, {9, 9, 9}}, 1, rst_color_type_gray()},
        {"local four replaces global two", {{0, 0, 0}, {1, 1, 1}}, ramp(4), 8, rst_color_type_rgb()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifImage im = image(9, 3, 2);
        im.local = c.local;
        const Bytes file = giftest::gif_file(c.global, {im});
        ByteArrayInputStorage storage(file);
        RecordingStatus rec;
        RstReadGIFHeader* h = RstReadGIF23::private_header(&storage);
        ASSERT_TRUE(h);
        EXPECT_EQ(storage.tell(), 0);
        const RstHeader& rh = h->rst_header();
        EXPECT_EQ(rh.width, 9);
        EXPECT_EQ(rh.height, 3);
        EXPECT_EQ(rh.bits_per_sample, c.bits);
        EXPECT_EQ(rh.samples_per_pixel, 1);
        EXPECT_EQ(rh.color_type, c.type);
        EXPECT_EQ(rh.encode_type, RST_ENCODE_LZW_GIF);
        const std::vector<Rgb>& table = c.local.empty() ? c.global : c.local;
        ASSERT_TRUE(rh.colormap);
        ASSERT_EQ(rh.colormap->entry_count(), 256);
        for (int i = 0; i < 256; ++i) {
            const Rgb want = i < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(i)] : Rgb{0, 0, 0};
            const unsigned char* e = rh.colormap->entries() + 3 * i;
            ASSERT_TRUE(e[0] == want.r && e[1] == want.g && e[2] == want.b) << i;
        }
        h->release();
        EXPECT_TRUE(rec.messages.empty());
    }
}

// Indices pass through unchanged, also past the file's table; the reader's colormap has 256 entries.
TEST(RstReadGIF23, IndicesAndColormap)
{
    struct Case {
        const char* name;
        std::vector<Rgb> global, local;
        unsigned levels;
        bool gif89;
        Bytes extra;
    } cases[] = {
        {"two-entry table, indices to 255", {{0, 0, 0}, {255, 255, 255}}, {}, 256, true, {}},
        {"local table of four, indices to 200", ramp(8), ramp(4), 201, true, {}},
        {"GIF87a", ramp(256), {}, 256, false, {}},
        {"transparent index kept", ramp(16), {}, 16, true, giftest::transparency(3)},
        {"comment and application blocks", ramp(16), {}, 16, true,
         {0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
          3, 1, 0, 0, 0, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifImage im = image(37, 11, c.levels);
        im.local = c.local;
        GifImage second = image(37, 11, 2, false, 99);
        const ReadResult r = read_gif(giftest::gif_file(c.global, {im, second}, c.extra, c.gif89));
        ASSERT_TRUE(r.created);
        EXPECT_EQ(r.header.bits_per_sample, 8);
        EXPECT_EQ(r.header.color_type, rst_color_type_rgb());
        EXPECT_EQ(r.header.encode_type, RST_ENCODE_RAW);
        ASSERT_TRUE(r.header.colormap);
        EXPECT_EQ(r.header.colormap->entry_count(), 256);
        EXPECT_EQ(r.rows, im.indices);
        const std::vector<Rgb>& table = c.local.empty() ? c.global : c.local;
        const unsigned char* e = r.header.colormap->entries();
        EXPECT_EQ(e[3 * 200], 200 < table.size() ? table[200].r : 0);
    }
}

// Interlaced images come out in row order for every height and width, through the reader and through
// the module from a first row on.
TEST(RstReadGIF23, InterlacedRowOrder)
{
    for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 10, 16, 17, 31, 200}) {
        for (int w : {1, 6}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            const GifImage im = image(w, h, 256, true, static_cast<std::uint32_t>(h));
            const Bytes file = giftest::gif_file(ramp(256), {im});
            const ReadResult r = read_gif(file);
            ASSERT_TRUE(r.created);
            EXPECT_EQ(r.rows, im.indices);
            for (int asked : {1, 2, h - 1, h + 5}) {
                // A first row past the image starts at its last row.
                const int first = std::min(asked, h - 1);
                if (asked <= 0)
                    continue;
                ByteArrayInputStorage storage(file);
                MondrelStream* s = rstCreateStreamByMondrelInputStorage(&storage);
                CmodModule* m = gif_decoder_module_new(s, asked, 3);
                ASSERT_EQ(m->status, 1);
                CmodImageHeader mh{};
                m->header(m, &mh);
                const int rows = std::min(3, h - first);
                EXPECT_EQ(mh.height, rows);
                EXPECT_EQ(mh.code, 0x80008);
                Bytes got(static_cast<std::size_t>(w));
                for (int i = 0; i < rows; ++i) {
                    EXPECT_EQ(m->line(m, got.data()), 1);
                    EXPECT_TRUE(std::equal(got.begin(), got.end(), im.indices.begin() + (first + i) * w)) << first + i;
                }
                m->free(m);
                s->close(s);
            }
        }
    }
}

// Not a GIF: null and no report; the storage stays where it was.
TEST(RstReadGIF23, NotAGifIsSilent)
{
    for (const Bytes& file : {Bytes{}, Bytes{'G', 'I', 'F'}, Bytes{'G', 'I', 'F', '8', '8', 'a', 0, 0},
                              Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}, Bytes(100, 'x')}) {
        ByteArrayInputStorage storage(file);
        RecordingStatus rec;
        EXPECT_EQ(RstReadGIF23::private_header(&storage), nullptr);
        EXPECT_TRUE(rec.messages.empty());
        EXPECT_EQ(storage.tell(), 0);
    }
    RecordingStatus rec;
    EXPECT_EQ(RstReadGIF23::private_header(nullptr), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReadGIF23::private_header()"));
    EXPECT_EQ(RstReadGIF23::create(nullptr, nullptr), nullptr);
    EXPECT_TRUE(rec.has(-2, "RstReadGIF23::create()"));
}

// Malformed files: each ends in a status code or in warning rows of the image's size.
TEST(RstReadGIF23, MalformedFiles)
{
    const std::vector<Rgb> table = ramp(4);
    const GifImage good = image(13, 9, 4);
    auto with_code_size = [&](int cs) {
        Bytes f = giftest::gif_file(table, {good});
        f[6 + 7 + 12 + 10 - 1 + 1] = static_cast<unsigned char>(cs); // the byte after the descriptor
        return f;
    };
    const Bytes full = giftest::gif_file(table, {good});
    ASSERT_EQ(full[6 + 7 + 12 + 10], 8);
    GifImage no_end = good;
    Bytes cut_block(full.begin(), full.end() - 6);
    Bytes no_terminator = full;
    no_terminator.erase(no_terminator.end() - 2); // the block terminator before the trailer
    GifImage tall = good;
    tall.height = 0;
    Bytes huge = giftest::gif_file(table, {image(1, 1, 4)});
    huge[6 + 7 + 12 + 5] = huge[6 + 7 + 12 + 6] = huge[6 + 7 + 12 + 7] = huge[6 + 7 + 12 + 8] = 0xFF;
    huge[6 + 7 + 12 + 9] = 0x40;
    Bytes stray = giftest::gif_file(table, {good}, Bytes{0x42});
    struct Case {
        const char* name;
        Bytes file;
        int header_status; // 1: the header is read; else the private header's report
        bool warning_rows; // the reader delivers the image height with warnings
    } cases[] = {
        {"code size 0", with_code_size(0), -3, false},
        {"code size 9", with_code_size(9), -3, false},
        {"code size 12", with_code_size(12), -3, false},
        {"code size 255", with_code_size(255), -3, false},
        {"no colour table", giftest::gif_file({}, {good}), -3, false},
        {"stray block byte", stray, -3, false},
        {"height 0", giftest::gif_file(table, {tall}), -2, false},
        {"no image", giftest::gif_file(table, {}), -2, false},
        {"cut inside a sub-block", cut_block, 1, true},
        {"cut after the signature", Bytes(full.begin(), full.begin() + 6), -12, false},
        {"cut inside the image descriptor", Bytes(full.begin(), full.begin() + 6 + 7 + 12 + 4), -12, false},
        {"cut before the code size", Bytes(full.begin(), full.begin() + 6 + 7 + 12 + 10), -12, false},
        {"no block terminator", no_terminator, 1, false},
        {"65535 x 65535 interlaced", huge, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus rec;
        ByteArrayInputStorage storage(c.file);
        RstReadGIFHeader* h = RstReadGIF23::private_header(&storage);
        EXPECT_EQ(h != nullptr, c.header_status == 1);
        if (h)
            h->release();
        else if (c.header_status == -12)
            EXPECT_TRUE(rec.messages.empty()); // the start of a GIF, not a damaged one
        else
            EXPECT_TRUE(rec.has(c.header_status, "RstReadGIF23::private_header()"));
        std::unique_ptr<RstRead, Ended> r(RstReadGIF23::create(&storage, nullptr));
        EXPECT_EQ(r != nullptr, c.header_status == 1);
        if (!r)
            continue;
        RstHeader rh;
        r->header(rh);
        Bytes row(static_cast<std::size_t>(r->row_bytes()));
        const int rows = std::min(rh.height, 40);
        for (int i = 0; i < rows; ++i) {
            std::fill(row.begin(), row.end(), 0xEE);
            EXPECT_EQ(r->read(row.data()), rh.width);
            // Once the data broke off, every row is blank: never what the caller's buffer held.
            if (rec.count(4, "RstReadTarvel::read()") > 0) {
                EXPECT_EQ(row, Bytes(row.size(), 0)) << "row " << i;
            }
        }
        EXPECT_EQ(rec.count(4, "RstReadTarvel::read()") > 0, c.warning_rows);
    }
}
