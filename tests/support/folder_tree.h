#pragma once
// Looking at, walking and removing folder trees. Header-only and free of the test framework, so that
// the stand-ins and the benchmarks share it with the tests.

#include "toolkit/folder_walk.h"

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

// Whether a file or folder of that path exists.
inline bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Calls visit(relative path, find data) for everything below folder, each folder before its content,
// as the payload copy walks it: links to folders are visited but not entered. A missing folder, or
// none, has nothing below it.
template <typename Visit> void ForEachEntry(const std::wstring& folder, Visit&& visit) {
    toolkit::WalkFolder(folder, [&](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        visit(relative, entry);
        return true;
    });
}

// Deletes a file, or a folder with everything below it, read-only entries included; missing is fine.
inline void RemoveTree(const std::wstring& path) {
    if (path.empty())
        return;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    std::vector<std::wstring> inside;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        ForEachEntry(path, [&](const std::wstring& relative, const WIN32_FIND_DATAW&) {
            inside.push_back(path + L"\\" + relative);
        });
    inside.insert(inside.begin(), path);
    // Content first: every folder comes after what it holds.
    for (auto entry = inside.rbegin(); entry != inside.rend(); ++entry) {
        ::SetFileAttributesW(entry->c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!::DeleteFileW(entry->c_str()))
            ::RemoveDirectoryW(entry->c_str());
    }
}

} // namespace testing_support
