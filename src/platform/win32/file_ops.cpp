#include "platform/file_ops.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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
    const std::string folder = parentFolderOf(path);
    auto opened = Folder::open(folder.empty() ? std::string(".") : folder, Links::follow);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    return opened->replace(lastComponentOf(path), content, mode);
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

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Entry points of ntdll that Win32 does not offer: opening a file relative to an open folder.
struct NtCalls {
    using OpenRelative = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
    using StatusToError = ULONG(NTAPI*)(NTSTATUS);
    using SetInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
    OpenRelative openRelative = nullptr;
    StatusToError statusToError = nullptr;
    SetInformation setInformation = nullptr;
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
            found.setInformation =
                entryPoint<NtCalls::SetInformation>(ntdll, "NtSetInformationFile");
        }
        return found;
    }();
    return calls;
}

// NtCreateFile's dispositions and options, as ntifs.h names them.
constexpr ULONG kOpen = 1;                       // FILE_OPEN
constexpr ULONG kCreate = 2;                     // FILE_CREATE
constexpr ULONG kOpenIf = 3;                     // FILE_OPEN_IF
constexpr ULONG kFolderOnly = 0x00000001;        // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronous = 0x00000020;       // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kFileOnly = 0x00000040;          // FILE_NON_DIRECTORY_FILE
constexpr ULONG kBackupIntent = 0x00004000;      // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT

// Opens `name` inside the open folder `parent`: the entry itself, never what a link in its place
// leads to. Returns INVALID_HANDLE_VALUE with the Windows error in `error`.
HANDLE openInFolder(HANDLE parent, std::wstring_view name, ACCESS_MASK access, DWORD sharing,
                    ULONG disposition, ULONG options, DWORD& error) {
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
    const NTSTATUS status = nt.openRelative(&handle, access | SYNCHRONIZE, &attributes, &io,
                                            nullptr, FILE_ATTRIBUTE_NORMAL, sharing, disposition,
                                            options | kOpenReparsePoint | kSynchronous, nullptr, 0);
    if (status < 0) {
        error = nt.statusToError(status);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Renames the open file to `name` inside the open folder `folder`, replacing an entry of that
// name. The name is given relative to the folder's handle, so it is never looked up from the
// top. NtSetInformationFile, not SetFileInformationByHandle: the latter makes the name a full
// path of the current folder first on some systems (Wine), which a root handle then refuses.
DWORD renameInFolder(HANDLE file, HANDLE folder, std::wstring_view name) {
    const NtCalls& nt = ntCalls();
    if (nt.setInformation == nullptr || nt.statusToError == nullptr) {
        return ERROR_PROC_NOT_FOUND;
    }
    // The extended form takes flags where the classic one has its ReplaceIfExists byte, at the
    // same place. With POSIX semantics the rename replaces a file that a reader still holds open
    // (with delete sharing), as a reply that streams a history does; the classic rename refuses
    // that until the reader lets go. Systems without the extended form (before Windows 10 1709,
    // FAT volumes) refuse it as an unknown class or parameter and get the classic rename.
    constexpr ULONG kRenameInformation = 10;    // FileRenameInformation
    constexpr ULONG kRenameInformationEx = 65;  // FileRenameInformationEx
    constexpr DWORD kReplaceIfExists = 0x1;     // FILE_RENAME_REPLACE_IF_EXISTS
    constexpr DWORD kPosixSemantics = 0x2;      // FILE_RENAME_POSIX_SEMANTICS
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    const DWORD flags = kReplaceIfExists | kPosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    IO_STATUS_BLOCK io{};
    NTSTATUS status = nt.setInformation(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                        kRenameInformationEx);
    if (status >= 0) {
        return ERROR_SUCCESS;
    }
    const DWORD error = nt.statusToError(status);
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION && error != ERROR_CALL_NOT_IMPLEMENTED) {
        return error;
    }
    std::fill(buffer.begin(), buffer.begin() + sizeof flags, 0);
    rename->ReplaceIfExists = TRUE;
    status =
        nt.setInformation(file, &io, rename, static_cast<ULONG>(buffer.size()), kRenameInformation);
    return status < 0 ? nt.statusToError(status) : ERROR_SUCCESS;
}

// Access to an entry being removed: list it (when it is a folder), read and clear its
// attributes, delete it.
constexpr DWORD kRemoveAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
// Access to a folder that is worked in: list it, open and create entries relative to it.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE |
                                FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The same for a folder only read: a read-only folder still opens.
constexpr DWORD kFolderReadAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// What the handle names: attributes and reparse tag.
bool attributesOf(HANDLE handle, FILE_ATTRIBUTE_TAG_INFO& info) {
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) != 0;
}

