#include "platform/paths.h"

#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

std::string drive_directory(char letter)
{
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::string variable = std::string("SCAN_DRIVE_") + upper;
    if (const char* value = std::getenv(variable.c_str()); value && *value) return value;
    if (upper == 'C') return "/var/tmp";
    return std::string("/var/tmp/scan-drive-") + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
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
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        out = drive_directory(path[0]);
        std::string_view rest = path.substr(2);
        if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') out.push_back('/');
        out.append(rest);
    } else {
        out.assign(path);
    }
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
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
