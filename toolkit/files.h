#pragma once
// File system questions the program asks in more than one place.

#include <string>

namespace toolkit {

// True when path names an existing file (not a folder). Symbolic links are followed:
// a link to a missing target is no file. A file locked by another program still counts.
bool FileExists(const std::wstring& path);

// True when path names an existing folder (a link to one included).
bool FolderExists(const std::wstring& path);

// The folder of the running executable, with its trailing delimiter.
std::wstring ExecutableFolder();

// The running executable's file name without folder and extension.
std::wstring ExecutableBaseName();

} // namespace toolkit
