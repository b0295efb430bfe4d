#include "engine_version.h"

#include "toolkit/error.h"
#include "toolkit/files.h"
#include "toolkit/handles.h"
#include "toolkit/library_loader.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace engine {

namespace {

constexpr wchar_t kEngineKey[] = L"SOFTWARE\\Borland\\Database Engine";
constexpr wchar_t kLibraryPathValue[] = L"DLLPATH";
constexpr wchar_t kLibraryName[] = L"\\idapi32.dll";

[[noreturn]] void ThrowBadKind() {
    throw toolkit::Error(
        L"レジストリ値 DLLPATH の種類が不正です (HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland\\Database Engine)");
}

[[noreturn]] void ThrowUnreadable() {
    throw toolkit::Error(
        L"レジストリ値 DLLPATH を読み取れません (HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland\\Database Engine)");
}

// The version-resource calls, bound from the system folder's version.dll. It is not a KnownDLL, so
// importing it would let a copy beside the program run with administrator rights before the first
// line of ours.
struct VersionCalls {
    VersionCalls() {
        bound = library.Bind(getSize, "GetFileVersionInfoSizeW") &&
                library.Bind(getInfo, "GetFileVersionInfoW") && library.Bind(queryValue, "VerQueryValueW");
    }

    toolkit::SystemLibrary library{L"version.dll"};
    decltype(&::GetFileVersionInfoSizeW) getSize = nullptr;
    decltype(&::GetFileVersionInfoW) getInfo = nullptr;
    decltype(&::VerQueryValueW) queryValue = nullptr;
    bool bound = false;
};

bool IsStringKind(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// The folder the engine's key names, as stored: never expanded, cut at its first NUL.
// Empty when the key, the value or its text is missing.
std::wstring ReadLibraryFolder() {
    toolkit::UniqueKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return {};

    DWORD type = REG_NONE;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), kLibraryPathValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return {};
    if (!IsStringKind(type))
        ThrowBadKind();
    if (size == 0)
        return {};

    // Stored data need not end in a NUL nor hold whole characters: room for every byte plus a NUL.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    DWORD capacity = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key.get(), kLibraryPathValue, nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer.data()), &capacity) != ERROR_SUCCESS)
        ThrowUnreadable();
    // The value may have been replaced between the two reads.
    if (!IsStringKind(type))
        ThrowBadKind();

    // A trailing odd byte is half a character: left out.
    const auto end = buffer.begin() + std::min<std::size_t>(capacity / sizeof(wchar_t), buffer.size());
    return std::wstring(buffer.begin(), std::find(buffer.begin(), end, L'\0'));
}

} // namespace

std::wstring GetBdeVersion() {
    const std::wstring folder = ReadLibraryFolder();
    if (folder.empty())
        return {};
    // Taken as it is: a trailing delimiter doubles, a list of folders names no file.
    const std::wstring path = folder + kLibraryName;
    if (!toolkit::FileExists(path))
        return {};
    return GetFileVersionString(path);
}

std::wstring GetFileVersionString(const std::wstring& path) {
    const VersionCalls version;
    if (!version.bound)
        return {};
    DWORD ignored = 0;
    const DWORD size = version.getSize(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<BYTE> information(size);
    if (!version.getInfo(path.c_str(), 0, size, information.data()))
        return {};

    void* block = nullptr;
    UINT length = 0;
    if (!version.queryValue(information.data(), L"\\", &block, &length) || block == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    // The system's formatter: the C runtime's would add its whole printf to the program.
    wchar_t text[4 * 5 + 3 + 1] = {};
    const int written =
        ::wsprintfW(text, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    return std::wstring(text, written > 0 ? static_cast<std::size_t>(written) : 0);
}

} // namespace engine
