#include "platform/file_ops.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/win32/file_access.h"
#include "platform/win32/wide.h"

namespace launcher::platform {

using win32::apiPath;
using win32::failureText;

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

DWORD win32::retrySharingConflicts(const std::function<DWORD()>& attempt,
                                   const std::function<void()>& pause) {
    DWORD error = attempt();
    for (int tried = 1; tried < kReplaceAttempts &&
                        (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED);
         ++tried) {
        pause();
        error = attempt();
    }
    return error;
}

Status replaceFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(counter.fetch_add(1));
    const std::wstring wideTemp = apiPath(temp);
    const std::wstring widePath = apiPath(path);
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
    if (status) {
        const DWORD error = win32::retrySharingConflicts(
            [&]() -> DWORD {
                return ::MoveFileExW(wideTemp.c_str(), widePath.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                           ? ERROR_SUCCESS
                           : ::GetLastError();
            },
            [] { ::Sleep(win32::kReplacePauseMs); });
        if (error != ERROR_SUCCESS) {
            status = fail(failureText(what("rename", path), error));
        }
    }
    if (!status) {
        ::DeleteFileW(wideTemp.c_str());
        return status;
    }
    if (attributesFor(mode) == FILE_ATTRIBUTE_READONLY) {
        ::SetFileAttributesW(widePath.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    return status;
}

Status appendToFile(const std::string& path, std::string_view data, unsigned mode, bool* openFailed,
                    FileFlush flush) {
    auto pending = appendWithoutFlush(path, data, mode, openFailed);
    if (!pending) {
        return std::unexpected(pending.error());
    }
    return flush == FileFlush::toDisk ? pending->flushToDisk() : Status{};
}

Result<PendingAppend> appendWithoutFlush(const std::string& path, std::string_view data,
                                         unsigned mode, bool* openFailed) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, also when other
    // processes append at the same time.
    HANDLE file =
        ::CreateFileW(apiPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, win32::kReaderSharing,
                      nullptr, OPEN_ALWAYS, attributesFor(mode), nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return fail(failureText(what("open", path), ::GetLastError()));
    }
    PendingAppend pending;
    pending.handle_ = reinterpret_cast<std::intptr_t>(file);
    pending.path_ = path;
    if (Status written = writeAll(file, data, path); !written) {
        return std::unexpected(written.error());
    }
    pending.wrote_ = !data.empty();
    return pending;
}

void PendingAppend::close() {
    if (handle_ != kNoHandle) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = kNoHandle;
    }
}

Status PendingAppend::flushToDisk() {
    Status status;
    if (handle_ != kNoHandle && wrote_ && !::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) {
        status = fail(failureText(what("sync", path_), ::GetLastError()));
    }
    close();
    return status;
}

Status makeFolder(const std::string& path, unsigned /*mode*/) {
    if (!::CreateDirectoryW(apiPath(path).c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            return fail(failureText(what("mkdir", path), error));
        }
    }
    return {};
}

namespace {

bool isFolder(const std::wstring& wide) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// `wide` is an API path; its parents are found by cutting at the last separator. The walk up
// ends at the first folder that exists, at the latest at the drive ("\\?\C:", which is no folder
// without its separator, so it is not asked) or the share.
Status makeFoldersFrom(std::wstring wide, const std::string& shown) {
    while (wide.size() > 1 && wide.back() == L'\\') {
        wide.pop_back();
    }
    if (isFolder(wide)) {
        return {};
    }
    const auto cut = wide.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut > 4 && wide[cut - 1] != L':') {
        const std::wstring parent = wide.substr(0, cut);
        if (Status s = makeFoldersFrom(parent, win32::textOfApiPath(parent)); !s) {
            return s;
        }
    }
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS && isFolder(wide)) {
            return {};
        }
        return fail(failureText(what("mkdir", shown), error));
    }
    return {};
}

}  // namespace

Status makeFolders(const std::string& path, unsigned /*mode*/) {
    if (path.empty()) {
        return fail("mkdir : The system cannot find the path specified.");
    }
    return makeFoldersFrom(apiPath(path), path);
}

