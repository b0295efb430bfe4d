#pragma once
// Deploying the engine: payload into the shared engine folder, then the engine's own installer.

#include <string>

namespace engine {

// Returns false when a working engine is already present (nothing touched), true once the
// payload was copied and the expander and the registration tool have run.
// Throws toolkit::Error when the folder copy rejects its paths.
bool InstallBdeFiles(const std::wstring& payloadFolder);

// text with its %NAME% references expanded, at most 260 characters.
std::wstring ExpandEnvPath(const std::wstring& text);

// Copies the whole content of source into destination, subfolders included; existing files are
// overwritten and entries that cannot be copied are skipped. Throws toolkit::Error, before anything
// is copied, when the paths fail the checks (missing source, too long, forbidden characters,
// the same folder, a destination drive that does not exist).
void CopyFolder(const std::wstring& source, const std::wstring& destination);

} // namespace engine
