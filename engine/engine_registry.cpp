#include "engine/engine_registry.h"

#include "toolkit/error.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace engine {

namespace {

// The texts name the value and, on a line of its own, its key as the registry editor shows it: on one
// line the text is too wide for the guide that quotes it.
[[noreturn]] void ThrowBadKind() {
    throw toolkit::Error(L"レジストリ値 " + std::wstring(kLibraryPathValue) +
                         L" の種類が正しくありません\r\nHKEY_LOCAL_MACHINE\\" + kEngineKey);
}

[[noreturn]] void ThrowUnreadable() {
    throw toolkit::Error(L"レジストリ値 " + std::wstring(kLibraryPathValue) +
                         L" を読み取れません\r\nHKEY_LOCAL_MACHINE\\" + kEngineKey);
}

bool IsStringKind(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// RRF_RT_REG_SZ takes an expandable value too, expanded.
std::wstring ReadExpandedSearchPath() {
    const auto read = [](void* data, DWORD& size) {
        return ::RegGetValueW(HKEY_LOCAL_MACHINE, kEngineKey, kLibraryPathValue, RRF_RT_REG_SZ, nullptr, data,
                              &size) == ERROR_SUCCESS;
    };
    DWORD size = 0;
    if (!read(nullptr, size))
        return {};
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!read(value.data(), size))
        return {};
    value.resize(value.find(L'\0'));
    return value;
}

} // namespace

std::vector<std::wstring> ReadEngineSearchPath() {
    const std::wstring searchPath = ReadExpandedSearchPath();
    std::vector<std::wstring> folders;
    std::wstring_view rest = searchPath;
    while (!rest.empty()) {
        const std::size_t end = rest.find(L';');
        folders.emplace_back(rest.substr(0, end));
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    }
    return folders;
}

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

} // namespace engine
