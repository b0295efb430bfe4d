#pragma once
// Copying the payload into the engine folder: the paths checked first, then everything copied that
// can be, with the window kept answering.

#include <windows.h>

#include <string>

namespace engine {

// Copies the whole content of source into destination, subfolders included; existing files are
// overwritten and entries that cannot be copied are skipped. Throws toolkit::Error, before anything
// is copied, when the paths fail the checks (empty or relative, missing source, too long, forbidden
// characters, a colon past the drive, the same folder or a destination inside the source, a destination
// drive that does not exist). Dispatches the thread's messages between files and while a large one is
// copied.
void CopyFolder(const std::wstring& source, const std::wstring& destination);

// Creates path and its missing parents; does nothing for a path that is not absolute.
// The outcome is not reported: callers find out from what follows.
void CreateFolderTree(const std::wstring& path);

namespace detail {

// What CopyFolder hands CopyFileExW for every file, called after each chunk: dispatches the messages
// waiting meanwhile and lets the copy go on. Wine's CopyFileExW never calls it, so tests call it directly.
DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                            HANDLE, void*) noexcept;

} // namespace detail

} // namespace engine
