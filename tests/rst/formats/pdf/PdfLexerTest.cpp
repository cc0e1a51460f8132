// Tokens, objects of the file and content syntax, stream opening and lines.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfLexer.h"
#include "rst/formats/pdf/pdf_test_util.h"

using pdftest::OpenEngine;
using pdftest::trapped;

namespace {

// The first token of text: kind and the text left in the buffer (strings: their bytes).
struct Lexed {
    int code = 0; // error raised, 0 for none
    int kind = -2;
    std::string text;
};

Lexed lex(const std::string& input)
{
    OpenEngine e(input);
    Lexed r;
    r.code = trapped([&] {
        // The token buffer belongs to the engine and is not tied to the source, so the text is
        // copied out before another token can replace it.
        r.kind = pdf_next_token(e.source, pdf_token_buffer());
        // String tokens may hold zero bytes, so their length is asked for; other tokens end at the
        // first zero.
        if (r.kind == PDF_TOK_STRING)
            r.text.assign(pdf_token_buffer(), static_cast<std::size_t>(pdf_token_string_length()));
        else
            r.text = pdf_token_buffer();
    });
    return r;
}

// An object of the file syntax written back as text, or "error N".
std::string show(PdfObject* o)
{
    // Calls itself for the elements of arrays and the values of dictionaries. References are
    // printed as their numbers, not followed, and entries keep their order with doubled keys shown
    // twice.
    switch (o->kind) {
    case PDF_NULL: return "null";
    case PDF_BOOLEAN: return o->v.i ? "true" : "false";
    case PDF_INTEGER: return std::to_string(o->v.i);
    case PDF_REAL: {
        char b[32];
        std::snprintf(b, sizeof b, "%g", o->v.f);
        return b;
    }
    case PDF_STRING: return "(" + std::string(o->v.s, static_cast<std::size_t>(o->length)) + ")";
    case PDF_NAME: return "/" + std::string(o->v.s);
    case PDF_REF: return std::to_string(o->v.ref->number) + " " + std::to_string(o->v.ref->generation) + " R";
    case PDF_ARRAY: {
        std::string s = "[";
        for (PdfListNode* n = o->v.list->head; n; n = n->next)
            s += show(n->object) + (n->next ? " " : "");
        return s + "]";
    }
    case PDF_DICT: {
        std::string s = "<<";
        for (PdfEntry* e = o->v.dict->head; e; e = e->next)
            s += "/" + std::string(e->key) + " " + show(e->value) + (e->next ? " " : "");
        return s + ">>";
    }
    case PDF_EOD: return "eod";
    default: return "kind " + std::to_string(o->kind);
    }
}

std::string parse(const std::string& input)
{
    OpenEngine e(input);
    std::string out;
    const int code = trapped([&] { out = show(pdf_parse_object(e.source)); });
    return code ? "error " + std::to_string(code) : out;
}

} // namespace