// Whether the path's own attributes call it a link. Wine opens a POSIX symbolic link as what it
// leads to even when asked for the link itself, and shows it as a link only in listings and
// attribute queries; this look, an extra caution beside the handle's, can only refuse.
bool pathSaysLink(const std::wstring& wide) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The size of an opened file that may be read: a regular file (no folder, link or device) within
// the limit.
Result<std::uint64_t> readableSize(HANDLE file, const ShownPath& shownPath, std::uint64_t limit) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (!attributesOf(file, tag) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        return fail(failureText(what("read", shownPath()), ::GetLastError()));
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fail("read " + shownPath() + ": is a directory");
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        ::GetFileType(file) != FILE_TYPE_DISK) {
        return fail("read " + shownPath() + ": not a regular file");
    }
    if (standard.EndOfFile.QuadPart < 0 ||
        static_cast<unsigned long long>(standard.EndOfFile.QuadPart) > limit) {
        return fail("read " + shownPath() + ": file too large");
    }
    return static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
}

// Reads the whole file behind the open handle (closed here): only a regular file on a disk,
// only as far as its size as the handle gave it, and never more than `limit` bytes.
Result<std::string> readOpenHandle(HANDLE file, const ShownPath& shownPath, std::size_t limit,
                                   std::size_t room) {
    const auto readable = readableSize(file, shownPath, limit);
    if (!readable) {
        ::CloseHandle(file);
        return std::unexpected(readable.error());
    }
    const auto size = static_cast<std::size_t>(*readable);
    std::string content;
    content.reserve(size + room);
    DWORD error = ERROR_SUCCESS;
    content.resize_and_overwrite(size, [&](char* data, std::size_t wanted) {
        std::size_t length = 0;
        while (length < wanted) {
            const std::size_t left = wanted - length;
            const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
            DWORD got = 0;
            if (!::ReadFile(file, data + length, chunk, &got, nullptr)) {
                error = ::GetLastError();
                break;
            }
            if (got == 0) {
                break;  // the file shrank meanwhile: what is there is the content
            }
            length += got;
        }
        return length;
    });
    ::CloseHandle(file);
    if (error != ERROR_SUCCESS) {
        return fail(failureText(what("read", shownPath()), error));
    }
    return content;
}

DWORD readAccess(bool alsoForWriting) {
    return GENERIC_READ | (alsoForWriting ? GENERIC_WRITE : 0);
}

// Opens the file at `path` for reading, the entry itself and not what a link in its place
// leads to. FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so that it is named as such instead
// of failing with "access denied".
HANDLE openForReading(const std::string& path, bool alsoForWriting) {
    return ::CreateFileW(
        apiPath(path).c_str(), readAccess(alsoForWriting), win32::kReaderSharing, nullptr,
        OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

Result<std::vector<std::string>> namesOf(HANDLE folder, const std::string& path);

}  // namespace

Result<std::string> readFile(const std::string& path, bool alsoForWriting, std::size_t limit,
                             std::size_t room) {
    HANDLE file = openForReading(path, alsoForWriting);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("open " + path + ": " + openFailureReason(::GetLastError()));
    }
    return readOpenHandle(
        file, [&] { return path; }, limit, room);
}

