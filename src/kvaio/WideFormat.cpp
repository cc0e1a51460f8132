/*
 * Expands a printf-style UTF-16 format into a string, one directive at a time. format_wide reads
 * flags, width, precision and size mark, fetches the argument type they call for and builds the
 * unpadded text in `body`. Integers go through std::snprintf with a rebuilt narrow pattern that
 * leaves the width out; append_padded applies the width afterwards, by the same rules for numbers,
 * pointers and text. The cut to `max_chars` comes last. Nothing checks the arguments against the
 * format, so their types and order must match it.
 */
#include "WideFormat.h"

#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Widens byte by byte without decoding, which is enough for the ASCII that snprintf yields here.
// The cast keeps a byte of 0x80 or more from being sign-extended on its way to char16_t.
void append_narrow(std::u16string& out, const char* text)
{
    for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
}

// Pads `body` to `width` as the flags ask; `numeric_sign` counts leading sign/prefix characters
// that zero padding goes behind.
void append_padded(std::u16string& out, const std::u16string& body, int width, bool left, bool zero,
                   std::size_t prefix_length)
{
    // A width is a minimum: longer text goes out whole. The value -1 stands for "no width given".
    if (width < 0 || body.size() >= static_cast<std::size_t>(width)) {
        out += body;
        return;
    }
    std::size_t pad = static_cast<std::size_t>(width) - body.size();
    // Left alignment is tested first, so it overrides zero padding when both flags are set.
    if (left) {
        out += body;
        out.append(pad, u' ');
    } else if (zero) {
        // With body "-42", width 6 and prefix_length 1 the pad is 3, giving "-", "000", "42", that
        // is "-00042".
        out += body.substr(0, prefix_length);
        out.append(pad, u'0');
        out += body.substr(prefix_length);
    } else {
        out.append(pad, u' ');
        out += body;
    }
}

} // namespace

// Consumes arguments from `args`, so the caller must not read further from its list afterwards,
// only end it.
std::u16string format_wide(std::size_t max_chars, const char16_t* format, va_list args)
{
    std::u16string out;
    if (!format) return out;
    // The margin of 64 only ends the work early once the output is well past the limit; one
    // directive can still overshoot it, and the resize at the end makes the exact cut.
    for (const char16_t* p = format; *p && out.size() < max_chars + 64; ++p) {
        if (*p != u'%') {
            out.push_back(*p);
            continue;
        }
        ++p;
        if (*p == u'%') {
            out.push_back(u'%');
            continue;
        }
        bool left = false, zero = false, plus = false, space = false, alternate = false;
        for (;; ++p) {
            if (*p == u'-') left = true;
            else if (*p == u'0') zero = true;
            else if (*p == u'+') plus = true;
            else if (*p == u' ') space = true;
            else if (*p == u'#') alternate = true;
            else break;
        }
        // -1 keeps "no width" apart from a written one; the digit loop below turns it into 0
        // before adding the first digit, so "12" goes -1, 1, 12.
        int width = -1;
        if (*p == u'*') {
            width = va_arg(args, int);
            // As in printf, a negative `*` width means left alignment in a field of its absolute
            // size.
            if (width < 0) {
                left = true;
                width = -width;
            }
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') width = (width < 0 ? 0 : width) * 10 + (*p++ - u'0');
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            // A dot without digits means precision 0, so "%.s" prints nothing. A negative `*`
            // precision counts as none, because later tests ask for precision >= 0.
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
            }
        }
        bool wide64 = false;
        // A single "l" or "h" is skipped and leaves wide64 false, so the argument is still fetched
        // as a 32-bit int.
        if (*p == u'l') {
            ++p;
            if (*p == u'l') {
                wide64 = true;
                ++p;
            }
        } else if (*p == u'h') {
            ++p;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            wide64 = true;
            p += 3;
        }
        char16_t conversion = *p;
        // The format ended inside a directive. Leaving here also keeps the loop's ++p from
        // stepping past the terminator.
        if (!conversion) break;
        std::u16string body;
        std::size_t prefix = 0;
        switch (conversion) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            char pattern[32];
            char buffer[64];
            int n = 0;
            pattern[n++] = '%';
            if (plus) pattern[n++] = '+';
            if (space) pattern[n++] = ' ';
            if (alternate) pattern[n++] = '#';
            // The longest pattern is "%", three flags, ".2147483647", "ll" and the conversion: 18
            // characters and a terminator, which fits in 32.
            if (precision >= 0) n += std::snprintf(pattern + n, sizeof pattern - n, ".%d", precision);
            pattern[n++] = 'l';
            pattern[n++] = 'l';
            pattern[n++] = static_cast<char>(conversion);
            pattern[n] = 0;
            if (conversion == u'd' || conversion == u'i') {
                long long value = wide64 ? va_arg(args, long long) : static_cast<long long>(va_arg(args, int));
                std::snprintf(buffer, sizeof buffer, pattern, value);
            } else {
                unsigned long long value = wide64 ? va_arg(args, unsigned long long)
                                                  : static_cast<unsigned long long>(va_arg(args, unsigned int));
                std::snprintf(buffer, sizeof buffer, pattern, value);
            }
            append_narrow(body, buffer);
            // The body is empty when both precision and value are 0, hence the test before looking
            // at its first character.
            if (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) prefix = 1;
            // For "%#08x" and 0x1f the body is "0x1f", the prefix becomes 2 and the four zeros go
            // behind "0x": "0x00001f".
            if (alternate && body.size() > prefix + 1 && body[prefix] == u'0' &&
                (body[prefix + 1] == u'x' || body[prefix + 1] == u'X'))
                prefix += 2;
            // An explicit precision switches the zero flag off, as in printf; the field is then
            // padded with spaces.
            append_padded(out, body, width, left, zero && precision < 0, prefix);
            break;
        }
        case u'p': {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%016llX",
                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(args, void*))));
            append_narrow(body, buffer);
            append_padded(out, body, width, left, false, 0);
            break;
        }
        case u'c':
            body.push_back(static_cast<char16_t>(va_arg(args, int)));
            append_padded(out, body, width, left, false, 0);
            break;
        case u's':
        case u'S': {
            if (conversion == u's') {
                const char16_t* text = va_arg(args, const char16_t*);
                body = text ? std::u16string(text) : std::u16string(u"(null)");
            } else {
                const char* text = va_arg(args, const char*);
                body = text ? platform::utf8_to_utf16(text) : std::u16string(u"(null)");
            }
            // Precision counts UTF-16 units and is applied after the whole string was read, so the
            // argument needs its terminator even when a precision is given.
            if (precision >= 0 && body.size() > static_cast<std::size_t>(precision)) body.resize(precision);
            append_padded(out, body, width, left, false, 0);
            break;
        }
        default:
            // An unknown conversion is echoed without its flags and width and fetches no value of
            // its own: "%5q" gives "%q".
            out.push_back(u'%');
            out.push_back(conversion);
            break;
        }
    }
    if (out.size() > max_chars) out.resize(max_chars);
    return out;
}

std::u16string format_wide_n(std::size_t max_chars, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out = format_wide(max_chars, format, args);
    va_end(args);
    return out;
}
