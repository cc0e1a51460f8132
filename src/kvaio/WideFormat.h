// printf-style formatting of UTF-16 text with the platform's wide-format conventions: %s takes a
// wide (char16_t) string, %S a narrow (UTF-8) one, %c a wide character; "l" marks a 32-bit
// integer (the platform's long), "ll" and "I64" a 64-bit one. Flags, width and precision follow
// printf. The result is cut to `max_chars` characters.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

std::u16string format_wide(std::size_t max_chars, const char16_t* format, va_list args);
std::u16string format_wide_n(std::size_t max_chars, const char16_t* format, ...);
