// The Win32 platform layer under Wine: command-line quoting, the program's own arguments, the
// registry reader, UTF-8 paths and environment texts, the installer's signature check and signer
// list, and the proxy bypass list.
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/user_env.h"
#include "platform/win32/file_access.h"
#include "platform/win32/installer_trust.h"
#include "platform/win32/wide.h"
#include "platform/win32/winhttp_session.h"

namespace launcher::platform {
namespace {

// Through the program's Win32 removal: the C++ library asks the C runtime whether each entry
// exists, which on Windows finds nothing at a long-form path (and its remove_all then walks the
// same entry without end), and without the long form it is limited to MAX_PATH.
void removeTree(const std::filesystem::path& folder) {
    ::launcher::platform::removeTree(win32::toUtf8(folder.native()));
}

std::filesystem::path scratchFolder(const std::string& name) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // toWide reads the name as UTF-8, so a name such as "Zoë ✓" does not hang on how the library
    // takes narrow text.
    auto folder = std::filesystem::path(temp) / win32::toWide("launcher test " + name);
    removeTree(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string utf8(const std::filesystem::path& path) {
    return win32::toUtf8(path.native());
}

// CommandLineToArgvW, Windows' own parser, judges the result, so the quoting is checked against
// the rules programs go by rather than against a fixed text.
TEST(CommandLine, EveryArgumentArrivesUnchanged) {
    // Windows hands a program one text, not a list. A backslash is plain there except before a
    // quote, so `space and\` must become "space and\\": with one backslash the closing quote would
    // count as a letter and the next argument would run into this one. The empty argument needs a
    // pair of quotes, or it would vanish and shift those after it.
    const std::vector<std::string> arguments = {
        "plain",
        "",
        "two words",
        "tab\there",
        "quote\"inside",
        R"(trailing\)",
        R"(a\\b)",
        R"(ends\\)",
        R"(space and\)",
        R"(\"already\")",
        "C:\\Program Files\\Tool\\tool.exe",
        "Zoë ✓ 名前",
    };
    const std::wstring line = win32::commandLine(L"C:\\Program Files\\x.exe", arguments);
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
    EXPECT_EQ(std::wstring(parsed[0]), L"C:\\Program Files\\x.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(win32::toUtf8(parsed[i + 1]), arguments[i]) << "argument " << i;
    }
    ::LocalFree(parsed);
}

// Quotes appear only where an argument needs them: the empty value for setx gets a pair, or it
// would not be passed at all, while the comma, ? and & of the second line need none.
TEST(CommandLine, SimpleArgumentsAreNotQuoted) {
    // cmd /C and rundll32 read their own command line; they get plain words as plain words.
    EXPECT_EQ(win32::commandLine(L"cmd.exe", {"/C", "setx", "VTN_GEARLOFT_UUID", ""}),
              L"cmd.exe /C setx VTN_GEARLOFT_UUID \"\"");
    EXPECT_EQ(win32::commandLine(L"rundll32.exe",
                                 {"url.dll,FileProtocolHandler", "https://x.example/a?b=1&c=2"}),
              L"rundll32.exe url.dll,FileProtocolHandler https://x.example/a?b=1&c=2");
}

// The unit tests carry no manifest that switches the ANSI code page to UTF-8, so main's argv
// here is what the program's own argv is on Windows before version 1903: text outside the code
// page is lost. The test starts this program again with such an argument; the second run checks
// what it received.
TEST(ProgramArguments, NonAsciiArgumentsArriveWhole) {
    const std::string argument = "com.vtn.Zoë ✓ 名前";
    // The variable is set only for the second run, which the first one starts further down. There
    // __argv has already lost the characters outside the code page, so programArguments has to get
    // them from elsewhere. The argument was put last on the line, hence back().
    if (const auto expected = getEnv("LAUNCHER_TEST_ARGUMENT_EXPECTED")) {
        const auto arguments = programArguments(__argc, __argv);
        ASSERT_FALSE(arguments.empty());
        EXPECT_EQ(arguments.back(), *expected);
        return;
    }
    if (::GetACP() == CP_UTF8) {
        GTEST_SKIP() << "the ANSI code page is UTF-8 here; argv loses nothing";
    }
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The filter keeps the second run to this one test; without it the whole suite would run
    // again.
    std::wstring line = win32::commandLine(
        self, {"--gtest_filter=ProgramArguments.NonAsciiArgumentsArriveWhole", argument});
    // The new process gets a copy of this environment, so the variable must be there before the
    // start. It is taken out straight after, before the ASSERT can return, or this test, repeated
    // in the same process, would take itself for the second run.
    setEnv("LAUNCHER_TEST_ARGUMENT_EXPECTED", argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::SetEnvironmentVariableW(L"LAUNCHER_TEST_ARGUMENT_EXPECTED", nullptr);
    ASSERT_TRUE(started) << ::GetLastError();
    ::WaitForSingleObject(process.hProcess, INFINITE);
    // The second run's checks reach this one only as its exit code, nonzero when a check failed.
    // Starting at 1 makes an unread status a failure too.
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u) << "the second run did not receive the argument whole";
}

// Works on a test key under HKEY_CURRENT_USER, which needs no administrator's rights, made anew
// for a test and removed after it. Tests write raw values through key_ and read them back with the
// program's reader.
class RegistryReader : public ::testing::Test {
  protected:
    static constexpr const char* kKey = "Software\\LauncherServiceTest\\Uninstall\\{Tool}_is1";

    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\LauncherServiceTest");
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, win32::toWide(kKey).c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\LauncherServiceTest");
    }
    void setBytes(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    // The registry stores the bytes as given and does not add a null. withNull chooses whether it
    // is counted: "2.4.0" goes in as 12 bytes with it and 10 without, and the reader must return
    // the plain text in both cases.
    void setText(const wchar_t* name, DWORD type, const std::wstring& text, bool withNull) {
        setBytes(name, type, text.c_str(),
                 static_cast<DWORD>((text.size() + (withNull ? 1 : 0)) * sizeof(wchar_t)));
    }
    HKEY key_ = nullptr;
};

TEST_F(RegistryReader, TextValuesOnly) {
    setText(L"InstallLocation", REG_SZ, L"C:\\Users\\Zoë\\AppData\\Local\\Launcher\\", true);
    setText(L"DisplayVersion", REG_SZ, L"2.4.0", false);  // stored without its null
    setText(L"Expandable", REG_EXPAND_SZ, L"%LOCALAPPDATA%\\x", true);
    // Windows leaves an unknown variable's name standing when it expands a text, so this value
    // comes back as it was written.
    setText(L"UnknownVariable", REG_EXPAND_SZ, L"%LAUNCHER_TEST_NEVER_SET%\\x", true);
    setText(L"Empty", REG_SZ, L"", true);
    // A number is not turned into text: it reads as absent, like a value that does not exist,
    // whereas an empty text is present and empty.
    const DWORD number = 7;
    setBytes(L"Number", REG_DWORD, &number, sizeof number);

    struct Case {
        const char* name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"InstallLocation", "C:\\Users\\Zoë\\AppData\\Local\\Launcher\\"},
        {"DisplayVersion", "2.4.0"},
        {"Expandable", getEnv("LOCALAPPDATA").value_or("?") + "\\x"},  // expanded
        {"UnknownVariable", "%LAUNCHER_TEST_NEVER_SET%\\x"},
        {"Empty", ""},
        {"Number", std::nullopt},
        {"Missing", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readRegistryString(RegistryHive::CurrentUser, kKey, c.name), c.expected)
            << c.name;
    }
    EXPECT_TRUE(registryKeyExists(RegistryHive::CurrentUser, kKey));
    EXPECT_FALSE(registryKeyExists(RegistryHive::CurrentUser, "Software\\LauncherServiceTest\\No"));
    EXPECT_FALSE(registryKeyExists(RegistryHive::LocalMachine, kKey));
    EXPECT_EQ(readRegistryString(RegistryHive::LocalMachine, kKey, "DisplayVersion"), std::nullopt);
}

// A 32-bit installer (most of them) records itself under WOW6432Node: the 32-bit view of
// HKLM\Software. The 64-bit view is asked first; the 32-bit one only for a key the first lacks.
class MachineRegistryViews : public ::testing::Test {
  protected:
    // Windows keeps this part of HKLM\Software once for 64-bit and once for 32-bit programs; the
    // view flag passed with a key path selects the copy.
    static constexpr const char* kOnly32 =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{LauncherTest32}_is1";
    static constexpr const char* kBoth =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{LauncherTestBoth}_is1";

