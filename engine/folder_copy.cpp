#include "engine/folder_copy.h"

#include "toolkit/application.h"
#include "toolkit/error.h"
#include "toolkit/files.h"
#include "toolkit/folder_walk.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <string_view>
#include <vector>

namespace engine {

namespace {

bool HasForbiddenCharacter(std::wstring_view path) {
    for (const wchar_t c : path) {
        if (c < 0x20 || c == L'"' || c == L'<' || c == L'>' || c == L'|')
            return true;
    }
    return false;
}

bool HasColonAfterDrive(std::wstring_view path) {
    return path.find(L':', toolkit::HasDrive(path) ? 2 : 0) != std::wstring_view::npos;
}

// Checks one path on its own and returns its normalized full path.
std::wstring CheckedPath(const std::wstring& path, const std::wstring& role) {
    if (path.empty())
        throw toolkit::Error(role + L" のパスが空です");
    if (HasForbiddenCharacter(path))
        throw toolkit::Error(role + L" のパスに使えない文字が含まれています: " + path);
    if (!toolkit::IsAbsolutePath(path))
        throw toolkit::Error(role + L" のパスが絶対パスではありません: " + path);
    if (HasColonAfterDrive(path))
        throw toolkit::Error(role + L" のパスの途中にもコロン (:) があります: " + path);
    const std::wstring full = toolkit::FullPath(path);
    if (full.size() >= MAX_PATH)
        throw toolkit::Error(role + L" のパスが長すぎます (260 文字以上): " + path);
    return toolkit::NormalizedPath(full);
}

// The window keeps answering while the payload is copied, as during the waits for the system
// programs: from a slow share the copy can take long enough for the system to call it hung.
void KeepWindowAnswering() {
    toolkit::Application::Instance().ProcessMessages();
}

bool IsKept(const std::vector<std::wstring>& kept, const std::wstring& relative) {
    for (const std::wstring& name : kept) {
        if (toolkit::SamePath(name, relative))
            return true;
    }
    return false;
}

// Creates the folder target unless it is there already; the system's error otherwise.
DWORD CreateFolder(const std::wstring& target) {
    if (::CreateDirectoryW(target.c_str(), nullptr))
        return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS && toolkit::FolderExists(target) ? ERROR_SUCCESS : error;
}

// Entries that cannot be copied or created are skipped, and a folder that cannot be created with all
// it holds: the copy brings what it can, and answers what it could not.
std::vector<SkippedEntry> CopyTree(const std::wstring& from, const std::wstring& to,
                                   const std::vector<std::wstring>& kept) {
    std::vector<SkippedEntry> skipped;
    toolkit::WalkFolder(from, [&](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        return !IsKept(kept, relative) && detail::CopyEntry(from, to, relative, entry, skipped);
    });
    return skipped;
}

} // namespace

namespace detail {

// Nothing dispatched here throws (every window procedure hands errors to the error display), and
// nothing may unwind through the system's copy.
DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                            HANDLE, void*) noexcept {
    KeepWindowAnswering();
    return PROGRESS_CONTINUE;
}

bool CopyEntry(const std::wstring& from, const std::wstring& to, const std::wstring& relative,
               const WIN32_FIND_DATAW& entry, std::vector<SkippedEntry>& skipped) {
    // A link would bring whatever it names, in the payload (round again, level after level) or outside
    // it, where anyone may have made it point, into a folder every user can read; CopyFileExW copies a
    // file link's target.
    if (toolkit::IsLink(entry)) {
        skipped.push_back({relative, kLinkError});
        return false;
    }
    const std::wstring target = toolkit::JoinPath(to, relative);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        const DWORD error = CreateFolder(target);
        if (error != ERROR_SUCCESS)
            skipped.push_back({relative, error, true});
        return error == ERROR_SUCCESS;
    }
    // Earlier installations from CD leave read-only files, which the system would not replace. The copy
    // takes the payload file's attributes along with its content.
    const std::wstring source = toolkit::JoinPath(from, relative);
    if (!toolkit::WithoutProtection(target, [&] {
            return ::CopyFileExW(source.c_str(), target.c_str(), CopyProgress, nullptr, nullptr, 0) != FALSE;
        }))
        skipped.push_back({relative, ::GetLastError()});
    KeepWindowAnswering();
    return false;
}

} // namespace detail

void CreateFolderTree(const std::wstring& path) {
    if (!toolkit::IsAbsolutePath(path) || HasForbiddenCharacter(path))
        return;
    const std::wstring full = toolkit::NormalizedPath(toolkit::FullPath(path));
    // Each folder below the root in turn; those that exist already simply fail.
    for (std::size_t end = full.find(L'\\', toolkit::RootLength(full));; end = full.find(L'\\', end + 1)) {
        ::CreateDirectoryW(full.substr(0, end).c_str(), nullptr);
        if (end == std::wstring::npos)
            break;
    }
}

std::vector<SkippedEntry> CopyFolder(const std::wstring& source, const std::wstring& destination,
                                     const BeforeCopying& beforeCopying) {
    const std::wstring from = CheckedPath(source, L"コピー元 (BDE_Temp)");
    const std::wstring to = CheckedPath(destination, L"コピー先 (BDE のフォルダー)");
    if (!toolkit::FolderExists(from))
        throw toolkit::Error(L"コピー元 (BDE_Temp) のフォルダーがありません: " + source);
    if (toolkit::SamePath(from, to))
        throw toolkit::Error(L"コピー元 (BDE_Temp) とコピー先 (BDE のフォルダー) が同じフォルダーです: " +
                             source);
    // The copy would walk into the folder it is filling and copy the payload into itself.
    if (toolkit::IsBelowPath(to, from))
        throw toolkit::Error(L"コピー先 (BDE のフォルダー) がコピー元 (BDE_Temp) の中にあります: " +
                             destination);
    const std::wstring root = to.substr(0, toolkit::RootLength(to));
    if (::GetDriveTypeW(toolkit::JoinPath(root, L"").c_str()) == DRIVE_NO_ROOT_DIR)
        throw toolkit::Error(L"コピー先 (BDE のフォルダー) のドライブがありません: " + destination);

    CreateFolderTree(to);
    const std::optional<std::vector<std::wstring>> kept =
        beforeCopying ? beforeCopying() : std::vector<std::wstring>{};
    return kept ? CopyTree(from, to, *kept) : std::vector<SkippedEntry>{};
}

} // namespace engine
