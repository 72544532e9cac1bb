// The update-site catalogue, the version choice, the download addresses and the sign-in texts.
#include <gtest/gtest.h>

#include "commands/authentication.h"
#include "commands/download_tool.h"
#include "commands/update_site.h"
#include "commands/url_query.h"
#include "platform/crypto.h"
#include "storage/locations.h"

namespace {

using namespace launcher;

class UpdatesChoice : public testing::Test {
  protected:
    // Downloads count only if their file type ends in one of these extensions. The list lives in
    // the shared locations(), so it is set before each test instead of relying on what an earlier
    // one left there.
    void SetUp() override { locations().allowedInstallerExtensions = {"exe", "msi", "zip"}; }
};

// All three parameters are strings, so swapped arguments would still compile; the order is system,
// file type, address.
DownloadURLMap download(std::string os, std::string fileType, std::string url) {
    DownloadURLMap d;
    d.OS = std::move(os);
    d.FileType = std::move(fileType);
    d.URL = std::move(url);
    return d;
}

// The text goes into the Version member. The key under which a test files the result is separate
// and may differ from it.
VersionKeys version(std::string text, std::int64_t number, std::vector<DownloadURLMap> downloads) {
    VersionKeys v;
    v.Version = std::move(text);
    v.VersionNumeric = number;
    v.DownloadURLs = std::move(downloads);
    return v;
}

// The three functions work as a chain: getVersionKeys lists a key for each download that fits the
// system and the extensions, sortVersionKeys orders the keys as text, and
// getMaxVersionAndUpdateURL walks that order and keeps the version with the largest number.
TEST_F(UpdatesChoice, NewestWindowsVersionFollowsTheSortedKeys) {
    struct Case {
        const char* name;
        VersionObject versions;
        std::vector<std::string> expectedKeys;  // sorted
        VersionChoice expected;
    };
    const auto win = [](const char* url) { return download("windows", "exe", url); };
    // In the first row "1.10" sorts ahead of "1.9" because '1' comes before '9'. The walk starts
    // with number 10, and 9 does not replace it, so the result is u10. Replacement needs a
    // strictly larger number, which is why the first key keeps a tie. Within one version the rule
    // is the reverse: the last fitting download supplies the address.
    const Case cases[] = {
        {"1.10 sorts before 1.9 and has the larger number",
         {{"1.9", version("1.9", 9, {win("u9")})}, {"1.10", version("1.10", 10, {win("u10")})}},
         {"1.10", "1.9"},
         {"1.10", "u10", 10}},
        {"equal numbers: the first key wins",
         {{"b", version("B", 5, {win("ub")})}, {"a", version("A", 5, {win("ua")})}},
         {"a", "b"},
         {"A", "ua", 5}},
        {"a first key with a small number is only replaced by a larger one",
         {{"1.0", version("1.0", 7, {win("u1")})}, {"2.0", version("2.0", 3, {win("u2")})}},
         {"1.0", "2.0"},
         {"1.0", "u1", 7}},
        {"two Windows downloads: listed twice, the later one supplies the URL",
         {{"3.0", version("3.0", 30,
                          {download("windows", "exe", "exe-url"),
                           download("windows", "msi", "msi-url")})}},
         {"3.0", "3.0"},
         {"3.0", "msi-url", 30}},
        {"letter case of os and file type does not matter; other systems and types do not count",
         {{"1", version("1", 1, {download("Windows", "EXE", "ok")})},
          {"2", version("2", 2, {download("linux", "exe", "no")})},
          {"3", version("3", 3, {download("windows", "tar.gz", "no")})}},
         {"1"},
         {"1", "ok", 1}},
        {"a suffix test on the file type: selfextractingzip qualifies",
         {{"1", version("1", 1, {download("windows", "selfextractingzip", "zip-url")})}},
         {"1"},
         {"1", "zip-url", 1}},
        {"the version text is the member, not the key",
         {{"key", version("4.2.0", 42, {win("u")})}},
         {"key"},
         {"4.2.0", "u", 42}},
        {"no Windows download: the empty choice",
         {{"1", version("1", 1, {download("linux", "zip", "x")})}},
         {},
         {"", "", 0}},
    };
    for (const auto& c : cases) {
        auto keys = getVersionKeys(c.versions, "windows");
        // Sorting has to come before the choice, since the position in the list settles ties
        // between equal numbers.
        sortVersionKeys(keys);
        EXPECT_EQ(keys, c.expectedKeys) << c.name;
        const auto choice = getMaxVersionAndUpdateURL(c.versions, keys, "windows");
        EXPECT_EQ(choice.version, c.expected.version) << c.name;
        EXPECT_EQ(choice.url, c.expected.url) << c.name;
        EXPECT_EQ(choice.versionNumeric, c.expected.versionNumeric) << c.name;
    }
}

TEST_F(UpdatesChoice, CatalogueReadingRules) {
    struct Case {
        const char* name;
        const char* body;
        // A failure does not mean an empty result: the entries read so far stay available beside
        // it, and the checks below hold for failing rows too.
        bool fails;
        std::int64_t number;  // of the first version of the first entry
        std::size_t downloads;
    };
    // The name of the download list is accepted in either letter case. A versionNumeric of "3" in
    // quotes is not converted: the number stays 0 and a failure is set, yet the one download
    // behind it is still read. A fraction such as 3.5 is not rounded but treated the same way. An
    // empty version object is no failure and leaves number and downloads at zero.
    const Case cases[] = {
        {"exact names", R"([{"featureId":"f","versions":{"1":{"versionNumeric":3,
            "DownloadURLs":[{"os":"windows","filetype":"exe","url":"u"}]}}}])",
         false, 3, 1},
        {"download list in lower case", R"([{"featureId":"f","versions":{"1":{"versionNumeric":3,
            "downloadurls":[{"os":"windows","filetype":"exe","url":"u"}]}}}])",
         false, 3, 1},
        {"number written as text fails but fills the rest",
         R"([{"featureId":"f","versions":{"1":{"versionNumeric":"3",
            "DownloadURLs":[{"os":"windows","filetype":"exe","url":"u"}]}}}])",
         true, 0, 1},
        {"number with a fraction fails",
         R"([{"featureId":"f","versions":{"1":{"versionNumeric":3.5}}}])", true, 0, 0},
        {"unknown members are ignored", R"([{"featureId":"f","extra":[1,2],"versions":{"1":{}}}])",
         false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto read = readUpdateSiteCatalogue(c.body);
        EXPECT_EQ(read.failure.has_value(), c.fails) << c.name;
        // ASSERT, because the lines below index the first entry and would read past the end of an
        // empty list.
        ASSERT_EQ(read.entries.size(), 1u) << c.name;
        EXPECT_EQ(read.entries[0].FeatureID, "f") << c.name;
        ASSERT_EQ(read.entries[0].Versions.size(), 1u) << c.name;
        const auto& v = read.entries[0].Versions.begin()->second;
        EXPECT_EQ(v.VersionNumeric, c.number) << c.name;
        EXPECT_EQ(v.DownloadURLs.size(), c.downloads) << c.name;
    }
    // Text that is no JSON at all gives a failure without entries, unlike the partly readable rows
    // above.
    const auto notJson = readUpdateSiteCatalogue("<html>");
    EXPECT_TRUE(notJson.failure);
    EXPECT_TRUE(notJson.entries.empty());
    // The top level must be an array; a single entry outside one is refused.
    EXPECT_TRUE(readUpdateSiteCatalogue(R"({"featureId":"f"})").failure);
}