    // TearDown runs first to clear what an interrupted run left. Writing here needs an
    // administrator's rights. A failed ASSERT in write returns from write alone, but GoogleTest
    // then skips the test's body, as SetUp has recorded a fatal failure.
    void SetUp() override {
        TearDown();
        write(kOnly32, KEY_WOW64_32KEY, L"InstallLocation", REG_EXPAND_SZ, L"%SystemRoot%\\Tool");
        write(kOnly32, KEY_WOW64_32KEY, L"DisplayVersion", REG_SZ, L"3.2.1");
        write(kBoth, KEY_WOW64_32KEY, L"DisplayVersion", REG_SZ, L"32-bit record");
        write(kBoth, KEY_WOW64_64KEY, L"DisplayVersion", REG_SZ, L"64-bit record");
    }
    void TearDown() override {
        for (const char* key : {kOnly32, kBoth}) {
            // A deletion reaches one view only, so both are gone through for both keys. Where a
            // view lacks the key, as the 64-bit one lacks kOnly32, the call just fails and its
            // result is not looked at.
            for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
                ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, win32::toWide(key).c_str(), view, 0);
            }
        }
    }
    // Creates the key in the given view, or opens it when an earlier call made it, so several
    // values can go into one key. The size counts the closing null.
    static void write(const char* keyPath, REGSAM view, const wchar_t* name, DWORD type,
                      const std::wstring& text) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, win32::toWide(keyPath).c_str(), 0, nullptr,
                                    0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
};

