// Interoperation of the CCITT coders with libtiff (library and tiffcp) and netpbm's g3topbm.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ccitt_support.h"

using namespace ccitt_test;

namespace {

// The MMR strip of a single-strip `tiffcp -c g4` of the page.
Bytes tiffcp_strip(const TempDir& dir, const Page& page, const std::string& scheme, std::uint16_t* fill = nullptr,
                   const std::string& extra = "")
{
    const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
    // Calls on the same folder share both names, so the old output goes first: whatever
    // read_raw_strip then finds was written by this call.
    std::filesystem::remove(out);
    if (!write_tiff(in, page))
        return {};
    // Rows per strip equal to the page height forces a single strip. That matters because
    // read_raw_strip returns nothing for a file with more than one.
    if (run("tiffcp -c " + scheme + " " + extra + " -r " + std::to_string(page.height) + " " + in + " " + out) != 0)
        return {};
    return read_raw_strip(out, fill);
}

} // namespace

TEST(CcittInterop, MmrIsByteIdenticalToLibtiff)
{
    TempDir dir;
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const Bytes theirs = tiffcp_strip(dir, f.page, "g4");
        // A failed tool run also comes back as an empty strip. Stopping here keeps it from
        // comparing equal to an encoder that produced nothing.
        ASSERT_FALSE(theirs.empty());
        const Bytes ours = encode_mmr(f.page);
        // The comparison covers the whole strip, closing bits and padding included, so it is
        // stricter than decoding to equal pixels.
        EXPECT_EQ(ours, theirs);
    }
}

