#pragma once
// Rewriting one value of the engine's persistent configuration through the engine itself.

#include <string>

namespace engine {

// Replaces the value of the first node named nodeName directly below configPath (engine notation,
// e.g. "\SYSTEM\INIT"). A missing path or node changes nothing; engine failures are not reported.
void SetBdeConfigValue(const std::wstring& configPath, const std::wstring& nodeName,
                       const std::wstring& value);

} // namespace engine
