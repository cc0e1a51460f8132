#include "formats/RstPDFText.h"

#include <cstring>
#include <string>

#include <iconv.h>

namespace {

// One UTF-16 code unit sequence (a character, with its surrogate) as CP932 bytes, or "?" when the code
// page lacks it.
std::string to_cp932(iconv_t cd, const unsigned char* units, std::size_t bytes)
{
    char out[16];
    char* in = const_cast<char*>(reinterpret_cast<const char*>(units));
    std::size_t in_left = bytes;
    char* o = out;
    std::size_t out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &in_left, &o, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
        return "?";
    return std::string(out, static_cast<std::size_t>(o - out));
}

} // namespace

std::size_t rst_pdf_decode_text(const char* text, char* buffer, std::size_t size)
{
    if (!text || !buffer || size == 0)
        return 0;
    std::memset(buffer, 0, size);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    const bool big = t[0] == 0xFE && t[1] == 0xFF;
    const bool little = t[0] == 0xFF && t[1] == 0xFE;
    if (!big && !little) {
        std::size_t n = 0;
        while (n + 1 < size && text[n])
            ++n;
        std::memcpy(buffer, text, n);
        return n;
    }
    iconv_t cd = iconv_open("CP932", big ? "UTF-16BE" : "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return 0;
    std::size_t written = 0;
    const unsigned char* p = t + 2;
    auto unit = [big](const unsigned char* u) { return big ? (u[0] << 8 | u[1]) : (u[1] << 8 | u[0]); };
    while (p[0] || p[1]) {
        // A high surrogate takes its low one along when one follows.
        std::size_t bytes = 2;
        const int u = unit(p);
        if (u >= 0xD800 && u < 0xDC00 && (p[2] || p[3])) {
            const int v = unit(p + 2);
            if (v >= 0xDC00 && v < 0xE000)
                bytes = 4;
        }
        const std::string c = to_cp932(cd, p, bytes);
        if (written + c.size() + 1 > size)
            break;
        std::memcpy(buffer + written, c.data(), c.size());
        written += c.size();
        p += bytes;
    }
    iconv_close(cd);
    return written;
}
