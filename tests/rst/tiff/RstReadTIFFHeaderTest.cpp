// Reading directories and tags: the file header, page selection, entry values, the type checks, the
// checks and repairs of a page's tag set, the TIFF-FX tags, and directories no writer makes on purpose
// (loops, bad counts, values outside the file).
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "core/ByteArrayStorage.h"
#include "rst/support/RecordingStatus.h"
#include "rst/tiff/tiff_build.h"
#include "tiff/RstReadTIFFHeader.h"

using tiff_build::Bytes;
using tiff_build::Entry;
using tiff_build::File;

namespace {

// A minimal valid 8-bit gray page's entries (one strip of 4 x 2 at offset 8) plus extra ones.
std::vector<Entry> gray_page(const File& f, std::vector<Entry> extra = {})
{
    std::vector<Entry> e = {f.l(256, {4}),  f.l(257, {2}),  f.s(258, {8}), f.s(259, {1}), f.s(262, {1}),
                            f.l(273, {8}),  f.s(277, {1}),  f.l(278, {2}), f.l(279, {8}), f.r(282, 200, 1),
                            f.r(283, 200, 1)};
    for (auto& x : extra) {
        auto at = std::find_if(e.begin(), e.end(), [&](const Entry& y) { return y.tag >= x.tag; });
        if (at != e.end() && at->tag == x.tag)
            *at = x;
        else
            e.insert(at, x);
    }
    return e;
}

File gray_file(std::vector<Entry> extra = {}, bool big = false)
{
    File f(big);
    f.add_data(Bytes(8, 0x55));
    f.set_first_ifd(f.add_ifd(gray_page(f, std::move(extra))));
    return f;
}

struct Read {
    explicit Read(const Bytes& bytes, int page = 1, int level = 3)
        : storage(bytes), tags(&storage, page, true, level)
    {
    }
    ByteArrayInputStorage storage;
    RstReadTIFFHeader tags;
};

} // namespace

TEST(RstReadTIFFHeader, FileHeaderOrdersAndRefusals)
{
    RecordingStatus rec;
    EXPECT_EQ(Read(gray_file().bytes).tags.status, 1);
    Read big(gray_file({}, true).bytes);
    EXPECT_EQ(big.tags.status, 1);
    EXPECT_EQ(big.tags.byte_order, 0x4D4Du);
    EXPECT_EQ(big.tags.image_width, 4u);

    Bytes wrong = gray_file().bytes;
    wrong[1] = 'M';
    EXPECT_EQ(Read(wrong).tags.status, -12);
    Bytes odd_version = gray_file().bytes;
    odd_version[2] = 41;
    EXPECT_EQ(Read(odd_version).tags.status, 1);
    Bytes bigtiff = gray_file().bytes;
    bigtiff[2] = 43;
    EXPECT_EQ(Read(bigtiff).tags.status, -50); // a TIFF file, of 64-bit offsets this reader does not read
    // A file that ends before its first directory does holds no TIFF that can be told.
    const Bytes first_bytes = gray_file().bytes;
    Bytes header_only(first_bytes.begin(), first_bytes.begin() + 8);
    EXPECT_EQ(Read(header_only).tags.status, -12);
    EXPECT_TRUE(rec.observed.empty());

    // Cut at every byte of the header, the first directory and the values laid out after it: no TIFF that
    // can be told, quietly.
    Bytes whole = gray_file().bytes;
    for (std::size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(Read(cut).tags.status, -12) << n;
    }
    EXPECT_TRUE(rec.messages.empty());
}

