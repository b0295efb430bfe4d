#pragma once
// Deploying the engine: payload into the shared engine folder, then the engine's own installer.

#include <windows.h>

#include <string>

namespace engine {

// Asks the engine itself whether it works: true when Init answers 0. Whatever Init answers, the
// engine is then released and exited again (ReleaseLibrary, then Exit), so nothing stays loaded.
bool ProbeBdeEngine();

// Returns false when a working engine is already present (nothing touched), true once the
// payload was copied and the expander and the registration tool have run.
// Throws toolkit::Error when the folder copy rejects its paths.
bool InstallBdeFiles(const std::wstring& payloadFolder);

// text with its %NAME% references expanded, at most 259 characters. An expansion that does not fit
// 260 characters (with its NUL) gives an empty text rather than a cut or unexpanded path, which could
// name another folder; CopyFolder rejects that empty path.
std::wstring ExpandEnvPath(const std::wstring& text);

// Copies the whole content of source into destination, subfolders included; existing files are
// overwritten and entries that cannot be copied are skipped. Throws toolkit::Error, before anything
// is copied, when the paths fail the checks (empty or relative, missing source, too long, forbidden
// characters, a colon past the drive, the same folder or a destination inside the source, a destination
// drive that does not exist).
void CopyFolder(const std::wstring& source, const std::wstring& destination);

namespace detail {

// What CopyFolder hands CopyFileExW for every file, called after each chunk: dispatches the messages
// waiting meanwhile and lets the copy go on. Wine's CopyFileExW never calls it, so tests call it directly.
DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                            HANDLE, void*) noexcept;

// Creates path and its missing parents; does nothing for a path that is not absolute.
// The outcome is not reported: callers find out from what follows.
void CreateFolderTree(const std::wstring& path);

} // namespace detail

} // namespace engine