Result<std::optional<FileRead>> readFileIfPresent(const std::string& path, bool alsoForWriting,
                                                  std::size_t limit) {
    HANDLE file = openForReading(path, alsoForWriting);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (isMissing(error)) {
            return std::nullopt;
        }
        return fail("open " + path + ": " + openFailureReason(error));
    }
    auto bytes = readOpenHandle(
        file, [&] { return path; }, limit, 0);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    FileRead read;
    read.bytes = std::move(*bytes);
    return read;
}

Result<std::vector<std::string>> listFolder(const std::string& path, bool* openFailed) {
    auto folder = Folder::open(path, Links::follow);
    if (!folder) {
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return std::unexpected(folder.error());
    }
    return folder->list();
}

// The Windows side gives its reads no stamp, so their callers compare bytes, and every open
// lists the folder anew. Files are opened relative to the folder's handle.
Result<OpenFolder> OpenFolder::open(const std::string& path, FolderListing& listing,
                                    bool& listedAnew) {
    HANDLE handle = ::CreateFileW(apiPath(path).c_str(), kFolderReadAccess, win32::kReaderSharing,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(failureText(what("open", path), ::GetLastError()));
    }
    OpenFolder opened;
    opened.handle_ = handle;
    opened.path_ = path;
    auto names = namesOf(handle, path);
    if (!names) {
        return std::unexpected(names.error());
    }
    listing = {std::move(*names), std::nullopt, false};
    listedAnew = true;
    return opened;
}

void OpenFolder::close(void* handle) {
    ::CloseHandle(static_cast<HANDLE>(handle));
}

std::optional<FileStamp> OpenFolder::stampOf(const std::string&) const {
    return std::nullopt;
}

Result<FileRead> OpenFolder::read(const std::string& name, const ShownPath& shownPath,
                                  std::size_t limit, bool alsoForWriting) const {
    DWORD error = 0;
    HANDLE file =
        openInFolder(static_cast<HANDLE>(handle_), win32::toWide(name), readAccess(alsoForWriting),
                     win32::kReaderSharing, kOpen, kBackupIntent, error);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("open " + shownPath() + ": " + openFailureReason(error));
    }
    auto bytes = readOpenHandle(file, shownPath, limit, 0);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    FileRead read;
    read.bytes = std::move(*bytes);
    return read;
}

namespace {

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

Result<std::vector<std::string>> namesOf(HANDLE folder, const std::string& path) {
    auto entries = entriesOfFolder(folder, path);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const FolderEntry& entry : *entries) {
        names.push_back(win32::toUtf8(entry.name));
    }
    return names;
}

// FILE_DISPOSITION_INFO_EX and its flags (Windows 10 1809 and later).
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionEx {
    DWORD flags;
};
// FileDispositionInfoEx, which the headers name only for a newer target version than ours.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Marks the entry behind the handle for deletion. A file goes with POSIX semantics, which take
// its name away at once, also while another program (a virus scanner, the indexer) holds it open
// with delete sharing, so that its folder can go right after; a system without them gets the
// classic disposition, where the name stays until the last handle closes. A folder gets the
// classic disposition, which refuses a folder that is not empty (some systems do not check that
// under POSIX semantics and report success for a folder that then stays). The read-only
// attribute is ignored, or cleared first for the classic disposition.
DWORD markForDeletion(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DispositionEx ex{kDispositionDelete | kDispositionPosixSemantics |
                         kDispositionIgnoreReadOnly};
        if (::SetFileInformationByHandle(handle, kDispositionInfoEx, &ex, sizeof ex)) {
            return ERROR_SUCCESS;
        }
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};  // zero times stay as they are
        basic.FileAttributes = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO classic{TRUE};
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic)) {
        return ERROR_SUCCESS;
    }
    return ::GetLastError();
}

