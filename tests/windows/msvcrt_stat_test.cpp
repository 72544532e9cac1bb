// The unit tests' _wstat64 (msvcrt_stat.cpp) is the one the C runtime's callers reach: a path
// holding '?' or '*', the long form "\\?\..." among them, is missing to a direct call and to
// std::filesystem alike, as on Windows, while the file system still finds it; any other path is
// looked up. Should the linker take the C runtime's own function again, the long-form rows fail
// here, under Wine, and the program's tests would no longer meet Windows' answer.
#include <sys/stat.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

TEST(MsvcrtStat, WildcardPathsAreMissingAsOnWindowsOthersAreLookedUp) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring folder = std::wstring(temp) + L"launcher msvcrt stat";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\state.json";
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(handle, "12345", 5, &written, nullptr));
    ::CloseHandle(handle);
    const std::wstring longFile = L"\\\\?\\" + file;
    ASSERT_NE(::GetFileAttributesW(longFile.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the file system finds the file by its long form";

    struct Case {
        std::wstring path;
        bool found;
    };
    const Case cases[] = {
        {file, true},
        {folder, true},
        {longFile, false},
        {L"\\\\?\\" + folder, false},
        {folder + L"\\state.js?n", false},
        {folder + L"\\*.json", false},
        {folder + L"\\missing.json", false},
    };
    for (const auto& c : cases) {
        const std::string name = std::filesystem::path(c.path).string();
        struct _stat64 status {};
        errno = 0;
        const int result = ::_wstat64(c.path.c_str(), &status);
        EXPECT_EQ(result, c.found ? 0 : -1) << name;
        if (!c.found) {
            EXPECT_EQ(errno, ENOENT) << name;
        }
        std::error_code error;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::path(c.path), error), c.found) << name;
        EXPECT_FALSE(error) << name << ": " << error.message();
    }
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(file), error), 5u);
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(longFile), error),
              static_cast<std::uintmax_t>(-1));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