TEST_F(MachineRegistryViews, RecordOnlyIn32BitViewIsFound) {
    wchar_t windows[MAX_PATH];
    // InstallLocation was stored with %SystemRoot% in it, so the expected text is built from the
    // variable's value; expansion has to work in the 32-bit view too.
    ASSERT_GT(::GetEnvironmentVariableW(L"SystemRoot", windows, MAX_PATH), 0u);
    EXPECT_TRUE(registryKeyExists(RegistryHive::LocalMachine, kOnly32));
    EXPECT_EQ(readRegistryString(RegistryHive::LocalMachine, kOnly32, "InstallLocation"),
              win32::toUtf8(windows) + "\\Tool");
    EXPECT_EQ(readRegistryString(RegistryHive::LocalMachine, kOnly32, "DisplayVersion"), "3.2.1");
    EXPECT_EQ(readRegistryString(RegistryHive::LocalMachine, kOnly32, "Missing"), std::nullopt);
    // Per-user keys have one view only.
    EXPECT_FALSE(registryKeyExists(RegistryHive::CurrentUser, kOnly32));
}

// The two records differ in text, so the answer shows which view was read.
TEST_F(MachineRegistryViews, The64BitRecordWinsWhenBothExist) {
    EXPECT_EQ(readRegistryString(RegistryHive::LocalMachine, kBoth, "DisplayVersion"),
              "64-bit record");
}

TEST(Utf8Paths, FilesUnderNonAsciiAndLongNames) {
    const auto folder = scratchFolder("Zoë ✓");
    // Deeper than MAX_PATH characters in total.
    std::string deep = utf8(folder);
    for (int i = 0; i < 12; ++i) {
        deep += "\\folder with a rather long name " + std::to_string(i);
    }
    ASSERT_TRUE(makeFolders(deep, 0755)) << deep;
    EXPECT_TRUE(makeFolders(deep, 0755)) << "an existing folder is success";
    // Wine has no MAX_PATH limit; what keeps Windows from refusing the path is its long form.
    EXPECT_EQ(win32::apiPath(deep), L"\\\\?\\" + win32::toWide(deep));

    const std::string file = utf8(folder) + "\\state ✓.json";
    ASSERT_TRUE(replaceFileAtomically(file, "first", 0644));
    ASSERT_TRUE(replaceFileAtomically(file, "second, longer", 0644));
    ASSERT_TRUE(appendToFile(file, " + more", 0644, nullptr));
    // Read back through the C++ library, apart from the program's reader. The file lies directly
    // in the scratch folder, so its path is short enough without the long form.
    std::ifstream in(std::filesystem::path(win32::toWide(file)), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "second, longer + more");
    // The two are the first of the deep folders and the state file; a temporary file left by a
    // replace would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2)
        << "no temporary file is left behind";

    auto digest = md5File(file);
    ASSERT_TRUE(digest);
    EXPECT_EQ((*digest)[0], (*md5("second, longer + more"))[0]);
    EXPECT_EQ(*digest, *md5("second, longer + more"));

    // Appending does not make a missing folder, and the flag, false before the call, has to say
    // that opening was what failed.
    bool openFailed = false;
    EXPECT_FALSE(appendToFile(utf8(folder) + "\\missing\\x.log", "x", 0644, &openFailed));
    EXPECT_TRUE(openFailed);
    removeTree(folder);
}

