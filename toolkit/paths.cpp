/*
 * Handles Windows paths as text, without checking that anything exists on disk. A path of unknown
 * form goes through FullPath, then NormalizedPath, and only then to SamePath or IsBelowPath, which
 * ignore case but not differences in delimiters. RootLength tells NormalizedPath where trimming
 * must stop.
 */
#include "toolkit/paths.h"

#include <windows.h>

namespace toolkit {

namespace {

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

} // namespace

bool IsPathDelimiter(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool HasDrive(std::wstring_view path) {
    return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':';
}

bool IsAbsolutePath(std::wstring_view path) {
    if (HasDrive(path))
        return path.size() >= 3 && IsPathDelimiter(path[2]);
    return path.size() >= 3 && IsPathDelimiter(path[0]) && IsPathDelimiter(path[1]) &&
           !IsPathDelimiter(path[2]) && path[2] != L'?' && path[2] != L'.';
}

std::size_t RootLength(std::wstring_view path) {
    if (HasDrive(path))
        return 3;
    // Starts behind the two leading delimiters and passes server, then share, each with its
    // delimiter: "\\server\share\dir" gives 9, then 15.
    std::size_t position = 2;
    for (int part = 0; part < 2 && position < path.size(); ++part) {
        while (position < path.size() && !IsPathDelimiter(path[position]))
            ++position;
        if (position < path.size())
            ++position;
    }
    return position;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && IsPathDelimiter(folder.back()))
        return folder + name;
    return folder + L'\\' + name;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t end = path.find_last_of(L"\\/");
    if (end == std::wstring::npos)
        return {};
    // "C:\x" gives "C:\", while "C:\a\x" gives "C:\a".
    return path.substr(0, end == 2 && path[1] == L':' ? end + 1 : end);
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // The first call counted the terminating NUL, this one does not, so a length of needed or more
    // means the path has grown since.
    if (length == 0 || length >= needed)
        return path;
    full.resize(length);
    return full;
}

std::wstring NormalizedPath(const std::wstring& fullPath) {
    std::wstring result;
    for (std::size_t i = 0; i < fullPath.size(); ++i) {
        const wchar_t c = IsPathDelimiter(fullPath[i]) ? L'\\' : fullPath[i];
        // Keep the two leading delimiters of a UNC path.
        if (c == L'\\' && i >= 2 && !result.empty() && result.back() == L'\\')
            continue;
        result += c;
    }
    // RootLength is at least 2, even for shorter text, so back() is never reached on an empty
    // result.
    while (result.size() > RootLength(result) && result.back() == L'\\')
        result.pop_back();
    return result;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsBelowPath(const std::wstring& inner, const std::wstring& outer) {
    // The closing delimiter keeps "C:\ab" from counting as below "C:\a", and the size test
    // excludes outer itself.
    const std::wstring prefix = JoinPath(outer, L"");
    return inner.size() > prefix.size() && SamePath(inner.substr(0, prefix.size()), prefix);
}

} // namespace toolkit
