#pragma once
// Which engine is installed: the file version of the library the engine's registry key names.

#include <string>

namespace engine {

// The installed engine library's file version as dotted text, or empty when none is found.
// Throws toolkit::Error when the registry value "DLLPATH" is not of a string kind.
std::wstring GetBdeVersion();

// path's file version as "a.b.c.d", or empty when it has no version information.
std::wstring GetFileVersionString(const std::wstring& path);

} // namespace engine
