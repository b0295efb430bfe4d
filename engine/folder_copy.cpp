#include "engine/folder_copy.h"

#include "toolkit/application.h"
#include "toolkit/error.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <string_view>

namespace engine {

namespace {

bool IsDelimiter(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool HasDrive(std::wstring_view path) {
    return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':';
}

// "X:\..." or "\\server\share..."; a drive-relative "X:name" or a rooted "\name" depends on the
// current drive or folder, and "\\?\" or "\\.\" device paths are not folders to copy.
bool IsAbsolute(std::wstring_view path) {
    if (HasDrive(path))
        return path.size() >= 3 && IsDelimiter(path[2]);
    return path.size() >= 3 && IsDelimiter(path[0]) && IsDelimiter(path[1]) && !IsDelimiter(path[2]) &&
           path[2] != L'?' && path[2] != L'.';
}

bool HasForbiddenCharacter(std::wstring_view path) {
    for (const wchar_t c : path) {
        if (c < 0x20 || c == L'"' || c == L'<' || c == L'>' || c == L'|')
            return true;
    }
    return false;
}

bool HasColonAfterDrive(std::wstring_view path) {
    return path.find(L':', HasDrive(path) ? 2 : 0) != std::wstring_view::npos;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return path;
    full.resize(length);
    return full;
}

// Length of the root: "X:\" or "\\server\share\".
std::size_t RootLength(std::wstring_view path) {
    if (HasDrive(path))
        return 3;
    std::size_t position = 2;
    for (int part = 0; part < 2 && position < path.size(); ++part) {
        while (position < path.size() && !IsDelimiter(path[position]))
            ++position;
        if (position < path.size())
            ++position;
    }
    return position;
}

// One spelling per folder: backslashes, no doubled or trailing delimiters (the root keeps its own).
std::wstring Normalized(const std::wstring& fullPath) {
    std::wstring result;
    for (std::size_t i = 0; i < fullPath.size(); ++i) {
        const wchar_t c = IsDelimiter(fullPath[i]) ? L'\\' : fullPath[i];
        // Keep the two leading delimiters of a UNC path.
        if (c == L'\\' && i >= 2 && !result.empty() && result.back() == L'\\')
            continue;
        result += c;
    }
    while (result.size() > RootLength(result) && result.back() == L'\\')
        result.pop_back();
    return result;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Both normalized: inner lies somewhere below outer.
bool IsBelow(const std::wstring& inner, const std::wstring& outer) {
    const std::wstring prefix = outer.back() == L'\\' ? outer : outer + L'\\';
    return inner.size() > prefix.size() && SameFolder(inner.substr(0, prefix.size()), prefix);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Checks one path on its own and returns its normalized full path.
std::wstring CheckedPath(const std::wstring& path, const std::wstring& role) {
    if (path.empty())
        throw toolkit::Error(role + L"のパスが空です");
    if (HasForbiddenCharacter(path))
        throw toolkit::Error(role + L"のパスに使えない文字が含まれています: " + path);
    if (!IsAbsolute(path))
        throw toolkit::Error(role + L"のパスが絶対パスではありません: " + path);
    if (HasColonAfterDrive(path))
        throw toolkit::Error(role + L"のパスのドライブ名より後にコロンがあります: " + path);
    const std::wstring full = FullPath(path);
    if (full.size() >= MAX_PATH)
        throw toolkit::Error(role + L"のパスが長すぎます (260 文字以上): " + path);
    return Normalized(full);
}

// The window keeps answering while the payload is copied, as during the waits for the system
// programs: from a slow share the copy can take long enough for the system to call it hung.
void KeepWindowAnswering() {
    toolkit::Application::Instance().ProcessMessages();
}

// Entries that cannot be copied or created are skipped: the copy brings what it can.
void CopyTree(const std::wstring& from, const std::wstring& to) {
    WIN32_FIND_DATAW entry{};
    const toolkit::UniqueFind find(::FindFirstFileW(Join(from, L"*").c_str(), &entry));
    if (!find)
        return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring source = Join(from, name);
        const std::wstring target = Join(to, name);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ::CreateDirectoryW(target.c_str(), nullptr); // may exist already
            CopyTree(source, target);
        } else {
            ::CopyFileExW(source.c_str(), target.c_str(), detail::CopyProgress, nullptr, nullptr, 0);
            KeepWindowAnswering();
        }
    } while (::FindNextFileW(find.get(), &entry));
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

} // namespace detail

void CreateFolderTree(const std::wstring& path) {
    if (!IsAbsolute(path) || HasForbiddenCharacter(path))
        return;
    const std::wstring full = Normalized(FullPath(path));
    // Each folder below the root in turn; those that exist already simply fail.
    for (std::size_t end = full.find(L'\\', RootLength(full));; end = full.find(L'\\', end + 1)) {
        ::CreateDirectoryW(full.substr(0, end).c_str(), nullptr);
        if (end == std::wstring::npos)
            break;
    }
}

void CopyFolder(const std::wstring& source, const std::wstring& destination) {
    const std::wstring from = CheckedPath(source, L"コピー元");
    const std::wstring to = CheckedPath(destination, L"コピー先");
    if (!FolderExists(from))
        throw toolkit::Error(L"コピー元のフォルダがありません: " + source);
    if (SameFolder(from, to))
        throw toolkit::Error(L"コピー元とコピー先が同じフォルダです: " + source);
    // The copy would walk into the folder it is filling and copy the payload into itself.
    if (IsBelow(to, from))
        throw toolkit::Error(L"コピー先がコピー元のフォルダの中にあります: " + destination);
    const std::wstring root = to.substr(0, RootLength(to));
    if (::GetDriveTypeW(Join(root, L"").c_str()) == DRIVE_NO_ROOT_DIR)
        throw toolkit::Error(L"コピー先のドライブがありません: " + destination);

    CreateFolderTree(to);
    CopyTree(from, to);
}

} // namespace engine