// Whether `name` in the open folder names an entry that can still be opened (one pending
// deletion cannot).
bool namesSomething(HANDLE folder, std::wstring_view name) {
    DWORD error = 0;
    HANDLE entry = openInFolder(folder, name, FILE_READ_ATTRIBUTES, win32::kReaderSharing, kOpen,
                                kBackupIntent, error);
    if (entry == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(entry);
    return true;
}

// A folder whose last entries are still held by another program is not empty for a moment
// under the classic disposition; it is asked again this many times, this long apart.
constexpr int kFolderRemoveAttempts = 5;
constexpr DWORD kFolderRemovePauseMs = 50;

// Removes the entry behind `handle` (closed here), everything below it first when it is a folder.
// What the entry is, is decided on the handle and its content is listed and opened through it, so
// a folder that someone swaps for a link while this runs is never followed: the handle keeps
// naming the folder that was checked.
//
// A symbolic link or junction is removed as a link: what it leads to stays. An entry counts as a
// link when the handle says so or, as an extra caution, when the listing it came from (or, for
// the first entry, its path) did (see pathSaysLink).
//
// A file below the entry is first moved into `aside` (the folder the entry is removed from, when
// there is one) under a name of its own, then deleted: a file that another program holds open
// with delete sharing stays, pending deletion, until that program lets go where deletion has no
// POSIX semantics, and in its own folder it would keep that folder from going. Moved aside, it
// keeps nothing from going, and it vanishes when it is let go.
//
// `stillThere` tells, once the handle is closed, whether the entry's name still names something:
// some systems (Wine) accept the deletion of a folder that is not empty and then keep it, which
// would otherwise be reported as a success.
Status removeOpened(HANDLE handle, const std::string& path, bool listedAsLink,
                    const std::function<void(const std::string&)>& folderChecked,
                    const std::function<bool()>& stillThere, HANDLE aside = nullptr,
                    bool nested = false) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!attributesOf(handle, info)) {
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
                HANDLE child = openInFolder(handle, entry.name, kRemoveAccess,
                                            win32::kReaderSharing, kOpen, kBackupIntent, error);
                const bool childIsLink = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                const auto childStillThere = [&] { return namesSomething(handle, entry.name); };
                Status removed =
                    child == INVALID_HANDLE_VALUE
                        ? (isMissing(error) ? Status{}
                                            : fail(failureText(what("remove", inner), error)))
                        : removeOpened(child, inner, childIsLink, folderChecked, childStillThere,
                                       aside, true);
                if (!removed && first) {
                    first = removed;
                }
            }
        }
    }
    if (nested && aside != nullptr && !folder) {
        static std::atomic<unsigned> moved{0};
        const std::wstring name = L".deleted-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(moved.fetch_add(1));
        (void)renameInFolder(handle, aside, name);  // where it fails, the deletion still runs
    }
    // The entry goes when its handle closes.
    DWORD error = markForDeletion(handle, info.FileAttributes);
    for (int tried = 1;
         folder && !link && error == ERROR_DIR_NOT_EMPTY && tried < kFolderRemoveAttempts;
         ++tried) {
        ::Sleep(kFolderRemovePauseMs);
        error = markForDeletion(handle, info.FileAttributes);
    }
    if (error != ERROR_SUCCESS && first) {
        first = fail(failureText(what("remove", path), error));
    }
    ::CloseHandle(handle);
    if (error == ERROR_SUCCESS && folder && !link && first && stillThere && stillThere()) {
        first = fail(failureText(what("remove", path), ERROR_DIR_NOT_EMPTY));
    }
    return first;
}

std::wstring componentOf(const std::string& name) {
    return win32::toWide(name);
}

HANDLE folderHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string notAFolder(const std::string& shown) {
    return "open " + shown + ": not a folder";
}

