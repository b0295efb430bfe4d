// The path helpers every folder of the program joins, compares and checks its paths with.
#include "toolkit/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Narrows each character by itself, which is enough because the result only labels the failure
// trace; the comparisons use the wide text.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end()); // the cases are ASCII
}

TEST(Paths, JoinPutsOneDelimiterBetweenFolderAndName) {
    const struct {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* joined;
    } cases[] = {
        {L"C:\\a", L"b", L"C:\\a\\b"}, {L"C:\\a\\", L"b", L"C:\\a\\b"},
        {L"C:/a/", L"b", L"C:/a/b"}, // a forward slash is a delimiter too
        {L"C:\\", L"b", L"C:\\b"},     {L"\\\\server\\share", L"b", L"\\\\server\\share\\b"},
        {L"C:\\a", L"", L"C:\\a\\"}, // the folder with its delimiter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.folder) + " + " + Narrow(c.name));
        // The join is compared character for character, so the folder's own delimiters must come
        // back as written: "C:/a/" gives "C:/a/b", not "C:\a\b".
        EXPECT_EQ(toolkit::JoinPath(c.folder, c.name), c.joined);
    }
}

// "C:a" depends on drive C's current folder and "\a" on the current drive, so both count as
// relative; the "\\?\" and "\\.\" prefixes are refused as well.
TEST(Paths, AbsoluteOnlyWhenNoCurrentDriveOrFolderTakesPart) {
    const struct {
        const wchar_t* path;
        bool absolute;
    } cases[] = {
        {L"C:\\a", true},
        {L"c:/a", true},
        {L"\\\\server\\share", true},
        {L"//server/share", true},
        {L"C:a", false},
        {L"C:", false},
        {L"\\a", false},
        {L"a\\b", false},
        {L"", false},
        {L"\\\\?\\C:\\a", false},
        {L"\\\\.\\pipe\\x", false},
        {L"\\\\\\a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(toolkit::IsAbsolutePath(c.path), c.absolute);
    }
}

TEST(Paths, NormalisedPathsKeepTheirRoot) {
    const struct {
        const wchar_t* path;
        // Counted in characters, with the delimiter after the share when there is one:
        // "\\server\share" is 2 + 6 + 1 + 5 = 14, and a trailing delimiter makes it 15.
        std::size_t rootLength;
        // Slashes turn into backslashes, doubled ones merge and a trailing one goes unless it lies
        // within the root; letter case stays.
        const wchar_t* normalized;
        // Cut from the path as given, not from its normalized form, so "c:/a//b/" loses only its
        // last delimiter.
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\a\\b", 3, L"C:\\a\\b", L"C:\\a"},
        {L"c:/a//b/", 3, L"c:\\a\\b", L"c:/a//b"},
        {L"C:\\", 3, L"C:\\", L"C:\\"}, // the root keeps its delimiter
        {L"C:\\x.dll", 3, L"C:\\x.dll", L"C:\\"},
        {L"\\\\server\\share\\a\\", 15, L"\\\\server\\share\\a", L"\\\\server\\share\\a"},
        {L"\\\\server\\share", 14, L"\\\\server\\share", L"\\\\server"},
        {L"//server/share/", 15, L"\\\\server\\share\\", L"//server/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(toolkit::RootLength(c.path), c.rootLength);
        EXPECT_EQ(toolkit::NormalizedPath(c.path), c.normalized);
        EXPECT_EQ(toolkit::FolderOf(c.path), c.folder);
    }
}

TEST(Paths, ComparisonIgnoresCaseAndBelowMeansStrictlyInside) {
    const struct {
        const wchar_t* inner;
        const wchar_t* outer;
        bool same;
        // Never true together with same. "C:\payload2" begins with all ten characters of
        // "C:\payload", but the next one is "2" and no delimiter, so it is not inside.
        bool below;
    } cases[] = {
        {L"C:\\Payload", L"c:\\payload", true, false},
        {L"C:\\payload\\BDE", L"C:\\Payload", false, true},
        {L"C:\\payload2", L"C:\\payload", false, false}, // a longer name is no subfolder
        {L"C:\\payload", L"C:\\", false, true},
        {L"\\\\server\\share\\a", L"\\\\SERVER\\share", false, true},
        {L"D:\\payload", L"C:\\payload", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.inner) + " / " + Narrow(c.outer));
        EXPECT_EQ(toolkit::SamePath(c.inner, c.outer), c.same);
        EXPECT_EQ(toolkit::IsBelowPath(c.inner, c.outer), c.below);
    }
}

} // namespace
