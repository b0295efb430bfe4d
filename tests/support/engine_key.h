#pragma once
// The registry as the engine's installer leaves it: the engine's key and its library folder value.
// Header-only and free of the test framework, so that the installer's stand-in and the benchmarks
// write the key as the tests do.

#include "engine/engine_registry.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <string>

namespace testing_support {

// Writes a value of any kind, creating the key when missing; true when it is stored.
inline bool SetRegistryValue(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type,
                             const void* data, DWORD size) {
    toolkit::UniqueKey opened;
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, opened.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    return ::RegSetValueExW(opened.get(), name, 0, type, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
}

// Writes a text value; the stored size includes the terminating NUL.
inline bool SetRegistryString(HKEY root, const std::wstring& key, const wchar_t* name,
                              const std::wstring& value, DWORD type = REG_SZ) {
    return SetRegistryValue(root, key, name, type, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Names folder as the engine library's folder, as the engine's installer does; true when it is stored.
inline bool SetEngineLibraryFolder(const std::wstring& folder) {
    return SetRegistryString(HKEY_LOCAL_MACHINE, engine::kEngineKey, engine::kLibraryPathValue, folder);
}

// Removes the engine's key with everything in it; a missing key is fine.
inline void RemoveEngineKey() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, engine::kEngineKey);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, engine::kEngineKey);
}

} // namespace testing_support
