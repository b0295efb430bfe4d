// The walk through a folder tree that the payload copy and the tests' snapshots share: which entries
// are links, and that a link to a folder is visited but never walked into.
#include "support/test_support.h"
#include "toolkit/folder_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace testing_support;

TEST(FolderWalk, LinkIsAReparsePointThatNamesAnother) {
    const struct {
        const char* name;
        DWORD attributes; // besides FILE_ATTRIBUTE_DIRECTORY for a folder
        DWORD tag;
        bool link;
    } cases[] = {
        {"junction or mounted volume", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT, true},
        {"symbolic link", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
        // Wine's Unix symbolic link; on Windows a reparse point always has a tag.
        {"reparse point without a tag", FILE_ATTRIBUTE_REPARSE_POINT, 0, true},
        {"cloud placeholder", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_CLOUD, false},
        {"cloud placeholder, files on demand", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE,
         IO_REPARSE_TAG_CLOUD_6, false},
        {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, false},
        {"no reparse point", FILE_ATTRIBUTE_ARCHIVE, 0, false},
        // The tag means nothing without the attribute.
        {"a stray tag", FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, false},
    };
    for (const auto& c : cases) {
        for (const bool folder : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (folder ? ", a folder" : ", a file"));
            WIN32_FIND_DATAW entry{};
            entry.dwFileAttributes = c.attributes | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
            entry.dwReserved0 = c.tag;
            EXPECT_EQ(toolkit::IsLink(entry), c.link);
        }
    }
}

// One link to the folder above, which would have the walk go round and round, and one to a folder
// outside the tree.
TEST(FolderWalk, VisitsAFolderLinkButNeverWalksIntoIt) {
    TempFolder root{L"walk"};
    const std::wstring tree = CreatedFolder(root / L"tree");
    const FolderLinksInTree links(tree);

    std::map<std::wstring, bool> visited; // whether each was a link
    toolkit::WalkFolder(tree, [&](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        visited[relative] = toolkit::IsLink(entry);
        return true; // into every folder it may
    });

    EXPECT_EQ(visited, (std::map<std::wstring, bool>{{L"drivers", false},
                                                     {L"drivers\\driver.txt", false},
                                                     {L"drivers\\loop", true},
                                                     {L"outside", true}}));
    // The snapshots walk the same way, and tell a link from the folder it names.
    constexpr DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_EQ(Snapshot(tree), (Tree{{L"drivers", {}},
                                    {L"drivers\\driver.txt", {"driver"}},
                                    {L"drivers\\loop", {std::nullopt, kLink}},
                                    {L"outside", {std::nullopt, kLink}}}));
}

} // namespace