// Whether the open handle names a folder that is not a link.
bool isPlainFolder(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    return attributesOf(handle, info) && (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

Status win32::removeTreeObserved(
    const std::string& path, const std::function<void(const std::string& folder)>& folderChecked) {
    const std::wstring wide = apiPath(path);
    HANDLE handle =
        ::CreateFileW(wide.c_str(), kRemoveAccess, kReaderSharing, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (isMissing(error)) {
            return {};
        }
        return fail(failureText(what("remove", path), error));
    }
    return removeOpened(handle, path, pathSaysLink(wide), folderChecked, [&] {
        return ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    });
}

Status removeTree(const std::string& path) {
    // The C++ library of this target follows links when it walks a folder, which would empty
    // the folder a junction or symbolic link leads to; the walk is done here instead.
    return win32::removeTreeObserved(path, {});
}

namespace {

EntryKind kindOf(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
}

std::chrono::system_clock::time_point timeOf(LARGE_INTEGER fileTime) {
    // FILETIME counts 100-nanosecond steps from 1601-01-01; the system clock from 1970-01-01.
    constexpr long long kStepsTo1970 = 116444736000000000LL;
    const std::chrono::duration<long long, std::ratio<1, 10000000>> steps(fileTime.QuadPart -
                                                                          kStepsTo1970);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(steps));
}

}  // namespace

Result<EntryStatus> entryStatus(const std::string& path) {
    // The attributes of the entry itself: a junction or symbolic link is not followed.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(apiPath(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        if (isMissing(error)) {
            return EntryStatus{};
        }
        return fail(failureText(what("stat", path), error));
    }
    EntryStatus status;
    status.kind = kindOf(data.dwFileAttributes);
    status.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    LARGE_INTEGER written{};
    written.LowPart = data.ftLastWriteTime.dwLowDateTime;
    written.HighPart = static_cast<LONG>(data.ftLastWriteTime.dwHighDateTime);
    status.modified = timeOf(written);
    return status;
}

