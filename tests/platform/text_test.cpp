// The 8-bit code page conversion, checked byte by byte against the C library's iconv.
#include "platform/handles.h"
#include "platform/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

using namespace platform;

namespace {

// The UTF-16 character iconv gives for one Windows-1252 byte, or 0 when iconv leaves it undefined.
char16_t iconv_1252(unsigned char byte)
{
    iconv_t cd = iconv_open("UTF-16LE", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* from = in;
    char* to = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    std::size_t done = iconv(cd, &from, &in_left, &to, &out_left);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || out_left != 2) return 0;
    return static_cast<char16_t>(out[0] | out[1] << 8);
}

} // namespace

TEST(CodePage, EveryByteAgreesWithIconv)
{
    ASSERT_NE(iconv_1252('A'), 0) << "iconv lacks CP1252";
    for (int b = 1; b < 256; ++b) {
        char in = static_cast<char>(b);
        char16_t out = 0;
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, &in, 1, &out, 1), 1);
        char16_t expected = iconv_1252(static_cast<unsigned char>(b));
        // The five bytes that the code page leaves undefined become the control of the same value.
        EXPECT_EQ(out, expected ? expected : static_cast<char16_t>(b)) << "byte " << b;
    }
}

TEST(CodePage, SizesAndFailures)
{
    char16_t out[8] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "KV\x80", -1, nullptr, 0), 4); // terminator counted
    EXPECT_EQ(MultiByteToWideChar(CP_WINDOWS_1252, 0, "KV\x80", -1, out, 8), 4);
    EXPECT_EQ(std::u16string(out), u"KV\u20AC");

    struct Case {
        UINT code_page;
        DWORD flags;
        const char* text;
        int bytes;
        int chars;
        DWORD error;
    } cases[] = {
        {CP_ACP, 0, "abc", 3, 2, ERROR_INSUFFICIENT_BUFFER},
        {CP_ACP, 0, "abc", 0, 8, ERROR_INVALID_PARAMETER},
        {CP_ACP, 0, nullptr, 3, 8, ERROR_INVALID_PARAMETER},
        {CP_ACP, 0, "abc", -2, 8, ERROR_INVALID_PARAMETER},
        {932, 0, "abc", 3, 8, ERROR_INVALID_PARAMETER},
        {CP_ACP, 0x8, "abc", 3, 8, 1004 /* ERROR_INVALID_FLAGS */},
    };
    for (const Case& c : cases) {
        char16_t guard[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.code_page, c.flags, c.text, c.bytes, guard, c.chars), 0);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(guard[0], u'x'); // nothing written
    }
}