TEST(PdfLexer, Tokens)
{
    const std::string long_name = "/" + std::string(5000, 'a');
    // 4095 bytes is the longest string accepted; one more gives the error token.
    const std::string string4095 = "(" + std::string(4095, 'x') + ")";
    const std::string string4096 = "(" + std::string(4096, 'x') + ")";
    // Failures come in two ways: a token of kind PDF_TOK_ERROR with code 0, or a raised
    // PDF_ERR_SYNTAX, after which there is no kind to compare. An octal escape takes three digits
    // at most, so 0053 after a backslash is byte 5 and then '3'. A backslash before a backspace
    // removes the byte stored before it, a minus inside a number is dropped, and an odd last
    // hexadecimal digit is not padded.
    struct Case {
        std::string input;
        int kind;
        std::string text;
        int code = 0;
    } cases[] = {
        {"(a\\)b)", PDF_TOK_STRING, "a)b"},
        {"(a(b)c)", PDF_TOK_STRING, "a(b)c"},
        {"(\\101)", PDF_TOK_STRING, "A"},
        {"(\\0053)", PDF_TOK_STRING, "\x05" "3"},
        {"(a\\\r\nb)", PDF_TOK_STRING, "a\nb"},
        {"(ab\\\bc)", PDF_TOK_STRING, "ac"},
        {"(\\\bx)", PDF_TOK_STRING, "x"}, // nothing stored yet: nothing removed
        {string4095, PDF_TOK_STRING, std::string(4095, 'x')},
        {string4096, PDF_TOK_ERROR, ""},
        {"(open", PDF_TOK_ERROR, ""},
        {"/A#42", PDF_TOK_NAME, "AB"},
        {"/A#4G", PDF_TOK_ERROR, ""},
        {long_name, PDF_TOK_ERROR, ""},
        {std::string(5000, 'k'), PDF_TOK_ERROR, ""},
        {std::string(5000, '7'), PDF_TOK_ERROR, ""},
        {"<" + std::string(5000, 'a') + ">", PDF_TOK_ERROR, ""},
        {"-.5", PDF_TOK_REAL, "-.5"},
        {".5", PDF_TOK_REAL, ".5"},
        {"1.5-3", PDF_TOK_REAL, "1.53"},
        {"+", PDF_TOK_INTEGER, "+"},
        {"<61 62 6>", PDF_TOK_HEXSTRING, "61626"},
        {"<6G>", PDF_TOK_END, "", PDF_ERR_SYNTAX},
        {"< <", PDF_TOK_DICT_OPEN, ""},
        {">x", PDF_TOK_END, "", PDF_ERR_SYNTAX},
        {"% comment to the end", PDF_TOK_END, ""},
        {"% c\r\n  endobj", PDF_TOK_KEYWORD, "endobj"},
        {"'", PDF_TOK_KEYWORD, "'"},
        {"@", PDF_TOK_END, "", PDF_ERR_SYNTAX},
        {"{", PDF_TOK_BRACE_OPEN, ""},
    };
    for (const Case& c : cases) {
        const Lexed r = lex(c.input);
        EXPECT_EQ(r.code, c.code) << c.input.substr(0, 40);
        if (r.code == 0) {
            EXPECT_EQ(r.kind, c.kind) << c.input.substr(0, 40);
            if (c.kind != PDF_TOK_ERROR) {
                EXPECT_EQ(r.text, c.text) << c.input.substr(0, 40);
            }
        }
    }
}

TEST(PdfLexer, FileObjects)
{
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "[";
    // The bounds are those of a 32-bit integer: -2147483648 passes and 2147483648 gives 3. A
    // number stops where it no longer fits its form, so "1e" is 1. A dictionary with a key but no
    // value, or with a key that is no name, gives 2, while a wrong or absent closing token gives
    // 1.
    struct Case {
        std::string input;
        std::string shown;
    } cases[] = {
        {"[1 0 R 2]", "[1 0 R 2]"},
        {"<< /K 1 /K 2 >>", "<</K 1 /K 2>>"},
        {"<< /A [ true false null ] /B (x) /C <41> /D /N >>", "<</A [true false null] /B (x) /C (A) /D /N>>"},
        {"<< /R 12 0 R >>", "<</R 12 0 R>>"},
        {"-2147483648", "-2147483648"},
        {"2147483648", "error 3"},
        {"99999999999999999999", "error 3"},
        {"1e", "1"},
        {"3.5", "3.5"},
        {"]", "error 1"},
        {">>", "error 1"},
        {"[ 1 >> ]", "error 1"},
        {"<< /A ] >>", "error 1"},
        {"[ { ]", "error 1"},
        {"[ (" + std::string(4096, 'x') + ") ]", "error 1"},
        {"[ 1 2", "error 1"},
        {"<< /A >>", "error 2"},
        {"<< 1 2 >>", "error 2"},
        {"[ /x R ]", "error 2"},
        {"[ foo ]", "error 1"},
        {"[ stream ]", "error 1"},
        {"R", "error 1"},
        {deep, "error 1"},
        {"", "eod"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.input), c.shown) << c.input.substr(0, 40);
    // The largest real a float holds is fine; beyond it 3.
    EXPECT_EQ(parse("1" + std::string(38, '0') + ".0").substr(0, 5), "1e+38");
    EXPECT_EQ(parse("1" + std::string(40, '0') + ".0"), "error 3");
}

