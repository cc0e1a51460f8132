#include "platform/registry.h"

#include "platform/handles.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

struct RegistryKey {
    int root; // 1 current user, 2 local machine
    std::string path;
};

namespace platform {

namespace {

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data; // REG_SZ: UTF-8 without terminator
    std::string name;       // as written
};

std::string fold(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim_key(std::string_view key)
{
    while (!key.empty() && (key.front() == '\\' || key.front() == '/')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == '\\' || key.back() == '/')) key.remove_suffix(1);
    return std::string(key);
}

struct Store {
    std::mutex mutex;
    bool loaded = false;
    // (root, folded key) -> key name as written; (root, folded key, folded value) -> value.
    std::map<std::pair<int, std::string>, std::string> keys;
    std::map<std::pair<int, std::string>, std::map<std::string, Value>> values;
};

Store& store()
{
    static Store s;
    return s;
}

int root_index(HKEY root)
{
    if (root == HKEY_CURRENT_USER) return 1;
    if (root == HKEY_LOCAL_MACHINE) return 2;
    return 0;
}

bool parse_file(Store& s, const std::string& path)
{
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    int root = 0;
    std::string key;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#' || line[start] == ';') continue;
        std::string_view text(line);
        text.remove_prefix(start);
        if (text.front() == '[') {
            auto close = text.find(']');
            std::string_view section = text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1);
            auto slash = section.find('\\');
            std::string hive = fold(section.substr(0, slash));
            root = (hive == "hklm" || hive == "hkey_local_machine") ? 2
                   : (hive == "hkcu" || hive == "hkey_current_user") ? 1
                                                                      : 0;
            key = slash == std::string_view::npos ? std::string() : trim_key(section.substr(slash + 1));
            if (root) s.keys[{root, fold(key)}] = key;
            continue;
        }
        if (!root) continue;
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = text.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        std::string_view data = text.substr(eq + 1);
        while (!data.empty() && (data.front() == ' ' || data.front() == '\t')) data.remove_prefix(1);
        Value value;
        value.name = std::string(name);
        if (data.substr(0, 6) == "dword:") {
            std::string digits(data.substr(6));
            value.type = REG_DWORD;
            auto number = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 0));
            value.data.resize(4);
            std::memcpy(value.data.data(), &number, 4);
        } else if (data.substr(0, 3) == "sz:") {
            value.type = REG_SZ;
            value.data.assign(data.begin() + 3, data.end());
        } else if (data.substr(0, 4) == "hex:") {
            value.type = REG_BINARY;
            std::stringstream bytes{std::string(data.substr(4))};
            std::string item;
            while (std::getline(bytes, item, ','))
                if (!item.empty()) value.data.push_back(static_cast<BYTE>(std::strtoul(item.c_str(), nullptr, 16)));
        } else {
            continue;
        }
        s.keys[{root, fold(key)}] = key;
        s.values[{root, fold(key)}][fold(name)] = std::move(value);
    }
    return true;
}

// Loads from SCAN_REGISTRY once; the caller holds the store's mutex.
void ensure_loaded(Store& s)
{
    if (s.loaded) return;
    s.loaded = true;
    if (const char* path = std::getenv("SCAN_REGISTRY"); path && *path) parse_file(s, path);
}

void put(HKEY root, std::string_view key, std::string_view name, Value value)
{
    int r = root_index(root);
    if (!r) return;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    ensure_loaded(s);
    std::string k = trim_key(key);
    s.keys[{r, fold(k)}] = k;
    value.name = std::string(name);
    s.values[{r, fold(k)}][fold(name)] = std::move(value);
}

LONG open_key(HKEY root, const std::string& subkey, HKEY* result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    int r = root_index(root);
    std::string path = trim_key(subkey);
    if (!r) {
        if (!root) return ERROR_INVALID_HANDLE;
        // A subkey of an opened key.
        r = root->root;
        path = root->path.empty() ? path : path.empty() ? root->path : root->path + "\\" + path;
    }
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    ensure_loaded(s);
    if (!path.empty()) {
        std::string folded = fold(path);
        bool exists = false;
        for (const auto& entry : s.keys) {
            if (entry.first.first != r) continue;
            const std::string& k = entry.first.second;
            if (k == folded || (k.size() > folded.size() && k.compare(0, folded.size(), folded) == 0 &&
                                k[folded.size()] == '\\')) {
                exists = true;
                break;
            }
        }
        if (!exists) return ERROR_FILE_NOT_FOUND;
    }
    auto* key = new (std::nothrow) RegistryKey{r, path};
    if (!key) return ERROR_NOT_ENOUGH_MEMORY;
    *result = key;
    return ERROR_SUCCESS;
}

