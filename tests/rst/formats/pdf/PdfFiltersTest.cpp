// Stream filters: the cases of each decoder, and random streams of every filter and predictor decoded as
// qpdf decodes them.
#include <gtest/gtest.h>

#include <random>

#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfFilters.h"
#include "formats/pdf/PdfLexer.h"
#include "rst/formats/pdf/pdf_test_util.h"

using pdftest::OpenEngine;
using pdftest::trapped;

namespace {

// The decoded bytes of the stream `dict` + data (the dictionary's entries besides Length); code gets the
// error raised, 0 for none.
std::string decode(const std::string& dict, const std::string& data, int* code)
{
    // Length is taken from the data itself and no endstream follows, so a decoder meets either its
    // own end mark or the end of the window, never stray bytes after the data.
    OpenEngine e("<< /Length " + std::to_string(data.size()) + " " + dict + " >>\nstream\n" + data);
    std::string out;
    *code = trapped([&] {
        // The parse and the reads sit in one trap, so an error from the dictionary and an error
        // from the data both come back through code.
        PdfObject* o = pdf_parse_object(e.source);
        unsigned char buf[1000];
        for (int n; (n = pdf_source_read(o->source, buf, sizeof buf)) > 0;)
            out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
        // The stage keeps answering the end.
        EXPECT_LT(pdf_source_get(o->source), 0);
        pdf_source_close(o->source);
    });
    return out;
}

// Takes ints so that values above 0x7F, such as 0xFE, can be listed without narrowing errors; the
// cast keeps the low eight bits. Zero bytes survive, which a plain string literal would lose.
std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += static_cast<char>(b);
    return s;
}

// LZW codes packed most significant bit first with the early width change; every code is taken as given.
std::string pack_lzw(const std::vector<int>& codes)
{
    std::string out;
    // At most 7 waiting bits plus a 12-bit code matter at one time. Bits already written stay
    // above them in acc and are dropped by the cast to char or shifted out.
    std::uint32_t acc = 0;
    // 256 clears the table and 257 ends the data, so the first string added gets code 258.
    int nbits = 0, width = 9, next = 258;
    // The first code after a clear has no string before it to extend, so it adds no table entry
    // and must not advance next.
    bool fresh = true;
    for (int c : codes) {
        // Worked example: 256, 65, 258, 257 at 9 bits each make 36 bits, written as 80 10 60 50
        // and, with four zero bits of padding, 10.
        acc = acc << width | static_cast<std::uint32_t>(c);
        nbits += width;
        while (nbits >= 8) {
            out += static_cast<char>(acc >> (nbits - 8));
            nbits -= 8;
        }
        // The clear code itself went out at the old width above; the reset to 9 bits counts from
        // the code after it.
        if (c == 256) {
            width = 9;
            next = 258;
            fresh = true;
        } else if (fresh) {
            fresh = false;
        } else if (next < 4096) {
            ++next;
            // The width grows one code early: when next reaches 511 the following code takes 10
            // bits, though 511 would still fit in 9. At 12 bits it stays, and next stops at 4096.
            if (next == (1 << width) - 1 && width < 12)
                ++width;
        }
    }
    if (nbits > 0)
        out += static_cast<char>(acc << (8 - nbits));
    return out;
}

// A random decodable code sequence: clears now and then, every code at most the next free one.
std::vector<int> random_lzw(std::mt19937& rng, int n)
{
    std::vector<int> codes{256};
    int next = 258;
    bool fresh = true;
    for (int i = 0; i < n; ++i) {
        // Clearing at 4095 keeps the sequence from running past a full table; the random clears in
        // between make the code width fall back at varied points.
        if (next >= 4095 || rng() % 500 == 0) {
            codes.push_back(256);
            next = 258;
            fresh = true;
            continue;
        }
        // Straight after a clear there is no previous string, so a literal byte is the one kind of
        // code that decodes.
        if (fresh) {
            codes.push_back(static_cast<int>(rng() % 256));
            fresh = false;
            continue;
        }
        // The range includes next itself, the string that this very code defines: the previous
        // string followed by its own first byte.
        int c = static_cast<int>(rng() % (next + 1));
        // 256 and 257 would clear the table or end the data in the middle of the sequence, and
        // next here would no longer match the decoder's table.
        if (c == 256 || c == 257)
            c = 65;
        codes.push_back(c);
        ++next;
    }
    codes.push_back(257);
    return codes;
}

