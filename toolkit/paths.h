#pragma once
// Windows paths taken apart and put together in one way everywhere: a forward slash counts as a
// delimiter wherever a backslash does.

#include <cstddef>
#include <string>
#include <string_view>

namespace toolkit {

bool IsPathDelimiter(wchar_t c);

// Whether path begins with a drive, "X:".
bool HasDrive(std::wstring_view path);

// True for "X:\..." and "\\server\share...": a path that names the same place whatever the current
// drive and folder. Drive-relative "X:name", rooted "\name" and "\\?\" or "\\.\" device paths are not.
bool IsAbsolutePath(std::wstring_view path);

// The length of an absolute path's root: "X:\", or "\\server\share" with its delimiter when one follows.
std::size_t RootLength(std::wstring_view path);

// folder and name with one delimiter between them: added only when folder does not end in one.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// The folder of a full path, without its delimiter; a drive's root keeps it ("C:" alone names the
// drive's current folder). Empty when path holds no delimiter.
std::wstring FolderOf(const std::wstring& path);

// path made absolute by the system; path itself when the system cannot.
std::wstring FullPath(const std::wstring& path);

// One spelling per folder of a full path: backslashes, no doubled or trailing delimiters (the root
// keeps its own).
std::wstring NormalizedPath(const std::wstring& fullPath);

// Both normalized: whether they name the same place, ignoring case as the file system does.
bool SamePath(const std::wstring& a, const std::wstring& b);

// Both normalized: whether inner lies somewhere below outer.
bool IsBelowPath(const std::wstring& inner, const std::wstring& outer);

} // namespace toolkit
