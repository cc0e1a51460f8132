// The JPEG decoder module over a byte stream: refusals with the stream put back, the header word, tables
// from a table context, and lines equal to the codec's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ByteArrayStorage.h"
#include "rst/tarvel/jpeg_test_support.h"
#include "tarvel/JpcDecoderModule.h"
#include "tarvel/JpcTables.h"

using namespace jpeg_test;

namespace {

// Closes through the function pointer the stream itself carries. In open() the stream is declared
// after the storage it reads, so it is destroyed, and closed, first.
struct StreamCloser {
    void operator()(MondrelStream* s) const { s->close(s); }
};
using StreamPtr = std::unique_ptr<MondrelStream, StreamCloser>;

// Writes the test picture as a binary PNM file (P6 for three components, P5 otherwise), runs the
// tool on it and returns the file it wrote. A failing exit code is recorded but does not stop the
// caller.
Bytes cjpeg(int w, int h, int comps, const std::vector<std::string>& options)
{
    scan_test::TempDir dir;
    const std::string head = std::string(comps == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " +
                             std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    const Bytes p = picture(w, h, comps);
    b.insert(b.end(), p.begin(), p.end());
    scan_test::write_file(dir.path("a.pnm"), b);
    std::vector<std::string> argv{"cjpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", dir.path("a.jpg"), dir.path("a.pnm")});
    EXPECT_EQ(scan_test::run_tool(argv).exit_code, 0);
    return scan_test::read_file(dir.path("a.jpg"));
}

// When the status is not positive, the header stays zeroed and the pixels stay empty.
struct Opened {
    std::int32_t status;
    CmodImageHeader header{};
    long position;
    Bytes pixels;
};

// Opens the module over `jpeg` preceded by a 5-byte prefix (the stream starts past it), reads the header
// and, when asked, every line.
Opened open(const Bytes& jpeg, std::int32_t code, int lum, int scale, JpcContext* tables = nullptr,
            bool lines = false)
{
    Bytes data{1, 2, 3, 4, 5};
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    ByteArrayInputStorage storage(data);
    StreamPtr s(rstCreateStreamByMondrelInputStorage(&storage));
    // Starting at 5 rather than 0 tells a stream put back to where the module found it from one
    // rewound to its beginning.
    s->seek(s->context, 5, 0);
    CmodModule* m = jpc_jpeg23_module_new(s.get(), 0, 0, 0x7FFFFFFF, tables, code, 0xFFFF, 0, lum, 8,
                                          static_cast<std::int32_t>(jpeg.size()), 0, scale, 0);
    // The position is taken before the header and lines are read, so it shows what opening alone
    // did to the stream.
    Opened o{m->status, {}, s->tell(s->context), {}};
    if (m->status > 0) {
        EXPECT_EQ(m->header(m, &o.header), 1);
        // The upper half of the code word holds the bits per pixel: 24 << 16 | 0x28 gives 24, so a
        // row 16 pixels wide takes 48 bytes.
        const int bpp = o.header.code >> 16;
        const std::size_t row = static_cast<std::size_t>(o.header.width) * bpp / 8;
        o.pixels.resize(row * o.header.height);
        // Without `lines` the loop never runs, and the pixels keep their full size but are all
        // zero.
        for (int y = 0; lines && y < o.header.height; ++y)
            EXPECT_EQ(m->line(m, o.pixels.data() + row * y), 1);
    }
    // A refused module is freed too, and while the stream it was opened on still exists.
    m->free(m);
    return o;
}

} // namespace