// Turns four bytes into five base-85 digits. A last group of n bytes is filled with zeros and
// written as n + 1 digits, so 999 bytes end in a group of three bytes and four digits.
std::string a85(const std::string& in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 4) {
        const std::size_t n = std::min<std::size_t>(4, in.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0);
        // The short form z stands for a full group of zeros; a lone zero byte is spelled out as
        // "!!", as one of the cases below has it.
        if (v == 0 && n == 4) {
            out += 'z';
            continue;
        }
        char g[5];
        // The remainders come out lowest digit first, so the group is filled from its end; digits
        // run from '!' for 0 to 'u' for 84.
        for (int k = 4; k >= 0; --k) {
            g[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(g, n + 1);
    }
    return out + "~>";
}

} // namespace

TEST(PdfFilters, Cases)
{
    // A and B define 258 as "AB", which the next code repeats, giving "ABAB"; the doubled clear
    // must change nothing.
    const std::string lzw_two_clears = pack_lzw({256, 256, 65, 66, 258, 257});
    // 258 is used while it is being defined: the previous string "A" plus its first byte, so "A"
    // and "AA" give "AAA".
    const std::string lzw_kwkwk = pack_lzw({256, 65, 258, 257});
    // Some cases by numbers: hex "616" pads its last digit to 0x60. Run length 2 copies three
    // bytes, 0xFE repeats one 257 - 254 = 3 times and 0x80 ends the data before the last byte.
    // Predictor 12 with tag 2 adds the row above, so 1 1 1 1 under 1 2 3 4 gives 2 3 4 5.
    // Predictor 2 with two colours adds the pixel to the left.
    struct Case {
        std::string dict;
        std::string data;
        std::string out;
        int code = 0;
    } cases[] = {
        {"/Filter /ASCIIHexDecode", "616>", "\x61\x60"},
        {"/Filter /ASCIIHexDecode", "6 1>", "\x61"},
        {"/Filter /ASCIIHexDecode", "61", "\x61"},
        {"/Filter /ASCIIHexDecode", "6x>", "", PDF_ERR_SYNTAX},
        {"/Filter /ASCII85Decode", "z~>", std::string(4, '\0')},
        {"/Filter /ASCII85Decode", "!!~>", std::string(1, '\0')},
        {"/Filter /ASCII85Decode", "ab~>", "\xc9"},
        {"/Filter /ASCII85Decode", "abc~>", "\xc9\x89"},
        {"/Filter /ASCII85Decode", "abcd~>", "\xc9\x89\xa3"},
        {"/Filter /ASCII85Decode", "87cURD]i,\"Ebo80~>", "Hello World!"},
        {"/Filter /ASCII85Decode", "s8W-!~>", "\xff\xff\xff\xff"},
        {"/Filter /ASCII85Decode", "s8W-\"~>", "", PDF_ERR_SYNTAX}, // above 2^32 - 1
        {"/Filter /ASCII85Decode", "uuuuu", "", PDF_ERR_SYNTAX},
        {"/Filter /ASCII85Decode", "ab{~>", "", PDF_ERR_SYNTAX},
        {"/Filter /RunLengthDecode", bytes({2, 0x41, 0x42, 0x43, 0xFE, 0x5A, 0x80, 0x41}), "ABCZZZ"},
        {"/Filter /RunLengthDecode", bytes({5, 0x41}), ""},
        {"/Filter /LZWDecode", lzw_two_clears, "ABAB"},
        {"/Filter /LZWDecode", lzw_kwkwk, "AAA"},
        {"/Filter /LZWDecode /DecodeParms null", lzw_kwkwk, "AAA"},
        {"/Filter /LZWDecode /DecodeParms [null]", lzw_kwkwk, "AAA"},
        {"/Filter /LZWDecode", pack_lzw({256, 300, 257}), "", PDF_ERR_SYNTAX}, // no string after a clear
        {"/Filter /LZWDecode", pack_lzw({256, 65, 400, 257}), "A", PDF_ERR_SYNTAX},
        {"/Filter /LZWDecode", pack_lzw({256, 65, 257, 66}), "A"},
        {"/Filter /FlateDecode", pdftest::deflate("hello"), "hello"},
        {"/Filter /FlateDecode /DecodeParms << /Columns 4 >>", pdftest::deflate("abcdefgh"), "abcdefgh"},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>",
         pdftest::deflate(bytes({2, 1, 2, 3, 4, 2, 1, 1, 1, 1})), bytes({1, 2, 3, 4, 2, 3, 4, 5})},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>",
         pdftest::deflate(bytes({5, 1, 2, 3, 4})), "", PDF_ERR_SYNTAX},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 2 /Columns 3 >>",
         pdftest::deflate(bytes({1, 2, 1, 1, 1, 1})), bytes({1, 2, 2, 3, 3, 4})},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 0 >>", pdftest::deflate("x"), "",
         PDF_ERR_VALUE},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 2147483647 /Colors 2147483647 >>",
         pdftest::deflate("x"), "", PDF_ERR_MEMORY},
        {"/Filter /FlateDecode /DecodeParms << /Predictor /X >>", pdftest::deflate("x"), "", PDF_ERR_TYPE},
        {"/Filter /FlateDecode /DecodeParms 5", pdftest::deflate("x"), "", PDF_ERR_TYPE},
        {"/Filter /FlateDecode /DecodeParms null", pdftest::deflate("x"), "x"},
        {"/Filter /FlateDecode", pdftest::deflate(std::string(10000, 'q')).substr(0, 20), ""}, // cut short
        {"/Filter /FlateDecode", "this is not deflate data", "", PDF_ERR_INFLATE},
        {"/Filter /AHx", "616>", "616>"},
    };
    for (const Case& c : cases) {
        int code = 0;
        const std::string out = decode(c.dict, c.data, &code);
        EXPECT_EQ(code, c.code) << c.dict;
        // What a decoder gave out before it failed is not part of the contract checked here.
        if (c.code == 0) {
            EXPECT_EQ(out, c.out) << c.dict;
        }
    }
}