Status setFileMode(const std::string& path, unsigned mode) {
    const std::wstring wide = apiPath(path);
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

namespace {

// The reasons the C runtime gives for the common open failures, so that a read failure reads the
// same as it did through the C++ streams; other errors keep the system's message.
std::string openFailureReason(DWORD error) {
    int number = 0;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            number = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            number = EACCES;
            break;
        default:
            return win32::errorText(error);
    }
    return std::error_code(number, std::generic_category()).message();
}

// Reads the whole file at `path`; errors name it by `shownPath`.
Result<std::string> readFileShown(const std::string& path, const ShownPath& shownPath,
                                  bool alsoForWriting, std::size_t room = 0) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so that it is named as such below instead
    // of failing with "access denied".
    HANDLE file =
        ::CreateFileW(apiPath(path).c_str(), GENERIC_READ | (alsoForWriting ? GENERIC_WRITE : 0),
                      win32::kReaderSharing, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("open " + shownPath() + ": " + openFailureReason(::GetLastError()));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(file);
        return fail("read " + shownPath() + ": is a directory");
    }
    std::string content;
    if (info.nFileSizeHigh == 0) {
        content.reserve(std::size_t{info.nFileSizeLow} + room);
    }
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return fail(failureText(what("read", shownPath()), error));
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, got);
    }
    ::CloseHandle(file);
    return content;
}

}  // namespace

Result<std::string> readFile(const std::string& path, bool alsoForWriting, std::size_t room) {
    return readFileShown(
        path, [&] { return path; }, alsoForWriting, room);
}

Result<std::vector<std::string>> listFolder(const std::string& path, bool* openFailed) {
    std::wstring pattern = apiPath(path);
    while (!pattern.empty() && pattern.back() == L'\\') {
        pattern.pop_back();
    }
    pattern += L"\\*";
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return fail(failureText(what("open", path), ::GetLastError()));
    }
    std::vector<std::string> names;
    do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") {
            names.push_back(win32::toUtf8(name));
        }
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        return fail(failureText(what("readdir", path), error));
    }
    return names;
}

Result<std::optional<FileRead>> readFileIfPresent(const std::string& path, bool alsoForWriting) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(filesystemPath(path), ec))) {
        return std::nullopt;
    }
    auto bytes = readFile(path, alsoForWriting);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    FileRead file;
    file.bytes = std::move(*bytes);
    return file;
}

