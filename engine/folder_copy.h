#pragma once
// Copying the payload into the engine folder: the paths checked first, then everything copied that
// can be, with the window kept answering.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// What CopyFolder runs once the paths have passed its checks, just before the first file is copied
// (never when a check fails). It answers the entries of the destination, by their path relative to it,
// that the copy must leave as they are: neither overwritten nor entered; or nullopt, and nothing is
// copied.
using BeforeCopying = std::function<std::optional<std::vector<std::wstring>>()>;

// An entry of the source that the copy left out: its path relative to the source, the system's error
// code for it, and whether it is a folder that could not be made in the destination (a link is none,
// being never made). A folder left out stands for its whole content.
struct SkippedEntry {
    std::wstring path;
    DWORD error = ERROR_SUCCESS;
    bool folder = false;
};

// Copies the whole content of source into destination, subfolders included; existing files are
// overwritten, read-only, hidden and system ones too, and entries that cannot be copied are skipped and
// answered, in the order of the walk. Links, to folders and files alike, are neither followed nor made:
// each is skipped with kLinkError. Throws toolkit::Error, before anything
// is copied, when the paths fail the checks (empty or relative, missing source, too long, forbidden
// characters, a colon past the drive, the same folder or a destination inside the source, a destination
// drive that does not exist). Dispatches the thread's messages between files and while a large one is
// copied.
std::vector<SkippedEntry> CopyFolder(const std::wstring& source, const std::wstring& destination,
                                     const BeforeCopying& beforeCopying = {});

// Creates path and its missing parents; does nothing for a path that is not absolute.
// The outcome is not reported: callers find out from what follows.
void CreateFolderTree(const std::wstring& path);

// The error a link that the copy leaves out is answered with: ERROR_REPARSE_POINT_ENCOUNTERED, the
// system's own for an open told not to go through a reparse point (mingw's headers lack its name).
inline constexpr DWORD kLinkError = 4395;

namespace detail {

// What CopyFolder does with one entry that its walk of the source finds, by its path relative to from:
// copies the file, creates the folder or leaves the entry out, then adding it to skipped. Answers
// whether the walk goes into it. Wine shows a link to a file as a plain file, so tests hand over
// find data of their own.
bool CopyEntry(const std::wstring& from, const std::wstring& to, const std::wstring& relative,
               const WIN32_FIND_DATAW& entry, std::vector<SkippedEntry>& skipped);

// What CopyFolder hands CopyFileExW for every file, called after each chunk: dispatches the messages
// waiting meanwhile and lets the copy go on. Wine's CopyFileExW never calls it, so tests call it directly.
DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                            HANDLE, void*) noexcept;

} // namespace detail

} // namespace engine