TEST(RstReadTIFFHeader, PagesAndChains)
{
    RecordingStatus rec;
    File f;
    f.add_data(Bytes(8, 1));
    std::uint32_t first = f.add_ifd(gray_page(f));
    f.set_first_ifd(first);
    std::uint32_t link = f.last_next_field;
    std::uint32_t second = f.add_ifd(gray_page(f, {f.l(256, {3})}));
    f.set32(link, second);
    EXPECT_EQ(Read(f.bytes, 0).tags.image_width, 4u);
    EXPECT_EQ(Read(f.bytes, 2).tags.image_width, 3u);
    EXPECT_EQ(Read(f.bytes, 3).tags.status, -206);

    ByteArrayInputStorage all_storage(f.bytes);
    RstReadTIFFHeader all(&all_storage, 3);
    ASSERT_NE(all.next_page(), nullptr);
    EXPECT_EQ(all.next_page()->image_width, 3u);
    EXPECT_EQ(all.next_page()->next_page(), nullptr);

    // The second page points back at the first: the chain ends after the two real pages with -13, and a
    // page asked for past them is that -13 too, never the first page again.
    std::uint32_t back = f.last_next_field;
    f.set32(back, first);
    ByteArrayInputStorage loop_storage(f.bytes);
    RstReadTIFFHeader looped(&loop_storage, 3);
    EXPECT_EQ(looped.status, -13);
    ASSERT_NE(looped.next_page(), nullptr);
    EXPECT_EQ(looped.next_page()->image_width, 3u);
    EXPECT_EQ(looped.next_page()->next_page(), nullptr);
    EXPECT_EQ(Read(f.bytes, 2).tags.image_width, 3u);
    for (int page : {3, 5})
        EXPECT_EQ(Read(f.bytes, page).tags.status, -13) << page;

    // A one-page file whose next directory is itself.
    File one;
    one.add_data(Bytes(8, 1));
    const std::uint32_t only = one.add_ifd(gray_page(one));
    one.set_first_ifd(only);
    one.set32(one.last_next_field, only);
    EXPECT_EQ(Read(one.bytes, 1).tags.status, 1);
    EXPECT_EQ(Read(one.bytes, 2).tags.status, -13);
    ByteArrayInputStorage self_storage(one.bytes);
    RstReadTIFFHeader self_chain(&self_storage, 3);
    EXPECT_EQ(self_chain.status, -13);
    EXPECT_EQ(self_chain.next_page(), nullptr);

    // A directory that is its own SubIFD, and SubIFDs nested deeper than any file needs.
    File s;
    s.add_data(Bytes(8, 1));
    std::uint32_t self = static_cast<std::uint32_t>(s.bytes.size());
    s.set_first_ifd(s.add_ifd(gray_page(s, {Entry{330, 13, 1, s.longs({self})}})));
    Read selfish(s.bytes);
    EXPECT_EQ(selfish.tags.status, 1);
    ASSERT_EQ(selfish.tags.sub_headers.size(), 1u);
    EXPECT_EQ(selfish.tags.sub_headers[0]->header()->status, -13);

    File deep;
    deep.add_data(Bytes(8, 1));
    std::uint32_t next = 0;
    for (int i = 0; i < 40; ++i) {
        std::vector<Entry> e = gray_page(deep);
        if (next)
            e = gray_page(deep, {Entry{330, 4, 1, deep.longs({next})}});
        next = deep.add_ifd(e);
    }
    deep.set_first_ifd(next);
    Read deeply(deep.bytes);
    EXPECT_EQ(deeply.tags.status, 1);
    int depth = 0;
    for (RstReadTIFFHeaderBase* h = &deeply.tags; !h->sub_headers.empty(); h = h->sub_headers[0])
        ++depth;
    EXPECT_LE(depth, rst_tiff_max_sub_ifd_depth + 1);

    // A chain of more pages than the cap: the chain stops at the cap with -13, its pages all real.
    File many;
    many.add_data(Bytes(8, 1));
    std::uint32_t previous_link = 0;
    for (int i = 0; i <= rst_tiff_max_pages; ++i) {
        const std::uint32_t at = many.add_ifd(gray_page(many));
        if (i == 0)
            many.set_first_ifd(at);
        else
            many.set32(previous_link, at);
        previous_link = many.last_next_field;
    }
    ByteArrayInputStorage many_storage(many.bytes);
    RstReadTIFFHeader chain(&many_storage, 3);
    EXPECT_EQ(chain.status, -13);
    int pages = 0;
    for (const RstReadTIFFHeader* h = &chain; h; h = h->next_page()) {
        EXPECT_EQ(h->image_width, 4u);
        ++pages;
    }
    EXPECT_EQ(pages, rst_tiff_max_pages);
}