Result<EntryKind> entryKind(const std::string& path) {
    auto status = entryStatus(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    return status->kind;
}

Status renameEntry(const std::string& from, const std::string& to) {
    const std::wstring wideFrom = apiPath(from);
    const std::wstring wideTo = apiPath(to);
    const DWORD error = win32::retrySharingConflicts(
        [&]() -> DWORD {
            return ::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? ERROR_SUCCESS
                       : ::GetLastError();
        },
        [] { ::Sleep(win32::kReplacePauseMs); });
    if (error != ERROR_SUCCESS) {
        return fail(failureText(what("rename", from), error));
    }
    return {};
}

Status checkOpensForReadWrite(const std::string& path) {
    HANDLE file = ::CreateFileW(apiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                win32::kReaderSharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("open " + path + ": " + openFailureReason(::GetLastError()));
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    const bool link =
        attributesOf(file, info) && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    ::CloseHandle(file);
    if (link) {
        return fail("open " + path + ": not a regular file");
    }
    return {};
}

// ---- Folder ----

Result<Folder> Folder::open(const std::string& path, Links links, bool* missing) {
    const std::wstring wide = apiPath(path);
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = ::CreateFileW(wide.c_str(), kFolderAccess, win32::kReaderSharing, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A read-only folder (a catalogue folder, say) still opens for what is read in it.
        handle = ::CreateFileW(wide.c_str(), kFolderReadAccess, win32::kReaderSharing, nullptr,
                               OPEN_EXISTING, flags, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (isMissing(error) && missing != nullptr) {
            *missing = true;
        }
        return fail(failureText(what("open", path), error));
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    const bool isFolder =
        attributesOf(handle, info) && (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link =
        links == Links::refuse &&
        ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || pathSaysLink(wide));
    if (!isFolder || link) {
        ::CloseHandle(handle);
        return fail(notAFolder(path));
    }
    Folder folder;
    folder.handle_ = reinterpret_cast<std::intptr_t>(handle);
    folder.path_ = path;
    return folder;
}

void Folder::close(std::intptr_t handle) {
    ::CloseHandle(folderHandle(handle));
}

std::string Folder::pathOf(std::string_view name) const {
    std::string path = path_;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    path += name;
    return path;
}

Result<Folder> Folder::openFolder(const std::string& name, bool create, bool* missing) const {
    const std::string shown = pathOf(name);
    DWORD error = 0;
    HANDLE handle =
        openInFolder(folderHandle(handle_), componentOf(name), kFolderAccess, win32::kReaderSharing,
                     create ? kOpenIf : kOpen, kFolderOnly | kBackupIntent, error);
    if (handle == INVALID_HANDLE_VALUE && !create && error == ERROR_ACCESS_DENIED) {
        handle = openInFolder(folderHandle(handle_), componentOf(name), kFolderReadAccess,
                              win32::kReaderSharing, kOpen, kFolderOnly | kBackupIntent, error);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        if (isMissing(error) && missing != nullptr) {
            *missing = true;
        }
        if (error == ERROR_DIRECTORY) {  // a file in the folder's place
            return fail(notAFolder(shown));
        }
        return fail(failureText(what(create ? "mkdir" : "open", shown), error));
    }
    if (!isPlainFolder(handle) || pathSaysLink(apiPath(shown))) {
        ::CloseHandle(handle);
        return fail(notAFolder(shown));
    }
    Folder folder;
    folder.handle_ = reinterpret_cast<std::intptr_t>(handle);
    folder.path_ = shown;
    return folder;
}

Result<EntryStatus> Folder::statusOf(const std::string& name) const {
    const std::string shown = pathOf(name);
    DWORD error = 0;
    HANDLE handle = openInFolder(folderHandle(handle_), componentOf(name), FILE_READ_ATTRIBUTES,
                                 win32::kReaderSharing, kOpen, kBackupIntent, error);
    if (handle == INVALID_HANDLE_VALUE) {
        if (isMissing(error)) {
            return EntryStatus{};
        }
        return fail(failureText(what("stat", shown), error));
    }
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    const bool read =
        ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard);
    error = read ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(handle);
    if (!read) {
        return fail(failureText(what("stat", shown), error));
    }
    EntryStatus status;
    status.kind = kindOf(basic.FileAttributes);
    if (status.kind == EntryKind::folder && pathSaysLink(apiPath(shown))) {
        status.kind = EntryKind::link;
    }
    status.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    status.modified = timeOf(basic.LastWriteTime);
    return status;
}

Result<std::vector<std::string>> Folder::list() const {
    return namesOf(folderHandle(handle_), path_);
}

Result<std::string> Folder::read(const std::string& name, bool alsoForWriting, std::size_t limit,
                                 std::size_t room) const {
    DWORD error = 0;
    HANDLE file = openInFolder(folderHandle(handle_), componentOf(name), readAccess(alsoForWriting),
                               win32::kReaderSharing, kOpen, kBackupIntent, error);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("open " + pathOf(name) + ": " + openFailureReason(error));
    }
    return readOpenHandle(
        file, [&] { return pathOf(name); }, limit, room);
}

Result<ReadingFile> Folder::openForReading(const std::string& name, std::uint64_t limit) const {
    const std::string shown = pathOf(name);
    DWORD error = 0;
    HANDLE handle = openInFolder(folderHandle(handle_), componentOf(name), GENERIC_READ,
                                 win32::kReaderSharing, kOpen, kBackupIntent, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail("open " + shown + ": " + openFailureReason(error));
    }
    ReadingFile file;
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    file.path_ = shown;
    const auto size = readableSize(
        handle, [&] { return shown; }, limit);
    if (!size) {
        return std::unexpected(size.error());
    }
    file.size_ = *size;
    return file;
}

bool Folder::replacesOpenFiles(const std::string& probe) const {
    static std::atomic<int> known{-1};
    if (const int value = known.load(); value >= 0) {
        return value == 1;
    }
    bool replaces = false;
    if (replace(probe, "1", 0644)) {
        if (auto open = openForReading(probe, 1)) {
            replaces = static_cast<bool>(replace(probe, "2", 0644));
        }
        (void)remove(probe);
    }
    known.store(replaces ? 1 : 0);
    return replaces;
}

void ReadingFile::close(std::intptr_t handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

Result<std::size_t> ReadingFile::readSome(std::string& out, std::size_t room) {
    const std::size_t start = out.size();
    const DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
    DWORD error = ERROR_SUCCESS;
    out.resize_and_overwrite(start + chunk, [&](char* data, std::size_t) {
        DWORD got = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data + start, chunk, &got, nullptr)) {
            error = ::GetLastError();
            return start;
        }
        return start + got;
    });
    if (error != ERROR_SUCCESS) {
        return fail(failureText(what("read", path_), error));
    }
    return out.size() - start;
}

Status ReadingFile::rewind() {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), zero, nullptr, FILE_BEGIN)) {
        return fail(failureText(what("seek", path_), ::GetLastError()));
    }
    return {};
}

