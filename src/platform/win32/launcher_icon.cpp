// The program's icon on Windows: it lives once, as icon resource 1 of the program (see
// resources/launcher.rc). The bytes of LAUNCHER.ico are rebuilt from it for those who need the
// file itself.
#include "resources/launcher_icon.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace launcher {

namespace {

// The layouts of an icon group resource and of an ICO file's directory.
#pragma pack(push, 2)
struct IconDirectory {
    std::uint16_t reserved;
    std::uint16_t type;
    std::uint16_t count;
};
struct GroupEntry {
    std::uint8_t width;
    std::uint8_t height;
    std::uint8_t colors;
    std::uint8_t reserved;
    std::uint16_t planes;
    std::uint16_t bitCount;
    std::uint32_t bytes;
    std::uint16_t id;  // of the RT_ICON resource that holds the image
};
struct FileEntry {
    std::uint8_t width;
    std::uint8_t height;
    std::uint8_t colors;
    std::uint8_t reserved;
    std::uint16_t planes;
    std::uint16_t bitCount;
    std::uint32_t bytes;
    std::uint32_t offset;  // of the image in the file
};
#pragma pack(pop)

std::span<const std::byte> resourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = ::FindResourceW(module, name, type);
    HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return {};
    }
    return {static_cast<const std::byte*>(data), ::SizeofResource(module, found)};
}

// The ICO file: its directory, then the images one after another in the group's order. Empty
// when the program carries no icon.
std::vector<std::byte> rebuildIcoFile() {
    HMODULE module = ::GetModuleHandleW(nullptr);
    const auto group = resourceBytes(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    if (group.size() < sizeof(IconDirectory)) {
        return {};
    }
    IconDirectory directory{};
    std::memcpy(&directory, group.data(), sizeof directory);
    if (group.size() < sizeof directory + directory.count * sizeof(GroupEntry)) {
        return {};
    }
    std::vector<std::byte> file(sizeof directory + directory.count * sizeof(FileEntry));
    std::memcpy(file.data(), &directory, sizeof directory);
    for (std::size_t i = 0; i < directory.count; ++i) {
        GroupEntry entry{};
        std::memcpy(&entry, group.data() + sizeof directory + i * sizeof entry, sizeof entry);
        const auto image = resourceBytes(module, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));
        if (image.empty()) {
            return {};
        }
        const FileEntry fileEntry{entry.width,
                                  entry.height,
                                  entry.colors,
                                  entry.reserved,
                                  entry.planes,
                                  entry.bitCount,
                                  static_cast<std::uint32_t>(image.size()),
                                  static_cast<std::uint32_t>(file.size())};
        std::memcpy(file.data() + sizeof directory + i * sizeof fileEntry, &fileEntry,
                    sizeof fileEntry);
        file.insert(file.end(), image.begin(), image.end());
    }
    return file;
}

}  // namespace

std::span<const std::byte> launcherIcon() {
    static const std::vector<std::byte> bytes = rebuildIcoFile();
    return bytes;
}

}  // namespace launcher
