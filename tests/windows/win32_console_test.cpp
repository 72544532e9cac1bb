// Standard output under Windows: a console gets the program's text as UTF-16 (WriteConsoleW), a
// file or a pipe gets its UTF-8 bytes unchanged. The console is a recorder here: Wine without a
// display has no console to read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/console_text.h"
#include "platform/win32/wide.h"

namespace launcher::platform::win32 {
namespace {

// What the recording console was given, call by call, and what it took: at most `accepted`
// characters of a call, as a console may.
struct RecordedConsole {
    HANDLE handle = reinterpret_cast<HANDLE>(0x4711);
    std::vector<std::wstring> calls;
    std::wstring taken;
    DWORD accepted = 0xffffffff;
};
RecordedConsole console;

BOOL WINAPI consoleMode(HANDLE handle, LPDWORD mode) {
    *mode = ENABLE_PROCESSED_OUTPUT;
    return handle == console.handle;
}

BOOL WINAPI recordWrite(HANDLE handle, const VOID* text, DWORD count, LPDWORD written, LPVOID) {
    EXPECT_EQ(handle, console.handle);
    const auto* characters = static_cast<const wchar_t*>(text);
    const DWORD taken = count < console.accepted ? count : console.accepted;
    console.calls.emplace_back(characters, count);
    console.taken.append(characters, taken);
    *written = taken;
    return TRUE;
}

BOOL WINAPI noConsoleWrite(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID) {
    ADD_FAILURE() << "a file or pipe was written as a console";
    return FALSE;
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

const std::vector<std::string> kTexts = {
    "Start the tool installation process of file: C:\\Tools\\setup.exe\n",
    "Zoë, Οδηγός χρήσης, 使用说明 ✓\n",
    // Characters outside the Basic Multilingual Plane are surrogate pairs in UTF-16.
    "🔧 tool 🧰\n",
    // Longer than one console write, with pairs across every boundary of the pieces.
    repeated("a🔧", 9000) + "\n",
    // Broken UTF-8 reaches a console as the replacement character, never as raw bytes.
    "bad \xff byte\n",
};

TEST(ConsoleText, AConsoleGetsTheTextAsUtf16Whole) {
    for (const DWORD accepted : {DWORD{0xffffffff}, DWORD{1000}}) {
        for (const auto& text : kTexts) {
            console.calls.clear();
            console.taken.clear();
            console.accepted = accepted;
            ASSERT_TRUE(writeStandardText(console.handle, text, {consoleMode, recordWrite}));
            EXPECT_EQ(console.taken, toWide(text)) << text.substr(0, 40);
            for (const auto& call : console.calls) {
                ASSERT_FALSE(call.empty());
                // No call ends inside a surrogate pair, or the console shows two boxes.
                EXPECT_FALSE(IS_HIGH_SURROGATE(call.back())) << text.substr(0, 40);
            }
        }
    }
}

TEST(ConsoleText, PipesAndFilesGetTheUtf8BytesUnchanged) {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"launcher console test.txt";
    for (const bool pipe : {true, false}) {
        for (const auto& text : kTexts) {
            HANDLE reader = nullptr;
            HANDLE writer = nullptr;
            if (pipe) {
                ASSERT_TRUE(::CreatePipe(&reader, &writer, nullptr, 1 << 20));
            } else {
                writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                ASSERT_NE(writer, INVALID_HANDLE_VALUE);
            }
            // The real console check: neither handle is a console.
            EXPECT_TRUE(writeStandardText(writer, text, {::GetConsoleMode, noConsoleWrite}));
            ::CloseHandle(writer);
            if (!pipe) {
                reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                ASSERT_NE(reader, INVALID_HANDLE_VALUE);
            }
            std::string read;
            char buffer[4096];
            DWORD got = 0;
            while (::ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                read.append(buffer, got);
            }
            ::CloseHandle(reader);
            EXPECT_EQ(read, text) << (pipe ? "pipe" : "file");
        }
    }
    ::DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace launcher::platform::win32