// Opening the stream is enough to record the mode, so no data is read. A black_is1 of -1 means the
// entry was absent. DecodeParms 7 is passed over here and leaves the default mode, while Flate
// answers a number there with a type error.
TEST(PdfFilters, ImageFiltersRecordTheDecoderMode)
{
    struct Case {
        std::string dict;
        int mode;
        int black_is1;
        int code = 0;
    } cases[] = {
        {"/Filter /DCTDecode /Width 8", PDF_DECODER_JPEG, -1},
        {"/Filter /DCTDecode", 0, -1, PDF_ERR_MISSING},
        {"/Filter /DCTDecode /Width 8.5", 0, -1, PDF_ERR_TYPE},
        {"/Filter /CCITTFaxDecode /Width 8 /Height 8", PDF_DECODER_G3, -1},
        {"/Filter /CCITTFaxDecode /Width 8 /Height 8 /DecodeParms << /K -1 /BlackIs1 true >>", PDF_DECODER_G4, 1},
        {"/Filter /CCITTFaxDecode /Width 8 /Height 8 /DecodeParms [<< /K -1 /EncodedByteAlign true >>]",
         PDF_DECODER_G4_ALIGNED, -1},
        {"/Filter /CCITTFaxDecode /Width 8 /Height 8 /DecodeParms 7", PDF_DECODER_G3, -1},
        {"/Filter /CCITTFaxDecode /Width 8 /Height 8 /DecodeParms << /K 4 >>", 0, -1, PDF_ERR_UNSUPPORTED},
        {"/Filter /CCITTFaxDecode /Width 8", 0, -1, PDF_ERR_MISSING},
        {"/Filter /JBIG2Decode /Width 8 /Height 8", 0, -1, PDF_ERR_UNSUPPORTED},
        {"/Filter /JPXDecode /Width 8", 0, -1, PDF_ERR_MISSING},
    };
    for (const Case& c : cases) {
        OpenEngine e("<< /Length 1 " + c.dict + " >>\nstream\nx");
        const int code = trapped([&] { pdf_parse_object(e.source); });
        EXPECT_EQ(code, c.code) << c.dict;
        if (c.code == 0) {
            // The two getters take no stream: they tell of the engine's latest image stream, so
            // they are read before another one is opened.
            EXPECT_EQ(pdf_image_decoder_mode(), c.mode) << c.dict;
            EXPECT_EQ(pdf_image_black_is1(), c.black_is1) << c.dict;
        }
    }
}

