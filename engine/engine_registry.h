#pragma once
// Where the engine says it is: the registry key that its installer writes below HKEY_LOCAL_MACHINE,
// the value there that names the engine library's folder, and the library's file name.

namespace engine {

inline constexpr wchar_t kEngineKey[] = L"SOFTWARE\\Borland\\Database Engine";
inline constexpr wchar_t kLibraryPathValue[] = L"DLLPATH";
inline constexpr wchar_t kLibraryName[] = L"IDAPI32.DLL";

} // namespace engine