TEST(PdfLexer, ContentObjectsBuildArraysOnTheOperandStack)
{
    OpenEngine e("[1 /A [2]] << /K (v) >> cm xyz");
    ASSERT_EQ(e.rc, 0);
    std::vector<std::string> got;
    const int code = trapped([&] {
        // The caller keeps the stack: it pushes the mark that an opening bracket gives and what
        // follows it. For the first array the stack holds mark, 1, /A, mark, 2; the first closing
        // bracket gives [2], which is pushed as the depth is still above 0, and the second gives
        // the whole array with the stack empty, so it goes to got.
        for (;;) {
            PdfObject* o = pdf_parse_content_object(e.source);
            if (o->kind == PDF_EOD)
                break;
            if (o->kind == PDF_MARK) {
                pdf_push(o);
                continue;
            }
            if (o->kind == PDF_OPERATOR) {
                got.push_back(std::string("op ") + o->v.op->name);
                continue;
            }
            // Inside brackets everything waits on the stack for its closing token.
            if (pdf_stack_depth() > 0) {
                pdf_push(o);
                continue;
            }
            got.push_back(show(o));
        }
    });
    // The raised error is also what ends the loop; PDF_EOD is not reached with this input.
    EXPECT_EQ(code, PDF_ERR_SYNTAX); // xyz is no operator
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "[1 /A [2]]");
    EXPECT_EQ(got[1], "<</K (v)>>");
    EXPECT_EQ(got[2], "op cm");
    EXPECT_EQ(pdf_operator_count(), 73);

}

TEST(PdfLexer, OperatorsAreFoundByTheirExactNames)
{
    // The list follows the order of the engine's own table, since each position must equal
    // pdf_operator_index; a new name has to go in at the same place in both.
    const char* const names[] = {
        "b",  "B",  "b*", "B*", "BDC", "BI", "BMC", "BT", "BX", "c",  "cm",  "cs",  "CS", "d",  "d0", "d1", "Do",
        "DP", "EI", "EMC", "ET", "EX", "f",  "F",   "f*", "g",  "G",  "gs",  "h",   "i",  "ID", "j",  "J",  "k",
        "K",  "l",  "m",  "M",  "MP", "n",  "q",   "Q",  "re", "rg", "RG",  "ri",  "s",  "S",  "sc", "SC", "scn",
        "SCN", "sh", "Tc", "Td", "TD", "Tf", "Tj",  "TJ", "TL", "Tm", "Tr",  "Ts",  "Tw", "Tz", "T*", "v",  "w",
        "W",  "W*", "y",  "'",  "\"",
    };
    static_assert(sizeof names / sizeof names[0] == 73);
    for (int i = 0; i < 73; ++i) {
        const PdfOperator* op = pdf_find_operator(names[i]);
        ASSERT_NE(op, nullptr) << names[i];
        EXPECT_STREQ(op->name, names[i]);
        EXPECT_EQ(pdf_operator_index(op), i) << names[i];
    }
    // Among these are beginnings and extensions of real names, such as T and BDCX, which a search
    // by prefix would wrongly accept.
    for (const char* other : {"", "a", "T", "qQ", "Q2", "BDCX", "scnn", "''", "b**", "~"})
        EXPECT_EQ(pdf_find_operator(other), nullptr) << other;
    // Same name, but an entry outside the table: the index goes by the entry and not by its name,
    // so the answer is -1.
    const PdfOperator copy{"q", nullptr};
    EXPECT_EQ(pdf_operator_index(&copy), -1);
}

TEST(PdfLexer, UnknownOperatorsInACompatibilitySectionAreNull)
{
    OpenEngine c("xyz");
    // The flag is set for the engine, not for the source. Without it the same xyz raises a syntax
    // error, as the operand stack test shows.
    pdf_set_compat(true);
    PdfObject* o = nullptr;
    EXPECT_EQ(trapped([&] { o = pdf_parse_content_object(c.source); }), 0);
    pdf_set_compat(false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, PDF_NULL);
}

