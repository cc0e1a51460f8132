// UTF-8 / UTF-16 conversion for the platform's wide strings (invalid sequences become U+FFFD), and
// the platform's conversion from its 8-bit code page to UTF-16.
#pragma once

#include "platform/wintypes.h"

#include <string>
#include <string_view>

namespace platform {

// The system's 8-bit code page (CP_ACP) is Windows-1252.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_WINDOWS_1252 = 1252;
constexpr DWORD MB_PRECOMPOSED = 0x1;

// Converts `bytes` bytes of `text` (-1: up to and including its terminating zero) from the 8-bit
// code page to UTF-16. With `chars` 0 it returns the number of UTF-16 characters needed and writes
// nothing; otherwise it writes them to `out` and returns their number. 0 on failure, with the reason
// in GetLastError: ERROR_INVALID_PARAMETER (missing text or output, a size of 0 or below -1, an
// unknown code page), ERROR_INVALID_FLAGS (a flag other than MB_PRECOMPOSED),
// ERROR_INSUFFICIENT_BUFFER (`out` too small; nothing written). Characters are precomposed; the five
// bytes that Windows-1252 leaves undefined become the control characters of the same value.
int MultiByteToWideChar(UINT code_page, DWORD flags, const char* text, int bytes, char16_t* out, int chars);

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
// The same into the caller's buffer of `size` bytes, terminated, without allocating; false (an empty
// string when size > 0) when the text and its terminator do not fit.
bool utf16_to_utf8(std::u16string_view text, char* out, std::size_t size) noexcept;
// Length of a null-terminated wide string.
std::size_t wide_length(const char16_t* text);
// Compares two null-terminated wide strings without regard to the case of letters (Latin, Greek
// and Cyrillic letters of the basic multilingual plane): <0, 0 or >0 as the platform's
// case-insensitive compare. A null string sorts before every other.
int wide_compare_no_case(const char16_t* a, const char16_t* b);

} // namespace platform
