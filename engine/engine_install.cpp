#include "engine/engine_install.h"

#include "engine/engine_api.h"
#include "engine/folder_copy.h"
#include "engine/process_run.h"
#include "toolkit/files.h"
#include "toolkit/library_loader.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace engine {

namespace {

// The engine's configuration: the administrator's aliases and driver settings.
constexpr wchar_t kConfigurationName[] = L"IDAPI32.CFG";
// The names a free one is looked for among; past them the configuration stays where it is.
constexpr int kMaxConfigurationBackups = 1000;

bool NothingAt(const std::wstring& path) {
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Renames an old configuration file in place to the first free "IDAPI32.CFG.<n>.bak", never over an
// earlier backup, so that the engine's installer starts afresh and the administrator can take the
// aliases and settings back from it. Answers whether its name is free now; it is not when something
// stays there: a file held open by a program, a refused rename, a folder of that name.
bool MoveOldConfigurationAside(const std::wstring& configuration) {
    if (toolkit::FileExists(configuration)) {
        for (int number = 1; number <= kMaxConfigurationBackups; ++number) {
            // The system's formatter: std::to_wstring would add the C runtime's whole wide printf.
            // Room for ".", an int's at most 11 characters, ".bak" and the terminator.
            wchar_t suffix[1 + 11 + 4 + 1] = {};
            ::wsprintfW(suffix, L".%d.bak", number);
            const std::wstring backup = configuration + suffix;
            if (::MoveFileExW(configuration.c_str(), backup.c_str(), 0))
                return true;
            const DWORD error = ::GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
                break;
        }
    }
    return NothingAt(configuration);
}

} // namespace

EngineProbe ProbeBdeEngine() {
    EngineSession engine;
    return {engine.Api().LibraryPath(), engine.Api().LoadError(), engine.Status()};
}

std::wstring ExpandEnvPath(const std::wstring& text) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), buffer, MAX_PATH);
    // A cut or unexpanded path could name another folder, even one below the current directory.
    if (needed == 0 || needed > MAX_PATH)
        return {};
    return std::wstring(buffer, ::wcsnlen(buffer, MAX_PATH));
}

std::wstring EngineFolder() {
    return ExpandEnvPath(L"%CommonProgramFiles%\\Borland Shared\\BDE");
}

bool InstallBdeFiles(const std::wstring& payloadFolder) {
    DeploymentAccount account;
    return InstallBdeFiles(payloadFolder, account);
}

bool InstallBdeFiles(const std::wstring& payloadFolder, DeploymentAccount& account) {
    if (ProbeBdeEngine().Works()) {
        account = {};
        return false;
    }
    DeployBdeFiles(payloadFolder, account);
    return true;
}

void DeployBdeFiles(const std::wstring& payloadFolder, DeploymentAccount& account) {
    account = {};
    const std::wstring engineFolder = EngineFolder();
    // Made before the copy checks its paths, in the engine installer's order: a copy that rejects them
    // leaves this folder behind, empty.
    CreateFolderTree(engineFolder);
    // The engine installer's timing: a short pause before the copy and one after it.
    ::Sleep(10);
    // Only once the copy has accepted its paths: a refused copy leaves the old configuration where it
    // was. One that stays in place is the administrator's still, and no payload file may overwrite it.
    const std::wstring configuration = toolkit::JoinPath(engineFolder, kConfigurationName);
    const std::wstring installerLibrary = toolkit::JoinPath(engineFolder, L"BdeInst.dll");
    bool oldConfigurationStays = false;
    bool earlierLibraryStays = false;
    account.skipped = CopyFolder(payloadFolder, engineFolder, [&] {
        // An installer library that an earlier deployment left would pass for one that this one brings
        // (the payload's own, or the expander's). Ignore errors: one that stays (held by a program) is
        // not counted as extracted.
        toolkit::WithoutProtection(installerLibrary,
                                   [&] { return ::DeleteFileW(installerLibrary.c_str()) != FALSE; });
        earlierLibraryStays = !NothingAt(installerLibrary);
        oldConfigurationStays = !MoveOldConfigurationAside(configuration);
        return oldConfigurationStays ? std::vector<std::wstring>{kConfigurationName}
                                     : std::vector<std::wstring>{};
    });
    account.payloadFolder = payloadFolder;
    account.engineFolder = engineFolder;
    account.engineFolderMade = toolkit::FolderExists(engineFolder);
    ::Sleep(10);

    const std::wstring archive = Quoted(toolkit::JoinPath(engineFolder, L"bdeinst.cab"));
    const std::wstring library = Quoted(installerLibrary);

    // Only the payload's own configuration can be here now, so that the engine's installer starts
    // afresh; one from a CD is read-only. Ignore errors: usually there is none.
    if (!oldConfigurationStays)
        toolkit::WithoutProtection(configuration,
                                   [&] { return ::DeleteFileW(configuration.c_str()) != FALSE; });

    // By full path: a bare name would also be looked up in the current and the program's folder,
    // and this tool runs with administrator rights.
    const std::wstring system = toolkit::SystemFolder();
    if (system.empty()) {
        account.expander.launchError = account.registration.launchError = ERROR_PATH_NOT_FOUND;
        return;
    }
    account.expander = ShellExecuteAndWait(nullptr, toolkit::JoinPath(system, L"expand.exe"),
                                           archive + L" " + library, L"", SW_HIDE);
    account.installerLibraryExtracted = !earlierLibraryStays && toolkit::FileExists(installerLibrary);
    account.registration = ShellExecuteAndWait(nullptr, toolkit::JoinPath(system, L"regsvr32.exe"),
                                               L"/s " + library, L"", SW_SHOW);
}

} // namespace engine
