// Document-information texts of PDF files into Japanese code-page text.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "formats/RstPDFText.h"

namespace {

std::string decode(const std::string& bytes, std::size_t size = 1024)
{
    const std::string text = bytes + std::string(2, '\0'); // as the engine hands texts out
    std::string buffer(size + 8, '\x55');
    const std::size_t n = rst_pdf_decode_text(text.data(), buffer.data(), size);
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(buffer[size], '\x55'); // nothing written past size
    return buffer.substr(0, n);
}

} // namespace

TEST(RstPDFText, Conversions)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "Scan 2026", "Scan 2026"},
        {"UTF-16BE Japanese", std::string("\xFE\xFF\x65\xE5\x67\x2C", 6), "\x93\xFA\x96\x7B"},
        {"UTF-16LE with ASCII", std::string("\xFF\xFE\x41\x00\x42\x00", 6), "AB"},
        {"a character CP932 lacks", std::string("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00\x00\x42", 10), "A?B"},
        {"half-width katakana", std::string("\xFE\xFF\xFF\x71", 4), "\xB1"},
        {"mark only", std::string("\xFE\xFF", 2), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.in), c.out) << c.what;
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST(RstPDFText, ResultsStayTerminatedWithinTheBuffer)
{
    EXPECT_EQ(decode(std::string(2000, 'x')), std::string(1023, 'x'));
    EXPECT_EQ(decode("abcdef", 4), "abc");
    // A two-byte character that no longer fits is left out whole.
    EXPECT_EQ(decode(std::string("\xFE\xFF\x00\x41\x65\xE5", 6), 3), "A");
    EXPECT_EQ(rst_pdf_decode_text(nullptr, nullptr, 0), 0u);
    char b[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(rst_pdf_decode_text(nullptr, b, 4), 0u);
}
