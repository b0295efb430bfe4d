#include "engine/engine_install.h"

#include "engine/engine_api.h"
#include "engine/folder_copy.h"
#include "engine/process_run.h"
#include "toolkit/files.h"
#include "toolkit/library_loader.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <utility>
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

// The name, in its folder, that an old configuration file is renamed to, so that the engine's installer
// starts afresh and the administrator can take the aliases and settings back from it: the first free
// "IDAPI32.CFG.<n>.bak", never an earlier backup's. Empty when there is no such file, or no free name.
std::wstring FreeBackupName(const std::wstring& configuration) {
    if (!toolkit::FileExists(configuration))
        return {};
    for (int number = 1; number <= kMaxConfigurationBackups; ++number) {
        // The system's formatter: std::to_wstring would add the C runtime's whole wide printf.
        // Room for ".", an int's at most 11 characters, ".bak" and the terminator.
        wchar_t suffix[1 + 11 + 4 + 1] = {};
        ::wsprintfW(suffix, L".%d.bak", number);
        if (NothingAt(configuration + suffix))
            return kConfigurationName + std::wstring(suffix);
    }
    return {};
}

// What tells one file at a path from another written there since: the time its data last changed, which
// no program sets back (unlike the time of the last write, which an expander takes from the archive), and
// its size.
struct FileStamp {
    LONGLONG changed;
    LONGLONG size;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StampOf(const std::wstring& path) {
    // Attributes only: a program's open of any kind, sharing nothing, does not stand in the way.
    const toolkit::UniqueFileHandle file(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!file || !::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileSizeEx(file.get(), &size) || (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return FileStamp{basic.ChangeTime.QuadPart, size.QuadPart};
}

// The expander, then the registration tool, each written down in the record before it starts (as this
// program, until the started one can be named) and as soon as it has started: so that a later press
// knows them, also when this program has been ended meanwhile. Stops where the record cannot be written.
// The installer library counts as extracted when it is there afterwards and is not the one that was
// there before the copy, earlierLibrary.
template <typename WriteDown>
void RunInstaller(const std::wstring& engineFolder, const std::wstring& installerLibrary,
                  const std::optional<FileStamp>& earlierLibrary, InstallationRecord& record,
                  const WriteDown& writeDown, DeploymentAccount& account) {
    // By full path: a bare name would also be looked up in the current and the program's folder,
    // and this tool runs with administrator rights.
    const std::wstring system = toolkit::SystemFolder();
    if (system.empty()) {
        account.expander.launchError = account.registration.launchError = ERROR_PATH_NOT_FOUND;
        return;
    }
    const auto run = [&](const wchar_t* name, const std::wstring& parameters, int show) {
        record.programs.push_back({toolkit::StartOf(::GetCurrentProcess()), L"BDEInstaller.exe"});
        if (!writeDown())
            return ProgramRun{};
        bool named = false;
        const ProgramRun ran = ShellExecuteAndWait(
            nullptr, toolkit::JoinPath(system, name), parameters, L"", show, [&](HANDLE process) {
                named = true;
                record.programs.back() = {toolkit::StartOf(process), name};
                writeDown();
            });
        // Not started, or without a process of its own: nothing to wait for later.
        if (!named || record.programs.back().start.id == 0) {
            record.programs.pop_back();
            writeDown();
        }
        return ran;
    };
    const std::wstring library = Quoted(installerLibrary);
    account.expander =
        run(L"expand.exe", Quoted(toolkit::JoinPath(engineFolder, L"bdeinst.cab")) + L" " + library, SW_HIDE);
    if (account.expander.Attempted()) {
        const std::optional<FileStamp> extracted = StampOf(installerLibrary);
        account.installerLibraryExtracted = extracted && extracted != earlierLibrary;
    }
    if (account.recordError == ERROR_SUCCESS)
        account.registration = run(L"regsvr32.exe", L"/s " + library, SW_SHOW);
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
    const std::wstring configuration = toolkit::JoinPath(engineFolder, kConfigurationName);
    const std::wstring installerLibrary = toolkit::JoinPath(engineFolder, L"BdeInst.dll");
    // What the installation's record holds: what a cut-off press of it left, and what this one adds. Each
    // change that a cut would leave half done is written down before it is made.
    InstallationRecord record;
    bool recorded = false;
    const auto writeDown = [&] {
        const DWORD error = WriteInstallationRecord(engineFolder, record);
        if (account.recordError == ERROR_SUCCESS)
            account.recordError = error;
        return error == ERROR_SUCCESS;
    };
    bool oldConfigurationStays = false;
    std::optional<FileStamp> earlierLibrary;
    // Only once the copy has accepted its paths: a refused copy leaves the engine folder as it was.
    account.skipped =
        CopyFolder(payloadFolder, engineFolder, [&]() -> std::optional<std::vector<std::wstring>> {
            // The programs of the cut-off press have ended: the press looked.
            record.backup = ReadInstallationRecord(engineFolder).value_or(InstallationRecord{}).backup;
            if (!writeDown())
                return std::nullopt;
            recorded = true;
            // An installer library that an earlier deployment left would pass for one that this one brings;
            // only a library that this deployment writes counts (the payload's own, or the expander's).
            // Ignore errors: one that a program holds stays, and why is told when the expander does not
            // replace it.
            if (!toolkit::WithoutProtection(
                    installerLibrary, [&] { return ::DeleteFileW(installerLibrary.c_str()) != FALSE; })) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_FILE_NOT_FOUND)
                    account.earlierLibraryError = error;
            }
            earlierLibrary = StampOf(installerLibrary);
            const std::wstring backup = FreeBackupName(configuration);
            if (!backup.empty()) {
                const std::wstring before = std::exchange(record.backup, backup);
                if (!writeDown())
                    return std::nullopt;
                if (!::MoveFileExW(configuration.c_str(), toolkit::JoinPath(engineFolder, backup).c_str(),
                                   0)) {
                    record.backup = before;
                    if (!writeDown())
                        return std::nullopt;
                }
            }
            // One that stays in place is the administrator's still, and no payload file may overwrite it; nor
            // the record.
            oldConfigurationStays = !NothingAt(configuration);
            std::vector<std::wstring> kept{kInstallationRecordName};
            if (oldConfigurationStays)
                kept.push_back(kConfigurationName);
            return kept;
        });
    account.payloadFolder = payloadFolder;
    account.engineFolder = engineFolder;
    account.engineFolderMade = toolkit::FolderExists(engineFolder);
    ::Sleep(10);

    if (recorded && account.recordError == ERROR_SUCCESS) {
        // Only the payload's own configuration can be here now, so that the engine's installer starts
        // afresh; one from a CD is read-only. Ignore errors: usually there is none.
        if (!oldConfigurationStays)
            toolkit::WithoutProtection(configuration,
                                       [&] { return ::DeleteFileW(configuration.c_str()) != FALSE; });
        RunInstaller(engineFolder, installerLibrary, earlierLibrary, record, writeDown, account);
    }
    if (recorded) {
        // Where the engine's installer made no configuration of its own, the one moved aside is the
        // engine's best; once complete, the installer has started afresh as it should.
        const std::wstring backup = toolkit::JoinPath(engineFolder, record.backup);
        if (!account.Complete() && !record.backup.empty() && NothingAt(configuration) &&
            ::MoveFileExW(backup.c_str(), configuration.c_str(), 0)) {
            record.backup.clear();
            // Ignore errors: a backup that the record names and that is not there is never put back.
            WriteInstallationRecord(engineFolder, record);
        }
        if (!record.backup.empty() && toolkit::FileExists(toolkit::JoinPath(engineFolder, record.backup)))
            account.configurationBackup = record.backup;
        account.programs = record.programs;
    }
}

} // namespace engine
