#pragma once
// One walk through a folder tree, for the payload copy and for whoever looks at a tree.

#include "toolkit/handles.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <string>

namespace toolkit {

// Calls visit(relative path, find data) for every entry below folder in the file system's order,
// "." and ".." skipped, each folder before its content. visit answers whether to walk into a folder
// it was given. A missing folder, or none (an empty path, which would name the current drive's
// root), has nothing below it.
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
        if (visit(relative, entry) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            WalkFolder(folder, visit, relative + L"\\");
    } while (::FindNextFileW(find.get(), &entry));
}

} // namespace toolkit