TEST(RstReadTIFFHeader, EntryValues)
{
    RecordingStatus rec;
    File f;
    Bytes abc = {'a', 'b', 'c', 0};
    Bytes abcd = {'a', 'b', 'c', 0, 0};
    std::vector<Entry> e = {Entry{269, 2, 4, abc},           Entry{270, 2, 5, abcd}, Entry{271, 2, 0, {}},
                            Entry{280, 3, 2, f.shorts({7, 9})}, Entry{281, 3, 3, f.shorts({1, 2, 3})},
                            Entry{340, 6, 1, {0xFF}},          Entry{341, 1, 1, {0xFF}}};
    f.add_data(Bytes(8, 0));
    f.set_first_ifd(f.add_ifd(gray_page(f, e)));
    Read r(f.bytes);
    EXPECT_EQ(r.tags.document_name, "abc");
    EXPECT_EQ(r.tags.image_description, std::string("abc\0", 4));
    EXPECT_EQ(r.tags.make, "");
    EXPECT_EQ(r.tags.min_sample_value, (std::vector<std::uint16_t>{7, 9}));
    EXPECT_EQ(r.tags.max_sample_value, (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(r.tags.s_min_sample_value, (std::vector<std::uint32_t>{0xFFFFFFFFu}));
    EXPECT_EQ(r.tags.s_max_sample_value, (std::vector<std::uint32_t>{0xFF}));

    // A RATIONAL entry read as shorts: warning 14, destination untouched.
    RstReadTIFFIFDEntry rational;
    rational.type = RstTIFFTypes::RATIONAL;
    rational.count = 1;
    ByteArrayInputStorage st(f.bytes);
    DataInput in(&st, 1);
    std::vector<std::uint16_t> kept = {5};
    EXPECT_FALSE(rational.read_shorts(in, kept));
    EXPECT_EQ(kept, std::vector<std::uint16_t>{5});
    EXPECT_TRUE(rec.has(14, "rst_read_tiff_ifd_entry_values() - unsupported TIFF Tag Type"));

    // LONG into 16 bits keeps the low half; a type outside 1..13 passes check_long with its raw field.
    RstReadTIFFIFDEntry wide;
    wide.type = RstTIFFTypes::LONG;
    wide.count = 1;
    wide.value = 0x12345678;
    std::vector<std::uint16_t> low;
    EXPECT_TRUE(wide.read_shorts(in, low));
    EXPECT_EQ(low, std::vector<std::uint16_t>{0x5678});
    RstReadTIFFIFDEntry strange = wide;
    strange.type = 14;
    EXPECT_TRUE(RstTIFFIFDReader::check_long(strange));
    EXPECT_EQ(strange.single_value(), 0x12345678u);
}

TEST(RstReadTIFFHeader, BrokenDirectories)
{
    RecordingStatus rec;
    for (int declared : {0, 1025}) {
        File f;
        f.add_data(Bytes(8, 0));
        f.set_first_ifd(f.add_ifd(gray_page(f), declared));
        EXPECT_EQ(Read(f.bytes).tags.status, -13) << declared;
    }
    // Values beyond the end of the file, and a count whose byte size passes 2^32: skipped, warning 13.
    File out;
    out.add_data(Bytes(8, 0));
    out.set_first_ifd(out.add_ifd(gray_page(
        out, {Entry{270, 2, 100, {}, 0x7FFFFF00u}, Entry{291, 3, 0x40000001u, {}, 8}, Entry{305, 2, 20, {}, 0xFFFFFFF0u}})));
    Read skipped(out.bytes);
    EXPECT_EQ(skipped.tags.status, 13);
    EXPECT_EQ(skipped.tags.image_description, "");
    EXPECT_TRUE(skipped.tags.gray_response_curve.empty());
    EXPECT_EQ(skipped.tags.image_width, 4u);

    // The second page cut after its entries: the next-directory offset is missing. (The first directory
    // cut so is a file cut short, no TIFF that can be told.)
    File cut;
    cut.add_data(Bytes(8, 0));
    cut.set_first_ifd(cut.add_ifd(gray_page(cut)));
    const std::uint32_t link = cut.last_next_field;
    cut.set32(link, cut.add_ifd(gray_page(cut)));
    cut.bytes.resize(cut.last_next_field + 2);
    EXPECT_EQ(Read(cut.bytes, 2).tags.status, -11);
    cut.bytes.resize(link + 2);
    EXPECT_EQ(Read(cut.bytes).tags.status, -12);

    // A type no tag accepts is an error; an unknown tag leaves the rest read.
    Bytes ascii_width = gray_file({Entry{256, 2, 2, {'4', 0}}}).bytes;
    Read ascii_read(ascii_width);
    EXPECT_TRUE(rec.has(-13, "RstTIFFIFDReader::check_tag_type()"));
    Read unknown(gray_file({File().s(700, {1})}).bytes);
    EXPECT_EQ(unknown.tags.status, 1);
    EXPECT_EQ(unknown.tags.image_width, 4u);
}

// The checks and repairs at level 3 (warnings) and level 1 (errors).
TEST(RstReadTIFFHeader, RepairTable)
{
    File f;
    struct Case {
        const char* name;
        std::vector<Entry> extra;
        int level;
        int status;
        std::function<void(RstReadTIFFHeader&)> check;
    };
    const std::vector<Case> cases = {
        {"no x resolution", {f.r(282, 0, 1)}, 3, 100, {}},
        {"no x resolution strict", {f.r(282, 0, 1)}, 1, -100, {}},
        {"zero denominator", {f.r(283, 300, 0)}, 3, 100,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.y_resolution, RstRational(0, 1)); }},
        {"rows per strip all", {f.l(278, {0xFFFFFFFFu})}, 3, 1,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.rows_per_strip_field, 2u); }},
        {"rows per strip above length", {f.l(273, {8, 8, 8}), f.l(278, {5}), f.l(279, {1, 1, 1})}, 3, 13,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.rows_per_strip_field, 2u); }},
        {"bits per sample widened", {f.s(258, {8}), f.s(262, {2}), f.s(277, {3})}, 3, 203,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.bits_per_sample, (std::vector<std::uint16_t>{8, 8, 8})); }},
        {"missing byte count", {f.l(257, {8}), f.l(273, {8, 8, 8, 8}), f.l(279, {2, 2, 2})}, 3, 13,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.strip_byte_counts, (std::vector<std::uint32_t>{2, 2, 2, 0})); }},
        {"ycbcr default", {f.s(258, {8, 8, 8}), f.s(259, {7}), f.s(262, {6}), f.s(277, {3})}, 3, 1,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.ycbcr_sub_sampling, (std::vector<std::uint16_t>{2, 2})); }},
        {"ycbcr full", {f.s(258, {8, 8, 8}), f.s(262, {6}), f.s(277, {3}), f.l(279, {24})}, 3, 1,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.ycbcr_sub_sampling, (std::vector<std::uint16_t>{1, 1})); }},
        {"reference black white longs", {Entry{532, 4, 6, f.longs({0, 255, 128, 255, 128, 255})}}, 3, 1,
         [](RstReadTIFFHeader& t) {
             EXPECT_EQ(t.reference_black_white[2], RstRational(128, 1));
             EXPECT_EQ(t.reference_black_white_values[5], 255u);
         }},
        {"reference black white rational", {Entry{532, 5, 1, f.longs({511, 2})}}, 3, 1,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.reference_black_white_values, std::vector<std::uint32_t>{256}); }},
        {"min-is-black G4 kept", {f.s(258, {1}), f.s(259, {4}), f.s(262, {1})}, 3, 1,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.photometric_interpretation, 1); }},
        {"bits with compression", {f.s(259, {4}), f.s(262, {0})}, 3, 203,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.bits_per_sample[0], 1u); }},
        {"planar with one sample", {f.s(284, {2})}, 3, 13,
         [](RstReadTIFFHeader& t) { EXPECT_EQ(t.planar_configuration, 1u); }},
        {"short colormap padded", {f.s(262, {3}), f.s(258, {2}), Entry{320, 3, 6, f.shorts({1, 2, 3, 4, 5, 6})}}, 3, 1,
         [](RstReadTIFFHeader& t) {
             EXPECT_EQ(t.color_map, (std::vector<std::uint16_t>{1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0}));
         }},
        {"no strip offsets", {Entry{273, 4, 0, {}}}, 3, -13, {}},
    };
    for (const Case& c : cases) {
        RecordingStatus rec;
        Read r(gray_file(c.extra).bytes, 1, c.level);
        EXPECT_EQ(r.tags.status, c.status) << c.name;
        if (c.check)
            c.check(r.tags);
    }
}