// The Windows side lists the folder and then reads its files by path, as readFile does; its
// reads carry no stamp, so their callers compare bytes, and every open lists the folder anew.
Result<OpenFolder> OpenFolder::open(const std::string& path, FolderListing& listing,
                                    bool& listedAnew) {
    auto names = listFolder(path);
    if (!names) {
        return std::unexpected(names.error());
    }
    listing = {std::move(*names), std::nullopt, false};
    listedAnew = true;
    OpenFolder opened;
    opened.path_ = path;
    return opened;
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept = default;
OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept = default;
OpenFolder::~OpenFolder() = default;

std::optional<FileStamp> OpenFolder::stampOf(const std::string&) const {
    return std::nullopt;
}

Result<FileRead> OpenFolder::read(const std::string& name, const ShownPath& shownPath,
                                  bool alsoForWriting) const {
    std::string path = path_;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    path += name;
    auto bytes = readFileShown(path, shownPath, alsoForWriting);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    FileRead file;
    file.bytes = std::move(*bytes);
    return file;
}

namespace {

// Entry points of ntdll that Win32 does not offer: opening a file relative to an open folder.
struct NtCalls {
    using OpenRelative = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
    using StatusToError = ULONG(NTAPI*)(NTSTATUS);
    OpenRelative openRelative = nullptr;
    StatusToError statusToError = nullptr;
};

template <typename Function>
Function entryPoint(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const NtCalls& ntCalls() {
    static const NtCalls calls = [] {
        NtCalls found;
        if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
            found.openRelative = entryPoint<NtCalls::OpenRelative>(ntdll, "NtCreateFile");
            found.statusToError =
                entryPoint<NtCalls::StatusToError>(ntdll, "RtlNtStatusToDosError");
        }
        return found;
    }();
    return calls;
}

// Access to an entry being removed: list it (when it is a folder), read and clear its
// attributes, delete it.
constexpr DWORD kRemoveAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// Opens `name` inside the open folder `parent`, the entry itself and never what a link in its
// place leads to. Returns INVALID_HANDLE_VALUE with the error in `error`.
HANDLE openInFolder(HANDLE parent, std::wstring_view name, DWORD& error) {
    const NtCalls& nt = ntCalls();
    if (nt.openRelative == nullptr || nt.statusToError == nullptr) {
        error = ERROR_PROC_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = nt.openRelative(
        &handle, kRemoveAccess, &attributes, &io, nullptr, 0, win32::kReaderSharing, FILE_OPEN,
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    if (status < 0) {
        error = nt.statusToError(status);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;  // as the listing gives them
};

// The entries of the open folder, read through its handle.
Result<std::vector<FolderEntry>> entriesOfFolder(HANDLE folder, const std::string& path) {
    std::vector<FolderEntry> entries;
    std::vector<unsigned long long> buffer(8192);
    auto kind = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) {
                return entries;
            }
            return fail(failureText(what("readdir", path), error));
        }
        kind = FileFullDirectoryInfo;
        const auto* bytes = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entries.push_back({std::wstring(name), entry->FileAttributes});
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            bytes += entry->NextEntryOffset;
        }
    }
}

// Removes the entry behind `handle` (closed here), everything below it first when it is a folder.
// What the entry is, is decided on the handle and its content is listed and opened through it, so
// a folder that someone swaps for a link while this runs is never followed: the handle keeps
// naming the folder that was checked.
//
// A symbolic link or junction is removed as a link: what it leads to stays. An entry counts as a
// link when the handle says so or, as an extra caution, when the listing it came from (or, for
// the first entry, its path) did: Wine opens a POSIX link as what it leads to even when asked for
// the link itself, and shows it as a link only in listings.
Status removeOpened(HANDLE handle, const std::string& path, bool listedAsLink,
                    const std::function<void(const std::string&)>& folderChecked) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        return fail(failureText(what("remove", path), error));
    }
    const bool folder = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = listedAsLink || (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Status first;
    if (folder && !link) {
        if (folderChecked) {
            folderChecked(path);
        }
        auto entries = entriesOfFolder(handle, path);
        if (!entries) {
            first = std::unexpected(entries.error());
        } else {
            for (const FolderEntry& entry : *entries) {
                const std::string inner = path + "\\" + win32::toUtf8(entry.name);
                DWORD error = 0;
                HANDLE child = openInFolder(handle, entry.name, error);
                const bool childIsLink = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                Status removed = child == INVALID_HANDLE_VALUE
                                     ? fail(failureText(what("remove", inner), error))
                                     : removeOpened(child, inner, childIsLink, folderChecked);
                if (!removed && first) {
                    first = removed;
                }
            }
        }
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};  // zero times stay as they are
        basic.FileAttributes = info.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    // The entry goes when its handle closes; a folder that still holds something stays.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
        const DWORD error = ::GetLastError();
        if (first) {
            first = fail(failureText(what("remove", path), error));
        }
    }
    ::CloseHandle(handle);
    return first;
}

}  // namespace

Status win32::removeTreeObserved(
    const std::string& path, const std::function<void(const std::string& folder)>& folderChecked) {
    const std::wstring wide = apiPath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    const bool listedAsLink =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE handle =
        ::CreateFileW(wide.c_str(), kRemoveAccess, kReaderSharing, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return fail(failureText(what("remove", path), error));
    }
    return removeOpened(handle, path, listedAsLink, folderChecked);
}

Status removeTree(const std::string& path) {
    // The C++ library of this target follows links when it walks a folder, which would empty
    // the folder a junction or symbolic link leads to; the walk is done here instead.
    return win32::removeTreeObserved(path, {});
}

Result<EntryKind> entryKind(const std::string& path) {
    // The attributes of the entry itself: a junction or symbolic link is not followed.
    const DWORD attributes = ::GetFileAttributesW(apiPath(path).c_str());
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
