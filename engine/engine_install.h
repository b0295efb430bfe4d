#pragma once
// Deploying the engine: payload into the shared engine folder, then the engine's own installer.

#include <string>

namespace engine {

// Asks the engine itself whether it works: true when Init answers 0. A started engine is then signed
// off again (ReleaseLibrary, then Exit), so nothing stays loaded.
bool ProbeBdeEngine();

// Returns false when a working engine is already present (nothing touched), true once the
// payload was copied and the expander and the registration tool have run. An old configuration
// "IDAPI32.CFG" in the engine folder is first renamed to the first free "IDAPI32.CFG.<n>.bak"; one that
// cannot be (held open by a program, a folder of that name) stays as it is, not overwritten by the
// payload's.
// Throws toolkit::Error when the folder copy rejects its paths.
bool InstallBdeFiles(const std::wstring& payloadFolder);

// text with its %NAME% references expanded, at most 259 characters. An expansion that does not fit
// 260 characters (with its NUL) gives an empty text rather than a cut or unexpanded path, which could
// name another folder; CopyFolder rejects that empty path.
std::wstring ExpandEnvPath(const std::wstring& text);

} // namespace engine
