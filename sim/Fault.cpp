/*
 * Turns one line of fault text into a Fault that can be matched against commands. Fault::parse
 * splits the line at white space, resolves the first word to a command code through kNames or
 * parse_number, then folds the remaining words one by one into the result. One unknown word or
 * missing number rejects the whole line, so a half-read fault is not returned.
 */
#include "Fault.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace sim {

bool parse_number(const std::string& text, std::uint32_t& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // strtoul stops at the first character it cannot use, so a leftover, as in "12x", rejects the
    // text before out is written.
    if (*end) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

namespace {

struct Named {
    const char* name;
    std::uint8_t code;
};
constexpr Named kNames[] = {
    {"LOCK", 0x40},      {"INQUIRY", 0x41}, {"ONLINE", 0x42}, {"MODE_SENSE", 0x43}, {"MODE_SELECT", 0x44},
    {"SET_WINDOW", 0x45}, {"GET_WINDOW", 0x46}, {"RESCAN", 0x47}, {"SCAN", 0x48},     {"READ", 0x49},
    {"UNLOCK", 0x4A},    {"SCAN_READY", 0x4B}, {"CANCEL", 0x4C}, {"GET_INFO", 0x4E},
};

} // namespace

std::optional<Fault> Fault::parse(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.size() < 2) return std::nullopt;
    Fault fault;
    std::string command = words[0];
    // kNames holds capitals, so folding the word first lets "read" find 0x49 as well.
    for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (command == "*") {
        fault.code = 0;
    } else {
        bool found = false;
        for (const Named& n : kNames)
            if (command == n.name) {
                fault.code = n.code;
                found = true;
            }
        std::uint32_t code = 0;
        // A code without a name can be given as a number up to 0xFF. The number 0 is accepted and
        // then means the same as "*".
        if (!found) {
            if (!parse_number(words[0], code) || code > 0xFF) return std::nullopt;
            fault.code = static_cast<std::uint8_t>(code);
        }
    }
    bool have_action = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string word = words[i];
        std::string key = word, value;
        if (auto eq = word.find('='); eq != std::string::npos) {
            key = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        std::uint32_t n = 0;
        bool has_number = parse_number(value, n);
        // Stores the action and its number together. A later action word replaces an earlier one:
        // "short=4 over=2" ends as Over with 2.
        auto set = [&](Action action, bool needs_number) {
            if (needs_number && !has_number) return false;
            fault.action = action;
            fault.value = n;
            have_action = true;
            return true;
        };
        bool ok = true;
        // The comma expressions store the number and yield true, so ok tells whether the word was
        // acceptable. Commands are counted from 1, hence from=0 is refused while count=0 passes. A
        // bare "busy" gets 8 after set has stored 0. Numbers for narrow fields are cut to the
        // field's width: key=0x105 stores 5.
        if (key == "from") ok = has_number && n > 0 && ((fault.from = n), true);
        else if (key == "count") ok = has_number && ((fault.count = n), true);
        else if (key == "busy") ok = value.empty() ? set(Action::Busy, false) && ((fault.value = 8), true) : set(Action::Busy, true);
        else if (key == "conflict") ok = set(Action::Conflict, false);
        else if (key == "check") ok = set(Action::Check, false);
        else if (key == "key") ok = has_number && ((fault.key = static_cast<std::uint8_t>(n)), true);
        else if (key == "asc") ok = has_number && ((fault.asc = static_cast<std::uint8_t>(n)), true);
        else if (key == "ascq") ok = has_number && ((fault.ascq = static_cast<std::uint8_t>(n)), true);
        else if (key == "chain") ok = has_number && ((fault.chain = static_cast<std::uint16_t>(n)), true);
        else if (key == "link") ok = has_number && ((fault.link = static_cast<std::uint16_t>(n)), true);
        else if (key == "length") ok = has_number && ((fault.sense_length = n), (fault.length_given = true), true);
        else if (key == "status") ok = set(Action::Status, true);
        else if (key == "short") ok = set(Action::Short, true);
        else if (key == "over") ok = set(Action::Over, true);
        else if (key == "empty") ok = set(Action::Empty, true);
        else if (key == "empty_data") ok = set(Action::EmptyData, true);
        else if (key == "empty_forever") ok = set(Action::EmptyForever, false);
        else if (key == "silent") ok = set(Action::Silent, false);
        else if (key == "write_error") ok = set(Action::WriteError, true);
        else if (key == "read_error") ok = set(Action::ReadError, true);
        else if (key == "client") ok = set(Action::ClientId, true);
        else if (key == "echo") ok = set(Action::Echo, true);
        else if (key == "flags") ok = has_number && ((fault.set_flags = true), (fault.flags = static_cast<std::uint8_t>(n)), true);
        else if (key == "extra") ok = set(Action::Extra, true);
        else ok = false;
        if (!ok) return std::nullopt;
    }
    // Given alone, flags=V becomes the action itself. Beside another action it leaves that one in
    // place, and set_flags carries the override.
    if (!have_action && fault.set_flags) {
        fault.action = Action::Flags;
        have_action = true;
    }
    // Arguments without an action, as in "READ from=2 key=3", do not make a fault.
    if (!have_action) return std::nullopt;
    return fault;
}

} // namespace sim