TEST(PdfFilters, RandomStreamsDecodeAsQpdfDecodesThem)
{
    SCAN_REQUIRE_TOOL("qpdf");
    // A fixed seed gives the same streams on each run, so a failure can be repeated.
    std::mt19937 rng(34);
    auto random_bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        return s;
    };
    pdftest::PdfWriter w;
    w.simple_document();
    struct Stream {
        int object;
        std::string dict;
    };
    std::vector<Stream> streams;
    // Numbers run from 10 and n ends one past the last stream. Four single streams and twenty
    // predictor streams take 10 to 33, so Size becomes 34.
    int n = 10;
    auto add = [&](const std::string& dict, const std::string& data) {
        w.stream(n, dict, data);
        streams.push_back({n++, dict});
    };
    add("/Filter /LZWDecode", pack_lzw(random_lzw(rng, 20000)));
    add("/Filter /ASCII85Decode", a85(random_bytes(999)));
    std::string hex;
    // Mixes lower-case high digits with upper-case low ones and puts a space after odd bytes, so
    // both cases and skipped white space are covered.
    for (unsigned char c : random_bytes(500))
        hex += "0123456789abcdef"[c >> 4], hex += "0123456789ABCDEF"[c & 15], hex += (c & 1) ? " " : "";
    add("/Filter /ASCIIHexDecode", hex + ">");
    std::string runs;
    for (int i = 0; i < 200; ++i) {
        const int len = static_cast<int>(rng() % 256);
        // 128 is the end mark and would cut the data short. Below it len + 1 bytes are copied;
        // above it a single byte is repeated.
        if (len == 128)
            continue;
        runs += static_cast<char>(len);
        runs += random_bytes(len < 128 ? len + 1 : 1);
    }
    add("/Filter /RunLengthDecode", runs + "\x80");
    for (int bpc : {1, 2, 4, 8, 16}) {
        for (int colors : {1, 3}) {
            const int columns = 7;
            // Seven columns leave the rows of 1, 2 and 4 bits ending inside a byte: 1 bit with 3
            // colours is 21 bits, so 3 bytes. The random padding bits are compared as well.
            const int row = (bpc * colors * columns + 7) / 8;
            std::string png, tiff = random_bytes(static_cast<std::size_t>(row) * 9);
            for (int r = 0; r < 9; ++r) {
                // Nine rows step through the PNG row types 0 to 4 and start again, so each type
                // appears at least once; the TIFF data has no such tag byte.
                png += static_cast<char>(r % 5);
                png += random_bytes(static_cast<std::size_t>(row));
            }
            const std::string parms = " /Colors " + std::to_string(colors) + " /BitsPerComponent " +
                                      std::to_string(bpc) + " /Columns " + std::to_string(columns) + " >>";
            add("/Filter /FlateDecode /DecodeParms << /Predictor 15" + parms, pdftest::deflate(png));
            add("/Filter /FlateDecode /DecodeParms << /Predictor 2" + parms, pdftest::deflate(tiff));
        }
    }
    w.classic("/Size " + std::to_string(n) + " /Root 1 0 R");
    scan_test::TempDir dir;
    const std::string path = pdftest::write_pdf(dir, "filters.pdf", w.out);
    ASSERT_EQ(pdf_open(path.c_str()), 0);
    PdfDocInfo info;
    ASSERT_EQ(pdf_get_info(&info), 0);
    for (const Stream& s : streams) {
        // The specialized level is needed for the RunLength stream, which qpdf leaves encoded at
        // its generalized level.
        const scan_test::ToolResult r = scan_test::run_tool(
            {"qpdf", "--show-object=" + std::to_string(s.object), "--filtered-stream-data", "--decode-level=specialized",
             path});
        ASSERT_EQ(r.exit_code, 0) << s.dict << r.err;
        std::string ours;
        const int code = trapped([&] {
            PdfObject* o = pdftest::resolve_number(s.object);
            // Reads byte by byte, where decode() above reads blocks, so both ways through the
            // filters are used.
            for (int c; (c = pdf_source_get(o->source)) >= 0;)
                ours += static_cast<char>(c);
        });
        EXPECT_EQ(code, 0) << s.dict;
        EXPECT_EQ(ours.size(), r.out.size()) << s.dict;
        // Compared as a truth value so that a mismatch does not print thousands of binary bytes;
        // the sizes above give the first hint.
        EXPECT_TRUE(ours == r.out) << s.dict;
    }
    pdf_close();
}

TEST(PdfFilters, DecodedSizeIsLimitedPerStream)
{
    int code = -1;
    // Exactly the limit must still decode; the same data with one more zero byte must fail.
    const std::string limit(static_cast<std::size_t>(PDF_MAX_DECODED_BYTES), '\0');
    EXPECT_EQ(decode("/Filter /FlateDecode", pdftest::deflate(limit), &code).size(), limit.size());
    EXPECT_EQ(code, 0);
    decode("/Filter /FlateDecode", pdftest::deflate(limit + '\0'), &code);
    EXPECT_EQ(code, PDF_ERR_UNSUPPORTED);

    // Zeros in ever longer strings: each round of the table gives about 7.4 million bytes.
    std::vector<int> codes;
    // After a clear, code 0 gives one zero and 258 to 4095 give 2 to 3839 zeros, 7,370,880 in a
    // round. Three rounds make 22,112,640 bytes from a short input, enough to pass the limit in
    // LZW too.
    for (int round = 0; round < 3; ++round) {
        codes.push_back(256);
        codes.push_back(0);
        for (int c = 258; c < 4096; ++c)
            codes.push_back(c);
    }
    codes.push_back(257);
    decode("/Filter /LZWDecode", pack_lzw(codes), &code);
    EXPECT_EQ(code, PDF_ERR_UNSUPPORTED);
}