LONG query(HKEY key, const std::string& name, bool wide, DWORD* type, BYTE* data, DWORD* size)
{
    if (!key || root_index(key)) return ERROR_INVALID_HANDLE;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    auto values = s.values.find({key->root, fold(key->path)});
    if (values == s.values.end()) return ERROR_FILE_NOT_FOUND;
    auto found = values->second.find(fold(name));
    if (found == values->second.end()) return ERROR_FILE_NOT_FOUND;
    const Value& value = found->second;
    std::vector<BYTE> bytes;
    if (value.type == REG_SZ) {
        if (wide) {
            std::u16string text = utf8_to_utf16(std::string(value.data.begin(), value.data.end()));
            for (char16_t c : text) {
                bytes.push_back(static_cast<BYTE>(c & 0xFF));
                bytes.push_back(static_cast<BYTE>(c >> 8));
            }
            bytes.push_back(0);
            bytes.push_back(0);
        } else {
            bytes = value.data;
            bytes.push_back(0);
        }
    } else {
        bytes = value.data;
    }
    if (type) *type = value.type;
    auto needed = static_cast<DWORD>(bytes.size());
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (!size) return ERROR_INVALID_PARAMETER;
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

} // namespace

LONG RegOpenKeyExA(HKEY root, const char* subkey, DWORD, REGSAM, HKEY* result)
{
    return open_key(root, subkey ? subkey : "", result);
}

LONG RegOpenKeyExW(HKEY root, const char16_t* subkey, DWORD, REGSAM, HKEY* result)
{
    return open_key(root, subkey ? utf16_to_utf8(subkey) : std::string(), result);
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    return query(key, name ? name : "", false, type, data, size);
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    return query(key, name ? utf16_to_utf8(name) : std::string(), true, type, data, size);
}

LONG RegCloseKey(HKEY key)
{
    if (!key || root_index(key)) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

namespace registry {

bool load_file(const std::string& path)
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.keys.clear();
    s.values.clear();
    s.loaded = true;
    return parse_file(s, path);
}

bool save_file(const std::string& path)
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    ensure_loaded(s);
    std::ofstream out(path, std::ios::trunc);
    if (!out) return false;
    for (const auto& [id, key] : s.keys) {
        out << '[' << (id.first == 2 ? "HKLM" : "HKCU") << '\\' << key << "]\n";
        auto values = s.values.find(id);
        if (values == s.values.end()) continue;
        for (const auto& [folded, value] : values->second) {
            out << value.name << " = ";
            if (value.type == REG_DWORD && value.data.size() == 4) {
                DWORD number;
                std::memcpy(&number, value.data.data(), 4);
                out << "dword:0x" << std::hex << number << std::dec;
            } else if (value.type == REG_SZ) {
                out << "sz:" << std::string(value.data.begin(), value.data.end());
            } else {
                out << "hex:";
                for (std::size_t i = 0; i < value.data.size(); ++i) {
                    static const char digits[] = "0123456789abcdef";
                    if (i) out << ',';
                    out << digits[value.data[i] >> 4] << digits[value.data[i] & 15];
                }
            }
            out << '\n';
        }
    }
    return static_cast<bool>(out);
}

void clear()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.keys.clear();
    s.values.clear();
    s.loaded = true;
}

bool reload_from_environment()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.keys.clear();
    s.values.clear();
    s.loaded = true;
    const char* path = std::getenv("SCAN_REGISTRY");
    return !path || !*path || parse_file(s, path);
}

void set_dword(HKEY root, std::string_view key, std::string_view name, DWORD value)
{
    Value v;
    v.type = REG_DWORD;
    v.data.resize(4);
    std::memcpy(v.data.data(), &value, 4);
    put(root, key, name, std::move(v));
}

void set_string(HKEY root, std::string_view key, std::string_view name, std::string_view value)
{
    Value v;
    v.type = REG_SZ;
    v.data.assign(value.begin(), value.end());
    put(root, key, name, std::move(v));
}

void set_binary(HKEY root, std::string_view key, std::string_view name, const std::vector<BYTE>& value)
{
    Value v;
    v.type = REG_BINARY;
    v.data = value;
    put(root, key, name, std::move(v));
}

void delete_value(HKEY root, std::string_view key, std::string_view name)
{
    int r = root_index(root);
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    ensure_loaded(s);
    auto values = s.values.find({r, fold(trim_key(key))});
    if (values != s.values.end()) values->second.erase(fold(name));
}

} // namespace registry

} // namespace platform