// Type findings go to the status object; with the default observer an error ends the read in the status.
TEST(RstReadTIFFHeader, TypeFindings)
{
    File f;
    {
        RecordingStatus rec;
        Read tolerated(gray_file({f.s(254, {0})}).bytes);
        EXPECT_TRUE(rec.has(13, "RstTIFFIFDReader::check_tag_type()"));
        EXPECT_EQ(tolerated.tags.status, 1);
    }
    Read refused(gray_file({Entry{256, 2, 2, {'4', 0}}}).bytes);
    EXPECT_EQ(refused.tags.status, -13);
    RstStatusHolder::instance()->exchange_code(1);
}

TEST(RstReadTIFFHeader, StripRowsFromTheFile)
{
    RecordingStatus rec;
    File f;
    // StripRowCounts rules the rows; one too few is refused; surplus strips deliver no lines.
    Read counted(gray_file({f.l(257, {20}), f.l(273, {8, 8, 8}), f.l(279, {1, 1, 1}),
                            Entry{559, 4, 3, f.longs({8, 8, 4})}})
                     .bytes);
    std::vector<std::uint32_t> rows;
    EXPECT_TRUE(counted.tags.strip_rows(rows));
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{8, 8, 4}));
    Read short_counts(gray_file({f.l(273, {8, 8, 8}), f.l(279, {1, 1, 1}), Entry{559, 4, 2, f.longs({1, 1})}}).bytes);
    EXPECT_FALSE(short_counts.tags.strip_rows(rows));
    EXPECT_TRUE(rec.has_code(-13));
    Read surplus(gray_file({f.l(257, {3}), f.l(273, {8, 8, 8, 8, 8}), f.l(278, {2}), f.l(279, {1, 1, 1, 1, 1})}).bytes);
    EXPECT_TRUE(surplus.tags.strip_rows(rows));
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{2, 1, 0, 0, 0}));
}

