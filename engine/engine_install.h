#pragma once
// Deploying the engine: payload into the shared engine folder, then the engine's own installer.

#include "engine/engine_api.h"
#include "engine/folder_copy.h"
#include "engine/installation_record.h"
#include "engine/process_run.h"

#include <windows.h>

#include <string>
#include <vector>

namespace engine {

// What the engine answered when it was asked whether it works.
struct EngineProbe {
    std::wstring library;            // the engine library loaded, or the one tried
    DWORD loadError = ERROR_SUCCESS; // the system's error when it could not be loaded
    DBIResult initStatus = kDbiOk;   // Init's answer
    bool Works() const { return initStatus == kDbiOk; }
};

// What a deployment did, step by step, so that an installation that did not do everything can say why.
// Whether the engine works is the engine's to say; whether the deployment did its part is this account's:
// an engine that worked before answers the same after a deployment that failed.
struct DeploymentAccount {
    std::wstring payloadFolder;
    std::wstring engineFolder;
    bool engineFolderMade = false; // there once the copy ended
    // The record of the installation could not be written: the steps after it did not run, the first
    // one (made before anything changes) included.
    DWORD recordError = ERROR_SUCCESS;
    std::vector<SkippedEntry> skipped; // the payload's entries the copy left out
    ProgramRun expander;
    // "BdeInst.dll" in the engine folder once the expander ended, brought or rewritten by this deployment
    bool installerLibraryExtracted = false;
    // Why an earlier deployment's "BdeInst.dll" could not be deleted before the copy (a program holds
    // it); ERROR_SUCCESS when it was, or there was none.
    DWORD earlierLibraryError = ERROR_SUCCESS;
    ProgramRun registration;
    // The backup of the old configuration that stays once the deployment is over, by its file name in the
    // engine folder; empty when none was moved aside, or it was put back.
    std::wstring configurationBackup;
    // What the installation's record listed once the deployment was over: the programs it started.
    std::vector<RecordedProgram> programs;

    // Whether a deployment ran past its copy: an account of none is empty.
    bool Ran() const { return !engineFolder.empty(); }
    // Whether every step did its part: the record written, the engine folder made, every entry copied,
    // the expander and the registration tool started and ended with 0, and the installer library there in
    // between.
    bool Complete() const {
        const auto succeeded = [](const ProgramRun& run) { return run.started && run.exitCode == 0u; };
        return Ran() && recordError == ERROR_SUCCESS && engineFolderMade && skipped.empty() &&
               succeeded(expander) && installerLibraryExtracted && succeeded(registration);
    }
};

// Asks the engine itself whether it works: Init's answer. A started engine is then signed off again
// (ReleaseLibrary, then Exit), so nothing stays loaded.
EngineProbe ProbeBdeEngine();

// Returns false when a working engine is already present (nothing touched), true once DeployBdeFiles
// has run.
bool InstallBdeFiles(const std::wstring& payloadFolder, DeploymentAccount& account);
bool InstallBdeFiles(const std::wstring& payloadFolder);

// Copies the payload into the engine folder and runs the expander and the registration tool, whatever
// the engine answers; account then tells what each step did. Before the first change in the engine folder
// the installation's record is written there, and before each later change what a cut would need of it
// (the backup's name, each program about to start); where it cannot be written, the deployment stops.
// An old configuration "IDAPI32.CFG" in the engine folder is first renamed to the first free
// "IDAPI32.CFG.<n>.bak"; one that cannot be (held open by a program, a folder of that name) stays as it
// is, not overwritten by the payload's. A deployment that did not do everything puts the configuration
// that this installation moved aside back under its name where the engine's installer made none, so that
// the engine is no worse off than before. Throws toolkit::Error when the folder copy rejects its paths.
void DeployBdeFiles(const std::wstring& payloadFolder, DeploymentAccount& account);

// text with its %NAME% references expanded, at most 259 characters. An expansion that does not fit
// 260 characters (with its NUL) gives an empty text rather than a cut or unexpanded path, which could
// name another folder; CopyFolder rejects that empty path.
std::wstring ExpandEnvPath(const std::wstring& text);

// The shared engine folder, %CommonProgramFiles%\Borland Shared\BDE expanded: under WOW64 the 32-bit
// programs' common files. Empty when the expansion does not fit a path.
std::wstring EngineFolder();

} // namespace engine
