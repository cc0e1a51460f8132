/*
 * Supplies the atomic counting and the GUID text parser behind the component-object declarations.
 */
#include "platform/com.h"

#include <string_view>

namespace platform {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

LONG InterlockedIncrement(volatile LONG* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(volatile LONG* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// Leaves `out` untouched unless the whole text is valid. Bytes are collected in text order and
// assembled by shifts, so "00112233-4455-..." gives Data1 0x00112233 and Data2 0x4455 on any host.
bool guid_from_string(const char* text, GUID& out)
{
    if (!text) return false;
    std::string_view view(text);
    if (view.size() == 38 && view.front() == '{' && view.back() == '}') view = view.substr(1, 36);
    if (view.size() != 36) return false;
    std::uint8_t bytes[16];
    std::size_t count = 0;
    for (std::size_t i = 0; i < view.size();) {
        // The hyphens sit at fixed offsets between groups of even length, so a digit pair never
        // straddles one and view[i + 1] stays within the 36 characters.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (view[i] != '-') return false;
            ++i;
            continue;
        }
        int high = hex_digit(view[i]), low = hex_digit(view[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[count++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    out.Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
    out.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    out.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
    return true;
}

} // namespace platform
