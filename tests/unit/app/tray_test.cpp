/*
 * Checks the tooltip text made from a path and the raw bytes of the embedded icon. The icon test
 * walks the file as a reader would: header, then seven directory entries, then the image each
 * entry points to, carrying the expected start of the next image from one pass to the next.
 */
#include <gtest/gtest.h>

#include "app/tray.h"

namespace launcher {
namespace {

// An abbreviated path is its first three bytes, "..." and its last component, with trailing
// separators dropped and both slash kinds recognised. A name without separators is its own last
// component, so the 26 letters come out longer than they went in.
TEST(TrayTooltip, WholeUpTo25BytesAbbreviatedAfter) {
    const struct {
        std::string location, tooltip;
    } cases[] = {
        {"", "Launcher Service 2.0 ()"},
        // 25 bytes: whole; 26 bytes: abbreviated.
        {"C:\\Veltrane\\Launcher12345", "Launcher Service 2.0 (C:\\Veltrane\\Launcher12345)"},
        {"C:\\Veltrane\\Launcher123456", "Launcher Service 2.0 (C:\\...Launcher123456)"},
        {"C:\\Program Files\\Veltrane\\LauncherService\\",
         "Launcher Service 2.0 (C:\\...LauncherService)"},
        {"/opt/veltrane/launcher-service//", "Launcher Service 2.0 (/op...launcher-service)"},
        {"C:\\Program Files/Veltrane/Service", "Launcher Service 2.0 (C:\\...Service)"},
        {"abcdefghijklmnopqrstuvwxyz", "Launcher Service 2.0 (abc...abcdefghijklmnopqrstuvwxyz)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trayTooltip(c.location), c.tooltip) << c.location;
    }
}

}  // namespace
}  // namespace launcher

#include "resources/launcher_icon.h"

namespace launcher {
namespace {

TEST(TrayIcon, HoldsTheSevenImagesTheLargestAsPng) {
    const auto icon = launcherIcon();
    // A 6-byte header and seven 16-byte entries make 118 bytes. The readers below don't check
    // bounds, so the test stops here if the data is shorter.
    ASSERT_GE(icon.size(), 6u + 7 * 16);
    const auto byteAt = [&](std::size_t i) { return std::to_integer<unsigned>(icon[i]); };
    // Icon fields are little-endian: the bytes 20 00 in hex read as 32.
    const auto word = [&](std::size_t i) { return byteAt(i) | (byteAt(i + 1) << 8); };
    const auto dword = [&](std::size_t i) { return word(i) | (word(i + 2) << 16); };
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(word(2), 1u);  // an icon, not a cursor
    ASSERT_EQ(word(4), 7u);
    const std::pair<unsigned, unsigned> expected[] = {{32, 8},  {48, 8},  {16, 8}, {256, 32},
                                                      {48, 32}, {32, 32}, {16, 32}};
    std::size_t end = 6 + 7 * 16;
    for (std::size_t i = 0; i < 7; ++i) {
        const std::size_t entry = 6 + 16 * i;
        // The width has a single byte in the entry, so 256 is stored as 0.
        EXPECT_EQ(byteAt(entry) == 0 ? 256u : byteAt(entry), expected[i].first) << i;
        EXPECT_EQ(word(entry + 6), expected[i].second) << i;
        const std::size_t size = dword(entry + 8);
        const std::size_t offset = dword(entry + 12);
        EXPECT_EQ(offset, end) << i;  // images follow one another without gaps
        // Stops before the image is read if its entry points past the end of the data.
        ASSERT_LE(offset + size, icon.size());
        if (expected[i].first == 256) {
            // The large image is a PNG (a quarter of a megabyte as a DIB): RGBA, 8 bits a
            // channel. Its header's numbers are big-endian.
            ASSERT_GE(size, 8u + 25);
            constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
            for (std::size_t k = 0; k < sizeof signature; ++k) {
                EXPECT_EQ(byteAt(offset + k), signature[k]) << k;
            }
            const auto bigEndian = [&](std::size_t at) {
                return (byteAt(at) << 24) | (byteAt(at + 1) << 16) | (byteAt(at + 2) << 8) |
                       byteAt(at + 3);
            };
            // The first chunk follows the 8-byte signature. Its length takes 4 bytes, so its type
            // is at 12 and its data starts at 16.
            EXPECT_EQ(bigEndian(offset + 12), 0x49484452u);  // IHDR
            EXPECT_EQ(bigEndian(offset + 16), 256u);         // width
            EXPECT_EQ(bigEndian(offset + 20), 256u);         // height
            EXPECT_EQ(byteAt(offset + 24), 8u);              // bits per channel
            EXPECT_EQ(byteAt(offset + 25), 6u);              // colour type: RGBA
        } else {
            EXPECT_EQ(dword(offset + 4), expected[i].first) << i;   // DIB width
            EXPECT_EQ(word(offset + 14), expected[i].second) << i;  // DIB bits per pixel
        }
        end = offset + size;
    }
    // The last image has to finish exactly at the end, leaving no stray bytes.
    EXPECT_EQ(end, icon.size());
}

}  // namespace
}  // namespace launcher