TEST(JpcDecoderModule, HeaderWordsAndRefusals)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    struct Case {
        const char* name;
        Bytes jpeg;
        std::int32_t code;
        int lum, scale;
        std::int32_t status;
        std::int32_t word; // expected code word when opened
        int width;
    };
    const Case cases[] = {
        {"progressive 0x221212", cjpeg(32, 32, 3, {"-progressive", "-sample", "2x2,1x2,1x2"}), 0x28, 0, 1, -50, 0, 0},
        {"baseline 0x221212", cjpeg(32, 32, 3, {"-sample", "2x2,1x2,1x2"}), 0x28, 0, 1, 100, 24 << 16 | 0x28, 32},
        {"gray automatic", cjpeg(33, 8, 1, {"-grayscale"}), 99999, 0, 1, 100, 8 << 16 | 0x48, 33},
        {"Adobe transform 0", cjpeg(16, 8, 3, {"-rgb"}), 0x28, 0, 1, 1, 24 << 16 | 0x08, 16},
        {"luminance only", cjpeg(16, 8, 3, {}), 0x28, 1, 1, 100, 8 << 16 | 0x48, 16},
        {"scaled", cjpeg(101, 8, 3, {}), 0x28, 0, 4, 100, 24 << 16 | 0x28, 25},
        {"bad scale", cjpeg(16, 8, 3, {}), 0x28, 0, 3, -2, 0, 0},
        {"progressive scaled", cjpeg(16, 8, 3, {"-progressive"}), 0x28, 0, 2, -2, 24 << 16 | 0x28, 0},
        {"not JPEG", Bytes{'G', 'I', 'F', '8', '9'}, 0x28, 0, 1, -12, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Opened o = open(c.jpeg, c.code, c.lum, c.scale);
        EXPECT_EQ(o.status, c.status);
        if (c.status > 0) {
            EXPECT_EQ(o.header.code, c.word);
            EXPECT_EQ(o.header.width, c.width);
        } else if (c.word == 0) {
            // Checked only for refusals listed with word 0. The progressive scaled case has a
            // nonzero word, so only its status is compared.
            EXPECT_EQ(o.position, 5) << "the stream is put back";
        }
    }
}

TEST(JpcDecoderModule, AbbreviatedStreamTakesTablesFromTheTableContext)
{
    SCAN_REQUIRE_TOOL("cjpeg");
    const Bytes full = cjpeg(48, 24, 3, {"-sample", "2x2,1x1,1x1"});
    // The same stream without its Huffman tables (cjpeg codes with the typical ones).
    Bytes abbreviated(full.begin(), full.begin() + 2);
    // Starts past the two SOI bytes and steps from segment to segment up to SOS, after which
    // entropy data follows that has no length to step by.
    std::size_t i = 2;
    while (full[i] == 0xFF && full[i + 1] != 0xDA) {
        const std::size_t len = static_cast<std::size_t>(full[i + 2] << 8 | full[i + 3]);
        if (full[i + 1] != 0xC4)
            abbreviated.insert(abbreviated.end(), full.begin() + static_cast<long>(i),
                               full.begin() + static_cast<long>(i + 2 + len));
        // The length counts its own two bytes but not the marker's: a length of 4 moves on by 6.
        i += 2 + len;
    }
    abbreviated.insert(abbreviated.end(), full.begin() + static_cast<long>(i), full.end());
    // Shows that the stream cannot be opened on its own, so the later success must come from the
    // supplied tables.
    EXPECT_EQ(open(abbreviated, 0x28, 0, 1).status, -3);

    JpcContext* tables = jpc_table_context_new(nullptr);
    ASSERT_NE(tables, nullptr);
    // Indexed by class (0 DC, 1 AC), then identifier (0 luminance, 1 chrominance), the numbers
    // under which the scan header selects them.
    const JpcHuffmanSpec* specs[2][2] = {{&kJpcDcLuminance, &kJpcDcChrominance}, {&kJpcAcLuminance, &kJpcAcChrominance}};
    for (int cls = 0; cls < 2; ++cls)
        for (int id = 0; id < 2; ++id)
            ASSERT_EQ(jpc_table_context_set_huffman(tables, cls, id, specs[cls][id]->bits, specs[cls][id]->huffval), 1);
    const Opened a = open(abbreviated, 0x28, 0, 1, tables, true);
    const Opened b = open(full, 0x28, 0, 1, nullptr, true);
    // Needed beside the comparison below: two refused streams would both give empty pixels and
    // compare equal.
    EXPECT_GT(a.status, 0);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(decode(full).pixels, b.pixels);
    // The context must outlive the open() call that decodes with it, so it is released only here.
    jpc_decoder_finish(tables);
}
