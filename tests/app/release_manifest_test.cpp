/*
 * Tests of ParseReleaseManifest. Each manifest line gives a 64-character hash, a size and a
 * relative path. Accepted text yields ReleaseFile entries with backslash paths and sizes. Rejected
 * text yields false and a problem message naming the first offending line.
 */
#include <gtest/gtest.h>

#include "app/release_manifest.h"

namespace {

// 64 characters, the length of a SHA-256 digest in hexadecimal, so every line passes the hash
// check and only the size or path decides.
const std::string kHash(64, 'f');

// Expects the parse to fail, printing the text if it does not, and returns the message so each
// case can compare it exactly.
std::wstring Problem(const std::string& text) {
    std::vector<ReleaseFile> files;
    std::wstring problem;
    EXPECT_FALSE(ParseReleaseManifest(text, files, problem)) << text;
    return problem;
}

}  // namespace

TEST(ReleaseManifest, ReadsSizesAndPaths) {
    std::vector<ReleaseFile> files;
    std::wstring problem;
    // Byte-order mark, comments, CR LF and LF, "/" read as "\", a blank in a name, UTF-8.
    const std::string text = "\xEF\xBB\xBF# files\r\n" + kHash + " 12 Uninstall.exe\r\n\n" +
                             kHash + " 0 Branding/My Brand.ico\n" + kHash +
                             " 9223372036854775807 Caf\xC3\xA9\\big.bin";
    ASSERT_TRUE(ParseReleaseManifest(text, files, problem)) << testing::PrintToString(problem);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, L"Uninstall.exe");
    EXPECT_EQ(files[0].size, 12u);
    EXPECT_EQ(files[1].path, L"Branding\\My Brand.ico");
    EXPECT_EQ(files[2].path, L"Caf\u00e9\\big.bin");
    // 9223372036854775807 is 2^63 − 1, the largest signed 64-bit value, and is still accepted.
    EXPECT_EQ(files[2].size, 9223372036854775807u);
}

TEST(ReleaseManifest, RefusesWhatIsNotAReleaseFile) {
    EXPECT_EQ(Problem("# nothing\n"), L"it lists no file");
    EXPECT_EQ(Problem("abc 1 a.exe\n"), L"line 1 is not \"<SHA-256> <size> <path>\"");
    EXPECT_EQ(Problem(kHash + " x a.exe\n"), L"line 1 has no valid size");
    // Twenty digits exceed even the unsigned 64-bit maximum of about 1.8 × 10^19, so an
    // overflowing size counts as no valid size.
    EXPECT_EQ(Problem(kHash + " 99999999999999999999 a.exe\n"), L"line 1 has no valid size");
    for (const char* path : {"..\\a.exe", "a\\..\\..\\b", "C:\\Windows\\a.exe", "\\a.exe",
                             "a\\\\b", "a.exe:stream", "a\\"}) {
        EXPECT_EQ(Problem(kHash + " 1 " + path + "\n"),
                  L"line 1 names a path outside the release folder")
            << path;
    }
    // Windows drops a trailing dot or blank: another name for a listed file.
    for (const char* path : {"VuClient.exe.", "VuClient.exe ", "Help.\\a.txt"}) {
        EXPECT_EQ(Problem(kHash + " 1 " + path + "\n"),
                  L"line 1 names a path that Windows would change (a piece ending in a dot or a "
                  L"blank)")
            << path;
    }
    for (const char* path : {"aux", "Help\\nul.txt", "com1\\a.txt"}) {
        EXPECT_EQ(Problem(kHash + " 1 " + path + "\n"),
                  L"line 1 names a device, not a file (a piece such as CON, NUL.txt or COM1)")
            << path;
    }
    EXPECT_EQ(Problem(kHash + " 1 Uninstall.release-manifest.txt\n"),
              L"line 1 names the manifest itself");
    // Duplicates are matched without regard to case, as Windows names are, and the message names
    // the second line.
    EXPECT_EQ(Problem(kHash + " 1 a.exe\n" + kHash + " 1 A.EXE\n"),
              L"line 2 lists a file a second time");
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this text fails before any line is read.
    EXPECT_EQ(Problem("\xFF\xFE"), L"it is not UTF-8 text");
    // Only the uninstaller at the top counts: without it, the install could
    // not be undone.
    EXPECT_EQ(Problem(kHash + " 1 VuClient.exe\n" + kHash + " 1 Tools\\Uninstall.exe\n"),
              L"it does not list Uninstall.exe");
}
