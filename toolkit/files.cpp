#include "files.h"

#include "handles.h"

#include <windows.h>

namespace toolkit {

bool FileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;

    // A link: ask about its target. Reading attributes needs no sharing, so a locked file still opens.
    UniqueFileHandle target(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target)
        return false;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(target.get(), &information))
        return false;
    // Backup semantics let a link to a folder open as well; the target's attributes then rule it
    // out.
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer size means the path was cut off: a buffer of 260 characters
        // grows to 520 and the call is repeated.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

std::wstring ExecutableFolder() {
    const std::wstring path = ExecutablePath();
    // Without a delimiter find_last_of gives npos, and npos + 1 wraps to 0, so an empty path gives
    // an empty folder.
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

DWORD FolderReach(const std::wstring& entry, DWORD(WINAPI* getFileAttributes)(LPCWSTR)) {
    if (getFileAttributes(entry.c_str()) != INVALID_FILE_ATTRIBUTES)
        return ERROR_SUCCESS;
    // Only "no such entry" is the folder's own answer; a missing folder on the way is "path not found".
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

std::wstring ExecutableBaseName() {
    const std::wstring path = ExecutablePath();
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    // Only the last extension goes: app.v2.exe gives app.v2.
    const auto dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos)
        name.resize(dot);
    return name;
}

} // namespace toolkit
