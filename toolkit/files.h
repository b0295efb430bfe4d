#pragma once
// File system questions the program asks in more than one place.

#include <windows.h>

#include <string>

namespace toolkit {

// True when path names an existing file (not a folder). Symbolic links are followed:
// a link to a missing target is no file. A file locked by another program still counts.
bool FileExists(const std::wstring& path);

// True when path names an existing folder (a link to one included).
bool FolderExists(const std::wstring& path);

// The attributes that keep the system from replacing a file (CopyFileExW and CREATE_ALWAYS refuse a
// read-only or hidden one, and a system one unless the new file is marked so too) or, read-only, from
// deleting it.
inline constexpr DWORD kProtectingAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Runs change, a replacement or the deletion of the file at path, with those attributes taken off the
// file first and put back when change fails, so that a file that stays keeps them. Answers what change
// answered, its last error kept. A folder, or nothing at path, is left to change as it is.
template <typename Change> bool WithoutProtection(const std::wstring& path, Change&& change) {
    // Only these can be set; SetFileAttributesW takes FILE_ATTRIBUTE_NORMAL for none.
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
    const DWORD found = ::GetFileAttributesW(path.c_str());
    const DWORD before = found & kSettable;
    const DWORD unprotected = before & ~kProtectingAttributes;
    const bool changed =
        found != INVALID_FILE_ATTRIBUTES && !(found & FILE_ATTRIBUTE_DIRECTORY) &&
        (found & kProtectingAttributes) &&
        ::SetFileAttributesW(path.c_str(), unprotected ? unprotected : FILE_ATTRIBUTE_NORMAL);
    if (change())
        return true;
    const DWORD error = ::GetLastError();
    if (changed)
        ::SetFileAttributesW(path.c_str(), before); // ignore errors: the change failed anyway
    ::SetLastError(error);
    return false;
}

// The folder of the running executable, with its trailing delimiter.
std::wstring ExecutableFolder();

// Whether the folder that holds entry answers when entry is asked for, by getFileAttributes: 0 when it
// does, entry there or not; else the system's error that kept the question from the folder (the folder,
// its drive or its network path not found or gone, the access refused, the device not ready). An
// administrator's program does not see the drives that the user mapped, and a drive may be pulled out.
DWORD FolderReach(const std::wstring& entry,
                  DWORD(WINAPI* getFileAttributes)(LPCWSTR) = ::GetFileAttributesW);

// The running executable's file name without folder and extension.
std::wstring ExecutableBaseName();

} // namespace toolkit