TEST(Utf8Environment, SetReadListAndTellEmptyFromUnset) {
    setEnv("LAUNCHER_TEST_VALUE", "Zoë ✓ C:\\x");
    EXPECT_EQ(getEnv("LAUNCHER_TEST_VALUE"), "Zoë ✓ C:\\x");
    bool listed = false;
    for (const auto& [name, value] : listEnv()) {
        listed = listed || (name == "LAUNCHER_TEST_VALUE" && value == "Zoë ✓ C:\\x");
    }
    EXPECT_TRUE(listed);
    // Windows can hold a variable with no text, but GetEnvironmentVariableW returns 0 for it as
    // for a missing one; only the last error tells them apart. getEnv has to keep the two
    // separate: empty text here, nullopt below. folderVariable gives empty text for an unset one.
    setEnv("LAUNCHER_TEST_VALUE", "");
    EXPECT_EQ(getEnv("LAUNCHER_TEST_VALUE"), "");
    EXPECT_EQ(getEnv("LAUNCHER_TEST_NEVER_SET"), std::nullopt);
    EXPECT_EQ(folderVariable("LAUNCHER_TEST_NEVER_SET"), "");
}

TEST(AccountName, DomainAndUser) {
    const std::string name = accountName();
    const auto slash = name.find('\\');
    ASSERT_NE(slash, std::string::npos) << name;
    EXPECT_GT(slash, 0u);
    EXPECT_LT(slash + 1, name.size());
}

TEST(InstallerStart, UnsignedFileIsNotStarted) {
    const auto folder = scratchFolder("installer");
    const auto marker = folder / L"started";
    // A copy of cmd.exe would run and create the marker; without a signature it fails the check
    // that comes before any start.
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    const auto installer = folder / L"setup tool.exe";
    std::filesystem::copy_file(std::filesystem::path(system) / L"cmd.exe", installer);
    // Wine's cmd.exe is unsigned; the test means nothing where the copy is signed.
    auto result = verifyInstallerSignature(utf8(installer));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text.find("signature check of " + utf8(installer) + " failed"),
              std::string::npos)
        << result.error().text;
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A path with no file and an empty path have to fail the check as well.
    auto missing = verifyInstallerSignature(utf8(folder / L"missing.exe"));
    EXPECT_FALSE(missing);
    auto empty = verifyInstallerSignature("");
    EXPECT_FALSE(empty);
    removeTree(folder);
}

// A certificate whose thumbprints were computed apart from the program (openssl x509
// -fingerprint): subject O=Veltrane Technologies AG, CN=Veltrane Test Publisher.
constexpr const char* kPublisherCertificate =
    "MIIB3zCCAYWgAwIBAgIUViabMpbsQbf0FYa4JuiGDNpKDn0wCgYIKoZIzj0EAwIw"
    "RTEhMB8GA1UECgwYVmVsdHJhbmUgVGVjaG5vbG9naWVzIEFHMSAwHgYDVQQDDBdW"
    "ZWx0cmFuZSBUZXN0IFB1Ymxpc2hlcjAeFw0yNjEyMTUyMzU2MjRaFw0zNjEyMTIy"
    "MzU2MjRaMEUxITAfBgNVBAoMGFZlbHRyYW5lIFRlY2hub2xvZ2llcyBBRzEgMB4G"
    "A1UEAwwXVmVsdHJhbmUgVGVzdCBQdWJsaXNoZXIwWTATBgcqhkjOPQIBBggqhkjO"
    "PQMBBwNCAARqD8bO6KfE4+xGTkZR81FE4BU+tPhlzLuBSnR0s62jgf411uQGxW41"
    "kXTeb4zT13sQ7cTAAztTzHSS2+bb1cTco1MwUTAdBgNVHQ4EFgQUUCVQtQwhJJA5"
    "DrcMaS/FkUq8MGMwHwYDVR0jBBgwFoAUUCVQtQwhJJA5DrcMaS/FkUq8MGMwDwYD"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBc4Og6yEa9LJHLSyMiogL6"
    "b5VuZWvUoACjJgIOExjsCAIhAL9dwnbEZuSgVzXCbnwjWojHI7RWVgyo+C0BxkNZ"
    "pc98";

