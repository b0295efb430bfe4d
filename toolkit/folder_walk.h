#pragma once
// One walk through a folder tree, for the payload copy and for whoever looks at a tree.

#include "toolkit/handles.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <string>

namespace toolkit {

// Whether a found entry is a link, a file or folder that stands for another one: a reparse point
// whose tag is a name surrogate (a junction or mounted volume, a symbolic link). Other reparse
// points hold content of their own (a cloud placeholder, a deduplicated file). Wine shows a Unix
// symbolic link to a folder as a reparse point without a tag; Windows always sets one.
inline bool IsLink(const WIN32_FIND_DATAW& entry) {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    const DWORD tag = entry.dwReserved0;
    return tag == 0 || IsReparseTagNameSurrogate(tag);
}

// Calls visit(relative path, find data) for every entry below folder in the file system's order,
// "." and ".." skipped, each folder before its content. visit answers whether to walk into a folder
// it was given; a folder that is a link is never walked into, so the walk neither goes round a link
// to a folder above it nor leaves the tree. A missing folder, or none (an empty path, which would
// name the current drive's root), has nothing below it.
template <typename Visit>
void WalkFolder(const std::wstring& folder, Visit&& visit, const std::wstring& below = {}) {
    if (folder.empty())
        return;
    WIN32_FIND_DATAW entry{};
    const UniqueFind find(::FindFirstFileW(JoinPath(folder, below + L"*").c_str(), &entry));
    if (!find)
        return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring relative = below + name;
        if (visit(relative, entry) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(entry))
            WalkFolder(folder, visit, relative + L"\\");
    } while (::FindNextFileW(find.get(), &entry));
}

} // namespace toolkit
