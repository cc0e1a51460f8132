#include "platform/locale.h"

#include "platform/handles.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

struct Abbreviation {
    const char* locale; // language, or language_TERRITORY
    const char* name;
};

// Names the platform gives that do not follow the language + first territory letter rule.
constexpr Abbreviation kAbbreviations[] = {
    {"de", "DEU"},    {"en", "ENU"},    {"en_GB", "ENG"}, {"es", "ESN"},    {"fr", "FRA"},
    {"it", "ITA"},    {"ja", "JPN"},    {"ko", "KOR"},    {"nl", "NLD"},    {"pt", "PTB"},
    {"pt_PT", "PTG"}, {"zh", "CHS"},    {"zh_TW", "CHT"}, {"zh_HK", "ZHH"}, {"sv", "SVE"},
    {"ru", "RUS"},    {"pl", "PLK"},    {"cs", "CSY"},    {"da", "DAN"},    {"fi", "FIN"},
};

std::string user_locale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return {};
}

std::string abbreviated_language()
{
    std::string locale = user_locale();
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return "ENU";
    std::string language = locale.substr(0, locale.find('_'));
    std::string territory = locale.find('_') == std::string::npos ? "" : locale.substr(locale.find('_') + 1);
    for (const Abbreviation& entry : kAbbreviations)
        if (locale == entry.locale) return entry.name;
    for (const Abbreviation& entry : kAbbreviations)
        if (language == entry.locale) return entry.name;
    std::string name;
    for (char c : language.substr(0, 2)) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    name.push_back(territory.empty() ? 'X'
                                     : static_cast<char>(std::toupper(static_cast<unsigned char>(territory[0]))));
    return name;
}

} // namespace

int GetLocaleInfoW(LCID locale, LCTYPE type, char16_t* data, int size)
{
    if (locale != LOCALE_USER_DEFAULT || type != LOCALE_SABBREVLANGNAME || size < 0 || (size > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = abbreviated_language();
    int needed = static_cast<int>(name.size()) + 1;
    if (size == 0) return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < name.size(); ++i) data[i] = static_cast<char16_t>(name[i]);
    data[name.size()] = 0;
    return needed;
}

} // namespace platform