TEST(InstallerSigners, ThumbprintOrCommonNameOfTheSubject) {
    BYTE der[1024];
    // On input the room in der, on output the number of bytes decoded, which the next call takes
    // as the certificate's length.
    DWORD size = sizeof der;
    ASSERT_TRUE(::CryptStringToBinaryA(kPublisherCertificate, 0, CRYPT_STRING_BASE64, der, &size,
                                       nullptr, nullptr));
    const PCCERT_CONTEXT certificate =
        ::CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, size);
    ASSERT_NE(certificate, nullptr);
    struct Case {
        const char* list;
        bool admitted;
    };
    // An empty list, or one of separators alone, sets no limit and admits this signer. A name must
    // equal the whole common name, case included; the organization's name or the beginning of the
    // common name does not do. Thumbprints of 40 or 64 hex digits are compared without regard to
    // case, and in the shorter form colons and spaces are passed over too; one wrong last digit is
    // refused. Entries are parted by semicolons, spaces around them dropped, and one match is
    // enough.
    const Case cases[] = {
        {"", true},
        {" ; ", true},
        {"Veltrane Test Publisher", true},
        {"Other Publisher; Veltrane Test Publisher ", true},
        {"veltrane test publisher", false},
        {"Veltrane Technologies AG", false},
        {"Veltrane Test", false},
        {"4E:76:7B:31:34:9B:F3:34:9E:93:4F:C8:F1:2A:C1:FB:EE:CC:74:94", true},
        {"4e767b31349bf3349e934fc8f12ac1fbeecc7494", true},
        {"4e 76 7b 31 34 9b f3 34 9e 93 4f c8 f1 2a c1 fb ee cc 74 94", true},
        {"4e767b31349bf3349e934fc8f12ac1fbeecc7495", false},
        {"A0897ACD876814A04EDC3BE6987E2D8FB98B569A7008F1D2248A47356C3E7AD4", true},
        {"A0897ACD876814A04EDC3BE6987E2D8FB98B569A7008F1D2248A47356C3E7AD5", false},
        // A thumbprint cut short is no thumbprint, nor the subject's name.
        {"4e767b31349bf3349e934fc8f12ac1fbeecc74", false},
        {"Other Publisher;4E767B31349BF3349E934FC8F12AC1FBEECC7494", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::isListedSigner(certificate, win32::splitSignerList(c.list)), c.admitted)
            << "signers \"" << c.list << "\"";
    }
    ::CertFreeCertificateContext(certificate);
}

TEST(StartProgram, ExitCodesAndMissingFiles) {
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    const std::string cmd = win32::toUtf8(system) + "\\cmd.exe";
    EXPECT_TRUE(startProgram(cmd, {"/C", "exit 0"}));
    // The message has to name the step and the path; the reason after them is left open.
    const auto missing = startProgram("C:\\no such folder\\tool.exe", {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.starts_with("exec: C:\\no such folder\\tool.exe: "))
        << missing.error().text;
}

TEST(NoProxy, Matching) {
    struct Case {
        const char* list;
        const char* host;
        unsigned port;
        bool bypass;
    };
    // An entry stands for its domain and the hosts below it, but only at a dot:
    // notveltrane.example ends in veltrane.example and still does not match. A port in an entry
    // must equal the request's, so :8443 does not cover 443. Case and the spaces around an entry
    // do not count. Unlike the signer list, an empty list matches nothing.
    const Case cases[] = {
        {"*", "updates.veltrane.example", 443, true},
        {"veltrane.example", "updates.veltrane.example", 443, true},
        {"veltrane.example", "veltrane.example", 443, true},
        {".veltrane.example", "updates.veltrane.example", 443, true},
        {"*.veltrane.example", "updates.veltrane.example", 443, true},
        {"veltrane.example", "notveltrane.example", 443, false},
        {"other.example, Updates.Veltrane.Example", "updates.veltrane.example", 443, true},
        {"updates.veltrane.example:8443", "updates.veltrane.example", 443, false},
        {"updates.veltrane.example:443", "updates.veltrane.example", 443, true},
        {"", "updates.veltrane.example", 443, false},
        {" , ", "updates.veltrane.example", 443, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::noProxyMatches(c.list, c.host, c.port), c.bypass)
            << "NO_PROXY=" << c.list << " host " << c.host << ":" << c.port;
    }
}

}  // namespace
}  // namespace launcher::platform
