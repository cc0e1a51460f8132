#include "platform/paths.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Hands the drive X directory to `put` (a string_view): SCAN_DRIVE_X, else /var/tmp for C and
// /var/tmp/scan-drive-x for the others. Allocates nothing.
template <class Put>
void drive_directory(char letter, Put&& put)
{
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    char variable[] = "SCAN_DRIVE_X";
    variable[sizeof variable - 2] = upper;
    if (const char* value = std::getenv(variable); value && *value) {
        put(std::string_view(value));
        return;
    }
    if (upper == 'C') {
        put(std::string_view("/var/tmp"));
        return;
    }
    put(std::string_view("/var/tmp/scan-drive-"));
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    put(std::string_view(&lower, 1));
}

// The mapped path, piece by piece, to `put` (a string_view; backslashes already turned into slashes).
template <class Put>
void map_pieces(std::string_view path, Put&& put)
{
    auto put_slashed = [&](std::string_view piece) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < piece.size(); ++i)
            if (piece[i] == '\\') {
                put(piece.substr(from, i - from));
                put(std::string_view("/"));
                from = i + 1;
            }
        put(piece.substr(from));
    };
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        drive_directory(path[0], put_slashed);
        std::string_view rest = path.substr(2);
        if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') put(std::string_view("/"));
        put_slashed(rest);
    } else {
        put_slashed(path);
    }
}

template <typename S>
bool combine(S directory, S name, std::basic_string<typename S::value_type>& out)
{
    using C = typename S::value_type;
    std::basic_string<C> result(directory);
    if (!result.empty() && result.back() != C('\\') && result.back() != C('/') && !name.empty())
        result.push_back(C('\\'));
    result.append(name);
    if (result.size() + 1 > MAX_PATH) return false;
    out = std::move(result);
    return true;
}

} // namespace

std::string map_path(std::string_view path)
{
    std::string out;
    map_pieces(path, [&](std::string_view piece) { out.append(piece); });
    return out;
}

bool map_path(std::string_view path, char* out, std::size_t size) noexcept
{
    std::size_t length = 0;
    bool fits = size > 0;
    map_pieces(path, [&](std::string_view piece) {
        if (!fits || piece.size() >= size - length) {
            fits = false;
            return;
        }
        std::memcpy(out + length, piece.data(), piece.size());
        length += piece.size();
    });
    if (size > 0)
        out[fits ? length : 0] = 0;
    return fits;
}

bool path_combine(std::string_view directory, std::string_view name, std::string& out)
{
    return combine(directory, name, out);
}

bool path_combine(std::u16string_view directory, std::u16string_view name, std::u16string& out)
{
    return combine(directory, name, out);
}

} // namespace platform