Status Folder::replace(const std::string& name, std::string_view content, unsigned mode) const {
    static std::atomic<unsigned> counter{0};
    const std::string shown = pathOf(name);
    const std::string temp = name + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(counter.fetch_add(1));
    DWORD error = 0;
    HANDLE file =
        openInFolder(folderHandle(handle_), componentOf(temp),
                     GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, 0, kCreate, kFileOnly, error);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(failureText(what("open", shown), error));
    }
    Status status = writeAll(file, content, shown);
    if (status && !::FlushFileBuffers(file)) {
        status = fail(failureText(what("sync", shown), ::GetLastError()));
    }
    if (status) {
        // Renamed through its own handle into this folder (the rename's root is the folder's
        // handle), so the name is never looked up from the top again.
        const std::wstring target = componentOf(name);
        const DWORD renameError = win32::retrySharingConflicts(
            [&] { return renameInFolder(file, folderHandle(handle_), target); },
            [] { ::Sleep(win32::kReplacePauseMs); });
        if (renameError != ERROR_SUCCESS) {
            status = fail(failureText(what("rename", shown), renameError));
        }
    }
    if (!status) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    } else if (attributesFor(mode) == FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
        ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    }
    ::CloseHandle(file);
    return status;
}

namespace {

// Opens the entry `name` of the open folder for its removal; no handle (and no error) when it is
// missing.
Result<HANDLE> openForRemoval(HANDLE folder, const std::string& name, const std::string& shown) {
    DWORD error = 0;
    HANDLE entry = openInFolder(folder, win32::toWide(name), kRemoveAccess, win32::kReaderSharing,
                                kOpen, kBackupIntent, error);
    if (entry == INVALID_HANDLE_VALUE) {
        if (isMissing(error)) {
            return INVALID_HANDLE_VALUE;
        }
        return fail(failureText(what("remove", shown), error));
    }
    return entry;
}

}  // namespace

Status Folder::remove(const std::string& name) const {
    auto child = openForRemoval(folderHandle(handle_), name, pathOf(name));
    if (!child || *child == INVALID_HANDLE_VALUE) {
        return child ? Status{} : Status(std::unexpected(child.error()));
    }
    const std::wstring wide = componentOf(name);
    return removeOpened(
        *child, pathOf(name), pathSaysLink(apiPath(pathOf(name))), {},
        [&] { return namesSomething(folderHandle(handle_), wide); }, folderHandle(handle_));
}

Status Folder::removeLink(const std::string& name) const {
    auto child = openForRemoval(folderHandle(handle_), name, pathOf(name));
    if (!child || *child == INVALID_HANDLE_VALUE) {
        return child ? Status{} : Status(std::unexpected(child.error()));
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    const bool link =
        attributesOf(*child, info) && ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                                       pathSaysLink(apiPath(pathOf(name))));
    if (!link) {
        ::CloseHandle(*child);
        return {};
    }
    // Removing the reparse point itself: what it leads to is not entered.
    return removeOpened(*child, pathOf(name), true, {}, {});
}

}  // namespace launcher::platform
