#pragma once
// The registry as the engine's installer leaves it: the engine's key and its library folder value.
// Header-only and free of the test framework, so that the installer's stand-in and the benchmarks
// write the key as the tests do.

#include "engine/engine_registry.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <string>

namespace testing_support {

// Writes a text value, creating the key when missing; true when it is stored.
inline bool SetRegistryString(HKEY root, const std::wstring& key, const wchar_t* name,
                              const std::wstring& value, DWORD type = REG_SZ) {
    toolkit::UniqueKey opened;
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, opened.put(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The stored size includes the terminating NUL.
    return ::RegSetValueExW(opened.get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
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
