#pragma once
// Where the engine says it is: the registry key that its installer writes below HKEY_LOCAL_MACHINE,
// the value there that names the engine library's folder, and the library's file name.

#include <string>
#include <vector>

namespace engine {

inline constexpr wchar_t kEngineKey[] = L"SOFTWARE\\Borland\\Database Engine";
inline constexpr wchar_t kLibraryPathValue[] = L"DLLPATH";
inline constexpr wchar_t kLibraryName[] = L"IDAPI32.DLL";

// "DLLPATH" is read in two ways, on purpose. Loading the engine takes it as the search path it is
// meant to be: references expanded, folders split at ';', and a value of another kind names no
// folder, since a load that finds nothing only means that no engine works. The version report takes
// it as stored, as the one folder the key records, and raises on a value of another kind: that is a
// broken installation to show the user, not one to pass over.

// The folders of the search path, in order, empty ones included; none when the key, the value or a
// value of a string kind is missing.
std::vector<std::wstring> ReadEngineSearchPath();

// The value as stored: never expanded, cut at its first NUL; empty when the key, the value or its text
// is missing. Throws toolkit::Error when the value is not of a string kind or cannot be read.
std::wstring ReadLibraryFolder();

} // namespace engine