TEST(RstReadTIFFHeader, TIFFFXTags)
{
    RecordingStatus rec;
    File f;
    f.add_data(Bytes(8, 0));
    Entry version{404, 1, 4, {'1', '9', '9', '8'}};
    std::uint32_t global = f.add_ifd({f.l(401, {1}), Entry{402, 1, 1, {2}}, f.l(403, {6}), version,
                                      Entry{405, 1, 1, {0}}});
    std::vector<Entry> fx = {f.l(400, {global}), Entry{433, 10, 6, f.longs({0, 1, 100, 1, 0xFFFFFF80u, 1, 127, 1, 1, 2, 3, 4})},
                             f.s(434, {255}), Entry{34732, 3, 2, f.shorts({2, 1})}};
    f.set_first_ifd(f.add_ifd(gray_page(f, fx)));
    Read r(f.bytes);
    EXPECT_EQ(r.tags.status, 1);
    ASSERT_NE(r.tags.global_parameters(), nullptr);
    EXPECT_EQ(r.tags.global_parameters()->profile_type, 1u);
    EXPECT_EQ(r.tags.global_parameters()->fax_profile, 2u);
    EXPECT_EQ(r.tags.global_parameters()->coding_methods, 6u);
    EXPECT_EQ(r.tags.global_parameters()->mode_number, 0);
    EXPECT_EQ(r.tags.global_parameters()->version_year, (std::vector<std::uint8_t>{'1', '9', '9', '8'}));
    ASSERT_EQ(r.tags.decode.size(), 3u);
    EXPECT_EQ(r.tags.decode[1].min_numerator, -128);
    EXPECT_EQ(r.tags.image_layer, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(r.tags.default_image_color, std::vector<std::uint16_t>{255});

    // A tag the global-parameters directory does not know leaves the page without global parameters.
    File g;
    g.add_data(Bytes(8, 0));
    std::uint32_t bad = g.add_ifd({g.l(401, {1}), g.l(406, {1})});
    g.set_first_ifd(g.add_ifd(gray_page(g, {g.l(400, {bad})})));
    Read without(g.bytes);
    EXPECT_EQ(without.tags.status, 1);
    EXPECT_EQ(without.tags.global_parameters(), nullptr);
}

TEST(RstReadTIFFHeader, LabEncodingFromDecodePairs)
{
    struct Case {
        std::vector<RstTIFFDecodeRange> decode;
        std::uint16_t bits;
        int ranges[6]; // range and offset of L, a, b
        bool warned;
    };
    const Case cases[] = {
        // The T.42 values of an 8-bit file give the default ranges exactly.
        {{{0, 1, 100, 1}, {-21760, 255, 21590, 255}, {-19200, 255, 31800, 255}}, 8, {100, 0, 170, 128, 200, 96}, false},
        {{}, 8, {100, 0, 170, 128, 200, 96}, false},
        // Only the L pair: a and b keep their defaults.
        {{{0, 1, 50, 1}}, 8, {50, 0, 170, 128, 200, 96}, false},
        {{{-10, 1, 90, 1}}, 8, {100, 26, 170, 128, 200, 96}, false},
        // Crafted pairs: zero denominator, min = max, a falling range, odd bits.
        {{{0, 0, 100, 1}}, 8, {100, 0, 170, 128, 200, 96}, true},
        {{{0, 1, 100, 1}, {5, 1, 5, 1}}, 8, {100, 0, 170, 128, 200, 96}, true},
        {{{100, 1, 0, 1}}, 8, {100, 0, 170, 128, 200, 96}, true},
        {{{0, 1, 100, 1}}, 5, {100, 0, 170, 128, 200, 96}, true},
        {{{-2147483647, 1, 2147483647, 1}, {-2147483647, 1, 1, 2147483647}}, 16, {100, 0, 170, 128, 200, 96}, true},
    };
    for (const Case& c : cases) {
        RecordingStatus status;
        RstReadTIFFHeader h;
        h.decode = c.decode;
        h.bits_per_sample = {c.bits, c.bits, c.bits};
        const RstLabEncoding e = h.lab_encoding();
        const int got[6] = {e.L.range, e.L.offset, e.a.range, e.a.offset, e.b.range, e.b.offset};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(got[i], c.ranges[i]) << c.decode.size() << " pairs, value " << i;
        EXPECT_EQ(e.L.bits, 8);
        EXPECT_EQ(status.has(RST_WARN_REPAIRED, "RstReadTIFFHeader::lab_encoding()"), c.warned) << c.decode.size();
    }
}
