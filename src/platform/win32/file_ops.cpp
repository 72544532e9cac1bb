#include "platform/file_ops.h"

#include <windows.h>

#include <atomic>
#include <filesystem>

#include "platform/win32/wide.h"

namespace launcher::platform {

using win32::failureText;
using win32::toWide;

namespace {

std::string what(std::string_view op, const std::string& path) {
    std::string out(op);
    out += ' ';
    out += path;
    return out;
}

Status writeAll(HANDLE file, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) {
            return fail(failureText(what("write", path), ::GetLastError()));
        }
        data.remove_prefix(written);
    }
    return {};
}

// Windows modes know only the read-only attribute: a file without any write bit is read-only.
DWORD attributesFor(unsigned mode) {
    return (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

Status replaceFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(counter.fetch_add(1));
    const std::wstring wideTemp = toWide(temp);
    HANDLE file = ::CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(failureText(what("open", path), ::GetLastError()));
    }
    Status status = writeAll(file, content, path);
    if (status && !::FlushFileBuffers(file)) {
        status = fail(failureText(what("sync", path), ::GetLastError()));
    }
    ::CloseHandle(file);
    if (status && !::MoveFileExW(wideTemp.c_str(), toWide(path).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        status = fail(failureText(what("rename", path), ::GetLastError()));
    }
    if (!status) {
        ::DeleteFileW(wideTemp.c_str());
        return status;
    }
    if (attributesFor(mode) == FILE_ATTRIBUTE_READONLY) {
        ::SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_READONLY);
    }
    return status;
}

Status appendToFile(const std::string& path, std::string_view data, unsigned mode,
                    bool* openFailed) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, also when other
    // processes append at the same time.
    HANDLE file = ::CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, attributesFor(mode), nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return fail(failureText(what("open", path), ::GetLastError()));
    }
    Status status = writeAll(file, data, path);
    if (status && !data.empty() && !::FlushFileBuffers(file)) {
        status = fail(failureText(what("sync", path), ::GetLastError()));
    }
    ::CloseHandle(file);
    return status;
}

Status makeFolder(const std::string& path, unsigned /*mode*/) {
    if (!::CreateDirectoryW(toWide(path).c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            return fail(failureText(what("mkdir", path), error));
        }
    }
    return {};
}

Status makeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return fail("mkdir : The system cannot find the path specified.");
    }
    const std::wstring wide = toWide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    const std::filesystem::path fsPath(wide);
    const auto parent = fsPath.parent_path();
    // A drive root ("C:\") is its own parent and always exists.
    if (!parent.empty() && parent != fsPath && parent != fsPath.root_path()) {
        if (Status s = makeFolders(win32::toUtf8(parent.native()), mode); !s) {
            return s;
        }
    }
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        const DWORD now = ::GetFileAttributesW(wide.c_str());
        if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
            (now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return {};
        }
        return fail(failureText(what("mkdir", path), error));
    }
    return {};
}

Status setFileMode(const std::string& path, unsigned mode) {
    const std::wstring wide = toWide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return fail(failureText(what("chmod", path), ::GetLastError()));
    }
    const DWORD wanted = (mode & 0222) == 0 ? (attributes | FILE_ATTRIBUTE_READONLY)
                                            : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (wanted != attributes && !::SetFileAttributesW(wide.c_str(), wanted)) {
        return fail(failureText(what("chmod", path), ::GetLastError()));
    }
    return {};
}

Status removeTree(const std::string& path) {
    // The C++ library of this target follows links when it walks a folder, which would empty
    // the folder a junction or symbolic link leads to; the walk is done here instead.
    const std::wstring wide = toWide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return fail(failureText(what("remove", path), error));
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if (!folder) {
        if (!::DeleteFileW(wide.c_str())) {
            return fail(failureText(what("remove", path), ::GetLastError()));
        }
        return {};
    }
    Status first;
    if (!link) {
        WIN32_FIND_DATAW found{};
        HANDLE search = ::FindFirstFileW((wide + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring_view name(found.cFileName);
                if (name == L"." || name == L"..") {
                    continue;
                }
                Status removed = removeTree(path + "\\" + win32::toUtf8(name));
                if (!removed && first) {
                    first = removed;
                }
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
    }
    // A link to a folder is removed like an empty folder: the link goes, its target stays.
    if (!::RemoveDirectoryW(wide.c_str())) {
        const DWORD error = ::GetLastError();
        if (first) {
            return fail(failureText(what("remove", path), error));
        }
    }
    return first;
}

Result<EntryKind> entryKind(const std::string& path) {
    // The attributes of the entry itself: a junction or symbolic link is not followed.
    const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return EntryKind::missing;
        }
        return fail(failureText(what("stat", path), error));
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::other;
}

}  // namespace launcher::platform