TEST(PdfLexer, StreamsStartAfterTheirLineAndNeedALength)
{
    // The line after `stream` may end in LF, CR LF or a lone CR, with spaces before it, and none
    // of this counts towards Length. A filter array with two names is refused, while an array
    // holding just a number, or a name the engine does not know, leaves the data as it is.
    struct Case {
        std::string input;
        std::string data;
        int code = 0;
    } cases[] = {
        {"<< /Length 3 >>\nstream\nabcdef", "abc"},
        {"<< /Length 3 >>\nstream\r\nabcdef", "abc"},
        {"<< /Length 3 >>\nstream\rabcdef", "abc"},
        {"<< /Length 3 >>\nstream  \nabcdef", "abc"},
        {"<< /Length 100 >>\nstream\nabc", "abc"}, // the window ends at the end of the file
        {"<< >>\nstream\nabc", "", PDF_ERR_MISSING},
        {"<< /Length /X >>\nstream\nabc", "", PDF_ERR_TYPE},
        {"<< /Length -3 >>\nstream\nabc", "", PDF_ERR_VALUE},
        {"<< /Length 3 /Filter [/A /B] >>\nstream\nabc", "", PDF_ERR_UNSUPPORTED},
        {"<< /Length 3 /Filter 5 >>\nstream\nabc", "", PDF_ERR_UNSUPPORTED},
        {"<< /Length 3 /Filter [5] >>\nstream\nabc", "abc"},
        {"<< /Length 3 /Filter /AHx >>\nstream\nabc", "abc"},
    };
    for (const Case& c : cases) {
        OpenEngine e(c.input);
        std::string data;
        const int code = trapped([&] {
            PdfObject* o = pdf_parse_object(e.source);
            ASSERT_EQ(o->kind, PDF_STREAM);
            for (int b; (b = pdf_source_get(o->source)) >= 0;)
                data += static_cast<char>(b);
        });
        EXPECT_EQ(code, c.code) << c.input;
        // Holds for the failing cases too: their error comes from the parse, before a byte is
        // read, so data stays empty.
        EXPECT_EQ(data, c.data) << c.input;
    }
    // A dictionary not followed by `stream` leaves the source after the dictionary.
    OpenEngine e("<< /A 1 >> 42");
    // To see whether `stream` follows, the parser has to look past the dictionary; 42 must still
    // be there for the second parse.
    EXPECT_EQ(trapped([&] {
                  pdf_parse_object(e.source);
                  EXPECT_EQ(pdf_parse_object(e.source)->v.i, 42);
              }),
              0);
}

TEST(PdfLexer, LinesAndBigEndianIntegers)
{
    {
        OpenEngine e("%PDF-1.4\r\nnext");
        char line[80];
        EXPECT_EQ(trapped([&] { pdf_read_line(e.source, line, sizeof line); }), 0);
        EXPECT_STREQ(line, "%PDF-1.4\n");
    }
    {
        // 88 characters without a line end do not fit in 80 with the final zero, and the line is
        // refused rather than cut.
        OpenEngine e("%PDF-1.4" + std::string(80, 'x'));
        char line[80];
        EXPECT_EQ(trapped([&] { pdf_read_line(e.source, line, sizeof line); }), PDF_ERR_LINE);
    }
    {
        OpenEngine e(std::string("\x01\x02\x03", 3));
        EXPECT_EQ(trapped([&] {
                      // Asking for zero bytes gives 0 and consumes nothing, so the next read still
                      // starts at 01 and gives 0x0102. One byte is then left, and asking for two
                      // raises the error.
                      EXPECT_EQ(pdf_read_be_int(e.source, 0), 0u);
                      EXPECT_EQ(pdf_read_be_int(e.source, 2), 0x0102u);
                      pdf_read_be_int(e.source, 2);
                  }),
                  PDF_ERR_SYNTAX);
    }
}