TEST(UpdatesDownloadAddresses, MetadataUrlAndLocalFileName) {
    struct Case {
        const char* download;
        const char* metadata;
        const char* file;
    };
    // One "/download" at the end of the path is removed in any letter case, and the query behind
    // it is kept: "tool_a/download?sig=x" becomes "tool_a?sig=x". Only one is removed, so
    // "a/download/download" leaves a file called "download". The file name is the last path
    // element without query or fragment, and a backslash separates elements as well. Where no
    // usable name remains, as for "..", a closing slash or empty text, the result is ".".
    const Case cases[] = {
        {"https://h/files/setup.exe/download", "https://h/files/setup.exe", "setup.exe"},
        {"https://h/files/tool_a/download", "https://h/files/tool_a", "tool_a"},
        {"https://h/files/tool_a/Download", "https://h/files/tool_a", "tool_a"},
        {"https://h/files/tool_a/download?sig=x", "https://h/files/tool_a?sig=x", "tool_a"},
        {"https://h/files/a/download/download", "https://h/files/a/download", "download"},
        {"https://h/files/setup.msi", "https://h/files/setup.msi", "setup.msi"},
        {"https://h/files/x.exe#frag", "https://h/files/x.exe#frag", "x.exe"},
        {"https://h/files/..", "https://h/files/..", "."},
        {"https://h/files/a\\..\\..\\evil.exe", "https://h/files/a\\..\\..\\evil.exe", "evil.exe"},
        {"https://h/", "https://h/", "."},
        {"", "", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(metadataURL(c.download), c.metadata) << c.download;
        // The name is taken from the metadata address, because the download address itself would
        // often give just "download".
        EXPECT_EQ(localFileName(metadataURL(c.download)), c.file) << c.download;
    }
}

TEST(UpdatesDownloadAddresses, TransferUrlSortsAndEncodesTheQuery) {
    struct Case {
        const char* download;
        const char* transfer;
    };
    // The query is taken apart, noredirect is set to true in place of all its earlier values, and
    // the keys are written back in sorted order. Values of one key keep their order, so k=2 stays
    // ahead of k=1, and a bare "k" gains an equals sign. A pair with a semicolon in it is dropped.
    // Values are decoded and encoded again, which turns %7E into "~" but leaves %21 alone. A
    // fragment stays behind the query.
    const Case cases[] = {
        {"https://h/f/download", "https://h/f/download?noredirect=true"},
        {"https://h/f/download?b=2&a=1", "https://h/f/download?a=1&b=2&noredirect=true"},
        {"https://h/f?noredirect=false&noredirect=0&z=1", "https://h/f?noredirect=true&z=1"},
        {"https://h/f?q=a+b%21&x=%7E", "https://h/f?noredirect=true&q=a+b%21&x=~"},
        {"https://h/f?k=2&k=1&k", "https://h/f?k=2&k=1&k=&noredirect=true"},
        {"https://h/f?a;b=1&ok=1", "https://h/f?noredirect=true&ok=1"},
        {"https://h/f?x=1#part", "https://h/f?noredirect=true&x=1#part"},
    };
    for (const auto& c : cases) {
        const auto transfer = transferURL(c.download);
        ASSERT_TRUE(transfer) << c.download;
        EXPECT_EQ(*transfer, c.transfer) << c.download;
    }
    // No address comes back when the port is not a number or a percent sign is not followed by two
    // hex digits.
    EXPECT_FALSE(transferURL("https://h:port/x"));
    EXPECT_FALSE(transferURL("https://h/x?bad=%zz"));
}

TEST(UpdatesDownloadAddresses, WhichUrlsGetSignInAndTheToken) {
    struct Case {
        const char* url;
        bool internal;
        bool bearer;
    };
    // The two answers are separate: files.veltrane.example may carry the token over https without
    // counting as internal. The scheme is compared without regard to letter case, and the same
    // host over http or ftp gets neither.
    const Case cases[] = {
        {"https://files.veltrane.example/f", false, true},
        {"HTTPS://files.veltrane.example/f", false, true},
        {"http://files.veltrane.example/f", false, false},
        {"https://artifacts.veltrane.internal/f", true, true},
        {"https://mirror.example/?from=artifacts.veltrane.internal", true, true},
        {"ftp://files.veltrane.example/f", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isInternalArtifactURL(c.url), c.internal) << c.url;
        EXPECT_EQ(mayCarryBearerToken(c.url), c.bearer) << c.url;
    }
}

TEST(UpdatesDownloadAddresses, FindAndMetadataMd5) {
    // The pair holds the index and whether the text was found. With duplicates the first index is
    // returned: "2.0" sits at 1 and 2, and the result is 1.
    EXPECT_EQ(Find({"1.0", "2.0", "2.0"}, "2.0"), std::make_pair(1, true));
    // Entries are compared whole, so "1" does not match "1.0"; the index is then -1.
    EXPECT_EQ(Find({"1.0"}, "1"), std::make_pair(-1, false));
    struct Case {
        const char* body;
        const char* md5;
    };
    // The member name matches in either letter case. Any reading failure gives an empty text, even
    // when it lies in another member: a size written as "12" discards a readable md5. That is
    // stricter than readUpdateSiteCatalogue, which keeps what it could read.
    const Case cases[] = {
        {R"({"md5":"0123abc","size":12,"isExportControlled":false})", "0123abc"},
        {R"({"MD5":"f00"})", "f00"},
        {R"({"name":"x"})", ""},
        {R"({"md5":"f00","size":"12"})", ""},
        {R"({"md5":7})", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readToolMetaDataMd5(c.body), c.md5) << c.body;
    }
}

TEST(UpdatesSignIn, PkceAndTheTextsSentToTheServer) {
    // RFC 7636, appendix B.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const auto digest = platform::sha256(verifier);
    ASSERT_TRUE(digest);
    // The digest is raw bytes and may contain a zero, so its length is passed along; a view made
    // from the pointer alone would end at the first zero.
    EXPECT_EQ(base64Url({reinterpret_cast<const char*>(digest->data()), digest->size()}),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // These bytes need both characters in which the URL alphabet differs: ordinary base64 would
    // give "+/8=". The padding is left off as well.
    EXPECT_EQ(base64Url("\xfb\xff"), "-_8");
    EXPECT_EQ(base64Url("f"), "Zg");

    const auto pkce = makePkce();
    ASSERT_TRUE(pkce);
    // 32 bytes are 256 bits, which at six bits a character fill 43 characters without padding.
    EXPECT_EQ(pkce->verifier.size(), 43u);
    EXPECT_EQ(pkce->verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The challenge is the digest of the verifier's 43 characters as text, not of the bytes they
    // encode.
    const auto challengeDigest = platform::sha256(pkce->verifier);
    EXPECT_EQ(pkce->challenge, base64Url({reinterpret_cast<const char*>(challengeDigest->data()),
                                          challengeDigest->size()}));

    // The redirect address must be the same here and in the token request below, since the server
    // compares the two.
    EXPECT_EQ(authorizationURL("CH"),
              "https://login.veltrane.example/as/authorization.oauth2?client_id=gearloft&"
              "redirect_uri=http://localhost:45210/veltrane-gearloft/oidc/callback&"
              "response_type=code&scope=openid profile email&code_challenge=CH&"
              "code_challenge_method=S256");
    // Letters and the characters - _ . ~ pass through unencoded, so an ordinary code arrives
    // unchanged.
    EXPECT_EQ(tokenRequestBody("abc-_.~XYZ", "VER"),
              "&client_id=gearloft&code=abc-_.~XYZ&redirect_uri=http://localhost:45210/"
              "veltrane-gearloft/oidc/callback&code_verifier=VER&grant_type=authorization_code");
    // A code cannot add fields to the token request.
    EXPECT_EQ(tokenRequestBody("x&grant_type=password", "V"),
              "&client_id=gearloft&code=x%26grant_type%3Dpassword&redirect_uri=http://"
              "localhost:45210/veltrane-gearloft/oidc/callback&code_verifier=V&grant_type="
              "authorization_code");
}

}  // namespace