TEST(CcittInterop, DecodesLibtiffStrips)
{
    TempDir dir;
    struct Scheme {
        const char* name;
        int encode_type;
        std::uint32_t t4options;
    };
    // encode_type selects the option and decoder below. Of t4options only the fill bit is read, to
    // set the matching decoder option.
    const Scheme schemes[] = {
        {"g3", RST_ENCODE_MH, 0},         {"g3:fill", RST_ENCODE_MH, GROUP3OPT_FILLBITS},
        {"g3:2d", RST_ENCODE_MR, GROUP3OPT_2DENCODING}, {"g3:2d:fill", RST_ENCODE_MR, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
        {"g4", RST_ENCODE_MMR, 0},
    };
    for (const Fixture& f : fixtures()) {
        for (const Scheme& s : schemes) {
            for (bool lsb : {false, true}) {
                SCOPED_TRACE(f.name + " " + s.name + (lsb ? " lsb2msb" : ""));
                std::uint16_t fill = 0;
                const Bytes strip = tiffcp_strip(dir, f.page, s.name, &fill, lsb ? "-f lsb2msb" : "");
                ASSERT_FALSE(strip.empty());
                // Confirms that tiffcp really wrote the requested bit order, since the lsb flag
                // alone decides whether decode() reads through the bit-reversing reader.
                ASSERT_EQ(fill, lsb ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
                // The reference pixels: libtiff's own uncompressed copy.
                const Page expected = [&] {
                    // Converts the out.tif that tiffcp_strip has just left in the folder, so this
                    // has to run before the next call removes it.
                    const std::string none = dir.file("none.tif");
                    run("tiffcp -c none " + dir.file("out.tif") + " " + none);
                    return read_pixels(none);
                }();
                // Shows that the trip through libtiff kept the page intact. A difference found
                // further down then belongs to our decoder and not to the reference.
                ASSERT_EQ(expected, f.page);
                codec_test::StatusRecorder status;
                const bool fill_bits = (s.t4options & GROUP3OPT_FILLBITS) != 0;
                Page got;
                // decode() picks the decoder class from the static type of the option, while
                // encode_type only goes into the header. Each branch therefore needs an option
                // object of its own type.
                if (s.encode_type == RST_ENCODE_MH) {
                    RstMHOption o(1, 0, 1, 0, fill_bits);
                    got = decode(strip, s.encode_type, f.page.width, f.page.height, &o, lsb);
                } else if (s.encode_type == RST_ENCODE_MR) {
                    RstMROption o(1, 0, 0, fill_bits, 4);
                    got = decode(strip, s.encode_type, f.page.width, f.page.height, &o, lsb);
                } else {
                    RstMMROption o(1, 0, 0);
                    got = decode(strip, s.encode_type, f.page.width, f.page.height, &o, lsb);
                }
                EXPECT_EQ(first_difference(got, expected), -1);
                // gtest evaluates the streamed part only when the check fails, so front() is
                // reached only with at least one message recorded.
                EXPECT_TRUE(status.messages.empty()) << status.messages.front().message;
            }
        }
    }
}

TEST(CcittInterop, LibtiffDecodesOurCode)
{
    TempDir dir;
    const std::string path = dir.file("ours.tif");
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        struct Case {
            const char* name;
            Bytes code;
            int compression;
            std::uint32_t t4;
        };
        const RstMHOption mh_fill(1, 0, 1, 0, 1);
        const RstMHOption mh_tiff2(0, 0, 0, 0, 1);
        const RstMROption k1(1, 0, 0, 0, 1), k2(1, 0, 0, 0, 2), k4(1, 0, 0, 0, 4), k4_fill(1, 0, 0, 1, 4);
        // write_tiff stores each code as a raw strip without touching it, so compression and t4
        // must describe exactly how it was coded. The MR cases need GROUP3OPT_2DENCODING even for
        // k1: in two-dimensional T.4 a tag bit follows each EOL, and a one-dimensional reader
        // would take it for the start of a run.
        const Case cases[] = {
            {"mh", encode_mh(f.page), COMPRESSION_CCITTFAX3, 0},
            {"mh fill", encode_mh(f.page, &mh_fill), COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
            {"mh compression 2", encode_mh(f.page, &mh_tiff2), COMPRESSION_CCITTRLE, 0},
            {"mr k1", encode_mr(f.page, &k1), COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
            {"mr k2", encode_mr(f.page, &k2), COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
            {"mr k4", encode_mr(f.page, &k4), COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
            {"mr k4 fill", encode_mr(f.page, &k4_fill), COMPRESSION_CCITTFAX3,
             GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
            {"mmr", encode_mmr(f.page), COMPRESSION_CCITTFAX4, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_FALSE(c.code.empty());
            // All cases write to one path. Stopping on a failed write keeps read_pixels from
            // judging the previous case's file.
            ASSERT_TRUE(write_tiff(path, f.page, c.compression, &c.code, c.t4));
            EXPECT_EQ(first_difference(read_pixels(path), f.page), -1);
        }
    }
}

TEST(CcittInterop, OurCodeRoundTrips)
{
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        codec_test::StatusRecorder status;
        const RstMHOption mh_tiff2(0, 0, 0, 0, 1);
        const RstMROption k1(1, 0, 0, 0, 1), k2(1, 0, 0, 0, 2), k4_fill(1, 0, 0, 1, 4);
        const RstMMROption mmr_plain(0, 0, 0);
        // The option type is spelled out because it cannot be deduced from nullptr.
        EXPECT_EQ(first_difference(decode<RstMHOption>(encode_mh(f.page), RST_ENCODE_MH, f.page.width,
                                                       f.page.height, nullptr), f.page), -1);
        // Here the decoder gets the encoder's own option, unlike the default MH case above;
        // mmr_plain below is handled the same way.
        EXPECT_EQ(first_difference(decode(encode_mh(f.page, &mh_tiff2), RST_ENCODE_MH, f.page.width,
                                          f.page.height, &mh_tiff2), f.page), -1);
        // The decoder is told nothing of the differing last argument (1, 2 or 4), so it must find
        // out from the code which lines are two-dimensional.
        for (const RstMROption* o : {&k1, &k2, &k4_fill})
            EXPECT_EQ(first_difference(decode<RstMROption>(encode_mr(f.page, o), RST_ENCODE_MR, f.page.width,
                                                           f.page.height, nullptr), f.page), -1);
        // Blocks of 7 bytes instead of the default 1024 make codes straddle block ends, which the
        // decoder must carry across.
        EXPECT_EQ(first_difference(decode<RstMMROption>(encode_mmr(f.page), RST_ENCODE_MMR, f.page.width,
                                                        f.page.height, nullptr, false, nullptr, 7), f.page), -1);
        EXPECT_EQ(first_difference(decode(encode_mmr(f.page, &mmr_plain), RST_ENCODE_MMR, f.page.width,
                                          f.page.height, &mmr_plain), f.page), -1);
        EXPECT_TRUE(status.messages.empty()) << status.messages.front().message;
    }
}

TEST(CcittInterop, G3topbmDecodesOurMH)
{
    TempDir dir;
    for (const Fixture& f : fixtures()) {
        // Among the fixtures only width1 is this narrow.
        if (f.page.width < 8)
            continue; // g3topbm finds the width from the first line's runs
        SCOPED_TRACE(f.name);
        const Bytes code = encode_mh(f.page);
        const std::string g3 = dir.file("page.g3"), pbm = dir.file("page.pbm");
        // The stream is a temporary, destroyed at the end of this statement. The file is thus
        // flushed and closed before g3topbm opens it.
        std::ofstream(g3, std::ios::binary).write(reinterpret_cast<const char*>(code.data()),
                                                  static_cast<std::streamsize>(code.size()));
        // run() would add its own redirection to /dev/null after this one and swallow the image.
        ASSERT_EQ(run_to_file("g3topbm " + g3 + " > " + pbm), 0);
        // Raw PBM: "P4\n<w> <h>\n" then packed rows, set = black.
        std::ifstream in(pbm, std::ios::binary);
        std::string magic;
        int w = 0, h = 0;
        in >> magic >> w >> h;
        // Extraction stops in front of the newline that ends the header. Left unread, it would
        // shift all pixel data by one byte.
        in.get();
        ASSERT_EQ(magic, "P4");
        ASSERT_EQ(w, f.page.width);
        ASSERT_EQ(h, f.page.height);
        Page got(w, h);
        // One read fills the page because raw PBM packs its rows as Page does: whole bytes per
        // row, most significant bit first, no gap between rows.
        in.read(reinterpret_cast<char*>(got.bits.data()), static_cast<std::streamsize>(got.bits.size()));
        EXPECT_EQ(first_difference(got, f.page), -1);
    }
}

TEST(CcittInterop, DecodesPbmtog3)
{
    TempDir dir;
    const Page page = text_page(1728, 120, 21);
    const std::string pbm = dir.file("page.pbm"), g3 = dir.file("page.g3");
    {
        // The enclosing braces close the file before pbmtog3 reads it.
        std::ofstream out(pbm, std::ios::binary);
        out << "P4\n" << page.width << " " << page.height << "\n";
        out.write(reinterpret_cast<const char*>(page.bits.data()), static_cast<std::streamsize>(page.bits.size()));
    }
    ASSERT_EQ(run_to_file("pbmtog3 " + pbm + " > " + g3), 0);
    std::ifstream in(g3, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
    // iterators are used because they do not skip bytes that look like white space.
    const Bytes code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(code.empty());
    codec_test::StatusRecorder status;
    // Raw G3 code has no header, so the page size has to be supplied here.
    EXPECT_EQ(first_difference(decode<RstMHOption>(code, RST_ENCODE_MH, 1728, 120, nullptr), page), -1);
    EXPECT_TRUE(status.messages.empty()) << status.messages.front().message;
}
