// Linux stand-in for the registry: a "Windows Registry Editor Version 5.00" export named by
// LAUNCHER_SERVICE_REGISTRY, read afresh at every lookup (UTF-8, or UTF-16LE with its byte-order
// mark). An unset, unreadable or garbled file is an empty registry. Key and value names compare
// without regard to letter case, as in the registry itself.
#include "platform/registry.h"

#include <fstream>
#include <iterator>
#include <map>

#include "base/text.h"
#include "platform/user_env.h"

namespace launcher::platform {

namespace {

// UTF-16LE (after its byte-order mark) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16leToUtf8(std::string_view bytes) {
    std::string out;
    const auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t first = unit(i);
        if (first >= 0xD800 && first <= 0xDBFF && i + 3 < bytes.size()) {
            const char16_t second = unit(i + 2);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (first >= 0xD800 && first <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, first);
        }
    }
    return out;
}

// "HKEY_CURRENT_USER\a\b" -> hive and the lower-cased path below it.
bool splitKey(std::string_view full, RegistryHive& hive, std::string& path) {
    const auto slash = full.find('\\');
    const std::string root = toLowerAscii(full.substr(0, slash));
    if (root == "hkey_current_user" || root == "hkcu") {
        hive = RegistryHive::CurrentUser;
    } else if (root == "hkey_local_machine" || root == "hklm") {
        hive = RegistryHive::LocalMachine;
    } else {
        return false;
    }
    path = slash == std::string_view::npos ? std::string() : toLowerAscii(full.substr(slash + 1));
    return true;
}

// A quoted .reg text ("..." with \\ and \" escapes); `rest` is left after the closing quote.
std::optional<std::string> readQuoted(std::string_view& rest) {
    if (rest.empty() || rest.front() != '"') {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '\\' && i + 1 < rest.size()) {
            out += rest[++i];
        } else if (c == '"') {
            rest.remove_prefix(i + 1);
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

struct Key {
    // Lower-cased value name -> the text, or nullopt for a value that is not text.
    std::map<std::string, std::optional<std::string>> values;
};
using Registry = std::map<std::pair<RegistryHive, std::string>, Key>;

// A .reg line: blanks at either end, and the carriage return of a Windows line end.
std::string_view trimLine(std::string_view text) {
    return trimEnd(trimStart(text, " \t"), " \t\r");
}

Registry parseRegistry(std::string_view bytes) {
    Registry registry;
    std::string text;
    if (bytes.starts_with("\xFF\xFE")) {
        text = utf16leToUtf8(bytes.substr(2));
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    Key* current = nullptr;
    std::string_view all(text);
    std::string pending;  // a value continued on the next line by a trailing backslash
    while (!all.empty()) {
        const auto end = all.find('\n');
        std::string_view raw = all.substr(0, end);
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        std::string_view line = trimLine(raw);
        if (!pending.empty()) {
            pending += line;
            line = pending;
        }
        if (!line.empty() && line.back() == '\\' && !line.starts_with('[')) {
            pending = std::string(line.substr(0, line.size() - 1));
            continue;
        }
        const std::string joined(line);
        pending.clear();
        line = joined;
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            current = nullptr;
            const auto close = line.rfind(']');
            if (close == std::string_view::npos || line.size() < 2 || line[1] == '-') {
                continue;  // malformed, or a key deletion
            }
            RegistryHive hive;
            std::string path;
            if (splitKey(line.substr(1, close - 1), hive, path)) {
                current = &registry[{hive, path}];
            }
            continue;
        }
        if (current == nullptr) {
            continue;
        }
        std::string name;
        std::string_view rest = line;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            auto quoted = readQuoted(rest);
            if (!quoted) {
                continue;
            }
            name = toLowerAscii(*quoted);
        }
        rest = trimLine(rest);
        if (rest.empty() || rest.front() != '=') {
            continue;
        }
        rest.remove_prefix(1);
        rest = trimLine(rest);
        if (rest == "-") {
            current->values.erase(name);
            continue;
        }
        auto value = readQuoted(rest);
        current->values[name] = value;  // dword:, hex: and the like are not text values
    }
    return registry;
}

Registry loadRegistry() {
    const auto path = getEnv("LAUNCHER_SERVICE_REGISTRY");
    if (!path || path->empty()) {
        return {};
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseRegistry(content);
}

std::string normaliseKeyPath(std::string_view keyPath) {
    std::string path = toLowerAscii(keyPath);
    while (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

}  // namespace

bool registryKeyExists(RegistryHive hive, std::string_view keyPath) {
    const Registry registry = loadRegistry();
    return registry.contains({hive, normaliseKeyPath(keyPath)});
}

std::optional<std::string> readRegistryString(RegistryHive hive, std::string_view keyPath,
                                              std::string_view valueName) {
    const Registry registry = loadRegistry();
    const auto key = registry.find({hive, normaliseKeyPath(keyPath)});
    if (key == registry.end()) {
        return std::nullopt;
    }
    const auto value = key->second.values.find(toLowerAscii(valueName));
    if (value == key->second.values.end()) {
        return std::nullopt;
    }
    return value->second;
}

}  // namespace launcher::platform
