/*
 * Converts text between 8-bit, UTF-8 and UTF-16 forms and compares wide strings without regard to
 * case. The UTF-8 conversions carry on after input they cannot decode, leaving U+FFFD in the
 * result instead of reporting an error. Both UTF-16 to UTF-8 functions run the same encoder, which
 * hands out single bytes, and differ in where the bytes go: a growing string or a fixed buffer.
 * Only the code-page conversion reports failures through the last error.
 */
#include "platform/text.h"

#include "platform/handles.h"

#include <cstring>

namespace platform {

namespace {

constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// Windows-1252 bytes 0x80 to 0x9F; the others equal their Unicode code point.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, const char* text, int bytes, char16_t* out, int chars)
{
    if (!text || bytes == 0 || bytes < -1 || chars < 0 || (chars > 0 && !out) ||
        (code_page != CP_ACP && code_page != CP_WINDOWS_1252)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~MB_PRECOMPOSED) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is counted and converted too, so "abc" gives 4. With an explicit
    // length no terminator is added to the output.
    std::size_t count = bytes == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(bytes);
    // Each byte becomes exactly one UTF-16 unit, so the size is known without converting anything.
    if (chars == 0) return static_cast<int>(count);
    if (count > static_cast<std::size_t>(chars)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        out[i] = b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return static_cast<int>(count);
}

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string out;
    // A byte of input yields at most one UTF-16 unit, so this one reservation is enough.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t extra;
        // The lead byte gives the first bits and the number of continuation bytes, each adding six
        // bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else { out.push_back(u'\uFFFD'); ++i; continue; }
        bool ok = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size()) { ok = false; break; }
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // Only the lead byte is skipped, so a good character behind a broken sequence
            // survives: C3 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, which
            // becomes D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {

// The UTF-8 bytes of `text` to `put` (one byte at a time); lone surrogates become U+FFFD.
template <class Put>
void encode_utf8(std::u16string_view text, Put&& put)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate counts only with a low one right behind it; at the end of the text it
        // falls through to the replacement below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            put(static_cast<char>(cp));
        } else if (cp < 0x800) {
            put(static_cast<char>(0xC0 | (cp >> 6)));
            put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put(static_cast<char>(0xE0 | (cp >> 12)));
            put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            put(static_cast<char>(0xF0 | (cp >> 18)));
            put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

} // namespace

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    encode_utf8(text, [&](char c) { out.push_back(c); });
    return out;
}

bool utf16_to_utf8(std::u16string_view text, char* out, std::size_t size) noexcept
{
    std::size_t length = 0;
    bool fits = size > 0;
    encode_utf8(text, [&](char c) {
        // One byte stays reserved for the terminator: size 4 holds "abc" but not "abcd". Once a
        // byte fails to fit, the rest are dropped.
        if (fits && length + 1 < size)
            out[length++] = c;
        else
            fits = false;
    });
    // On overflow the terminator goes to the front, so the caller never sees a cut-off string.
    // With size 0 the buffer is not touched.
    if (size > 0)
        out[fits ? length : 0] = 0;
    return fits;
}

std::size_t wide_length(const char16_t* text)
{
    std::size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

namespace {

char16_t fold_case(char16_t c)
{
    // Upper-case letters move to lower case by a fixed distance per block; 0xD7 and 0x3A2 lie
    // inside the ranges but are not letters.
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c < 0xC0) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Latin Extended-A pairs: upper case at even code points up to U+0137 and from U+014A, at odd
        // ones in between and from U+0179.
        bool odd_upper = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        // True for the upper-case half of a pair: U+0141 becomes U+0142, while U+0142 stays.
        if ((c % 2 == 1) == odd_upper) return static_cast<char16_t>(c + 1);
    }
    return c;
}

} // namespace

int wide_compare_no_case(const char16_t* a, const char16_t* b)
{
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        char16_t x = fold_case(*a), y = fold_case(*b);
        // The order follows the folded units, so "_" (0x5F) sorts before "A", which is compared as
        // 0x61. A string that ends first sorts first, its terminator being the lowest unit.
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

} // namespace platform
