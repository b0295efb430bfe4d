#pragma once
// Helpers for tests under Wine: real folders, real registry values, real processes, all undone.

#include "engine/engine_registry.h"
#include "standins/standin_protocol.h"
#include "support/engine_key.h"
#include "support/folder_tree.h"
#include "support/registry_tree.h"
#include "support/text_io.h"
#include "toolkit/application.h"
#include "toolkit/handles.h"
#include "toolkit/library_loader.h"

#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder below %TEMP%, removed with its content when the object goes away.
class TempFolder {
  public:
    explicit TempFolder(const std::wstring& prefix = L"bdetest");
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::wstring& Path() const { return path_; } // no trailing delimiter
    std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

  private:
    std::wstring path_;
};

// Sets (or, with nullopt, removes) an environment variable of this process until destroyed.
class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(std::wstring name, const std::optional<std::wstring>& value);
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
    ~ScopedEnvironmentVariable();

  private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

// %CommonProgramFiles% for this process and the programs it starts (nullopt: removed), until destroyed.
// A 32-bit program on 64-bit Windows takes it from CommonProgramFiles(x86) when it starts, so both
// are set.
class ScopedCommonProgramFiles {
  public:
    explicit ScopedCommonProgramFiles(const std::optional<std::wstring>& folder)
        : common_(L"CommonProgramFiles", folder), common32_(L"CommonProgramFiles(x86)", folder) {}

  private:
    ScopedEnvironmentVariable common_;
    ScopedEnvironmentVariable common32_;
};

// One stand-in variable (standin_protocol.h), set to its value or, given none, removed, until destroyed.
template <const wchar_t* Name> class StandinVariable : public ScopedEnvironmentVariable {
  public:
    StandinVariable() : ScopedEnvironmentVariable(Name, std::nullopt) {}
    StandinVariable(const std::wstring& value) : ScopedEnvironmentVariable(Name, value) {}
    StandinVariable(const wchar_t* value) // nullptr: removed
        : ScopedEnvironmentVariable(Name, value ? std::optional<std::wstring>(value) : std::nullopt) {}
    StandinVariable(const std::optional<std::wstring>& value) : ScopedEnvironmentVariable(Name, value) {}
};

// What the stand-ins are told, for this process and every program it starts: each variable named
// takes its value, every other one is removed, so that nothing from outside the test reaches them;
// all are restored when the object goes away. For example
//   StandinEnvironment standins_{.engineLog = engineLog_, .dialog = L"TMessageForm"};
struct StandinEnvironment {
    StandinVariable<standin::kEngineLogVariable> engineLog{};
    StandinVariable<standin::kEngineFailVariable> failures{};
    StandinVariable<standin::kEngineFailFileVariable> failureFile{};
    StandinVariable<standin::kEngineDriverVariable> driver{};
    StandinVariable<standin::kEngineHoldVariable> hold{};
    StandinVariable<standin::kEngineHoldCueVariable> holdCue{};
    StandinVariable<standin::kInstallerLogVariable> installerLog{};
    StandinVariable<standin::kInstallerDialogVariable> dialog{};
    StandinVariable<standin::kInstallerDialogCueVariable> dialogCue{};
    StandinVariable<standin::kInstallerChildVariable> child{};
    StandinVariable<standin::kInstallerDelayVariable> delay{};
    StandinVariable<standin::kInstallerFailMarkerVariable> failMarker{};
    StandinVariable<standin::kInstallerCueVariable> cue{};
};

// Makes folder this process's current directory until destroyed.
class ScopedCurrentDirectory {
  public:
    explicit ScopedCurrentDirectory(const std::wstring& folder);
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
    ~ScopedCurrentDirectory();

  private:
    std::wstring previous_;
};

// The engine's registry key (engine::kEngineKey below HKLM), emptied on construction, and on
// destruction as it was before, with its parent removed where the test made it: the machine's own
// (Wine's prefix has one, with SHAREDMEMLOCATION) stays, and the bundle's runner finds the machine as
// the test found it. Tests that use it take the CTest lock "engine_registry".
class ScopedEngineKey {
  public:
    ScopedEngineKey();
    ScopedEngineKey(const ScopedEngineKey&) = delete;
    ScopedEngineKey& operator=(const ScopedEngineKey&) = delete;
    ~ScopedEngineKey();
    void SetString(const std::wstring& name, const std::wstring& value, DWORD type = REG_SZ);
    void SetRaw(const std::wstring& name, DWORD type, const void* data, DWORD size);
    // The engine library's folder (DLLPATH), written as the engine's installer writes it.
    void SetLibraryFolder(const std::wstring& folder);
    static void Remove();

  private:
    std::optional<RegistryTree> before_;
    bool vendorKeyBefore_ = false;
};

// A file put into the system folder of the machine or the test's Wine prefix (a copy of source, or an
// empty file), removed again when the object goes away. Every program sees what lies there: tests that
// use it take the CTest lock "system_folder", and for an engine library also "engine_registry", which
// every test that starts the engine holds (a stand-in engine there is what their engine search finds).
class ScopedSystemFile {
  public:
    ScopedSystemFile(const std::wstring& name, const std::wstring& source);
    ScopedSystemFile(const ScopedSystemFile&) = delete;
    ScopedSystemFile& operator=(const ScopedSystemFile&) = delete;
    ~ScopedSystemFile();
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

// A symbolic link to a folder at path, to target (relative to the link's folder, '/' between folders);
// removed (the link, never what it names) when the object goes away. On Windows CreateSymbolicLinkW
// makes it, which needs the right to make symbolic links that an elevated administrator has. Under
// Wine, whose CreateSymbolicLinkW makes nothing, it is a Unix symbolic link that the system's ln makes
// (Wine starts a Unix program by its path, in the folder given), shown as a reparse point without a
// tag.
class FolderLink {
  public:
    FolderLink(const std::wstring& path, const std::wstring& target);
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;
    ~FolderLink();

  private:
    std::wstring folder_;
    std::wstring name_;
};

// A drive letter that names folder, as a mapped network drive or a removable drive does, from the first
// letter free upwards from M (MissingDrive searches downwards from Y); Remove takes the letter away while
// programs run from it, Restore gives it back, and it goes with the object. Under Wine, whose
// DefineDosDeviceW records a letter that no path then reaches, it is the prefix's own link
// (dosdevices/<letter>:), made and deleted with the system's ln and rm; on Windows, DefineDosDeviceW.
class MappedDrive {
  public:
    explicit MappedDrive(std::wstring folder);
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;
    ~MappedDrive();
    // "M:", without a delimiter.
    const std::wstring& Drive() const { return drive_; }
    void Remove();
    void Restore();

  private:
    std::wstring folder_;
    std::wstring drive_;
    std::string link_; // under Wine, the Unix path of the prefix's link
    bool mapped_ = false;
};

// Folder links in tree: drivers\loop to the folder above it, which a walk that follows links goes
// round and round, and outside to a folder beside tree that holds someone else's file
// (outside\secret.txt there). tree's own content: drivers\driver.txt.
class FolderLinksInTree {
  public:
    explicit FolderLinksInTree(const std::wstring& tree);

  private:
    std::optional<FolderLink> loop_;
    std::optional<FolderLink> outside_;
};

// A "runas" verb for control-panel items whose command, record_args.exe, writes down what it was given
// into log; when the object goes away, the verb is again what it was before: none under Wine, the
// system's own on Windows. Wine's shell reads the machine's classes only, not the user's. The shell runs
// the verb only for a file that exists.
class RunasVerbForControlPanelItems {
  public:
    explicit RunasVerbForControlPanelItems(const std::wstring& log);
    RunasVerbForControlPanelItems(const RunasVerbForControlPanelItems&) = delete;
    RunasVerbForControlPanelItems& operator=(const RunasVerbForControlPanelItems&) = delete;
    ~RunasVerbForControlPanelItems();

  private:
    std::wstring key_;
    std::optional<RegistryTree> saved_;
};

// Drops every reference to a library that the product leaves loaded on purpose (an engine that
// refused to stop), so that the test can remove its folders; the product's search folder for it
// stays added.
void UnloadLibrary(const wchar_t* name);

// Whether a load by bare name, under this process's library search as it stands, finds a library
// put into folder (a copy of the driver stand-in under a name of its own, removed afterwards).
bool FolderInLibrarySearch(const std::wstring& folder);

// The loader of a Windows 7 without its loader update (KB2533623), made of this system's: no
// SetDefaultDllDirectories, AddDllDirectory or RemoveDllDirectory, and a LoadLibraryExW that refuses
// the LOAD_LIBRARY_SEARCH_* flags with ERROR_INVALID_PARAMETER, as that system's does. Wine takes the
// flags everywhere, so this is how a test sees the fallbacks; every call still reaches Wine's loader.
// Loads and SetDllDirectoryW calls are recorded ("(null)" for a null folder).
namespace loader_without_update {
struct Load {
    std::wstring file;
    DWORD flags;
};
toolkit::LibraryLoader Calls();
std::vector<Load>& Loads();
std::vector<std::wstring>& DllDirectories();
} // namespace loader_without_update

// The folder this process set with SetDllDirectoryW; empty when none is set.
std::wstring DllDirectory();

// Whether Wine runs this program (ntdll's wine_get_version), for what only one of the two systems shows.
bool RunsUnderWine();

// What the Wine configuration the test runs in stands for, as its registration says (BDE_TEST_WOW64): a
// 64-bit Windows, where this 32-bit program runs under WOW64.
bool ConfigurationIsWow64();
// The 32-bit system folder of that Windows, named from its Windows folder rather than by the product's
// helper: syswow64 on a 64-bit Windows, system32 elsewhere.
std::wstring ConfigurationSystemFolder();

// The folder of the running test program, with a trailing delimiter; stand-ins are built there.
std::wstring TestBinFolder();
// A stand-in built beside the tests, e.g. StandinPath(L"helpers\\sleeper.exe").
std::wstring StandinPath(const std::wstring& relative);
// Starts the sleeper stand-in for milliseconds, left to run on its own, as a test leaves a program
// behind; its process id, 0 when it did not start.
DWORD StartSleeperLeftRunning(DWORD milliseconds);
// The stand-in engine library of a variant (standin_protocol.h).
std::wstring StandinEngine(const std::wstring& variant = L"engine");
// Where the deployment puts the engine, below %CommonProgramFiles%.
inline constexpr wchar_t kEngineFolderBelow[] = L"\\Borland Shared\\BDE";
// The program under test, as the build leaves it.
std::wstring InstallerPath();
// The installer's payload folder as the install command finds it: beside the running executable.
std::wstring PayloadBesideTheTests();

// path made absolute and normalised, as the system resolves it.
std::wstring FullPath(const std::wstring& path);
// text in lower case, as the file system compares names.
std::wstring Lower(std::wstring text);
// A drive letter that names no drive on this machine, searched downwards from Y.
wchar_t MissingDrive();

// Creates the folder (not its parents) unless it exists, and returns its path.
std::wstring CreatedFolder(const std::wstring& path);
// Copies a stand-in engine variant into folder, created when missing, and returns folder.
std::wstring AddStandinEngine(const std::wstring& folder, const std::wstring& variant = L"engine");
// Writes the node store that the installer's stand-in seeds beside the engine, into folder.
void WriteSeedNodes(const std::wstring& folder);

// Whole-file writes, bytes as they are (ReadFileBytes and ReadLines read them back).
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
void CopyFileOrFail(const std::wstring& from, const std::wstring& to);
// The lines of a log that begin with prefix, whole.
std::vector<std::string> LinesStartingWith(const std::wstring& log, const std::string& prefix);

// The attributes a tree's entries are compared by: those a copy carries, and the mark of a link, so
// that a link never passes for the folder or file it names.
inline constexpr DWORD kTreeAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;
// One entry of a folder tree: a file with its bytes, or a folder.
struct TreeEntry {
    std::optional<std::string> bytes; // nullopt for a folder
    DWORD attributes = 0;             // kTreeAttributes only
    bool operator==(const TreeEntry&) const = default;
};
void PrintTo(const TreeEntry& entry, std::ostream* out);
// Everything below a folder by relative path, as the payload copy walks it (a link to a folder is an
// entry, never entered); empty when the folder is missing.
using Tree = std::map<std::wstring, TreeEntry>;
Tree Snapshot(const std::wstring& folder);

// An engine configuration "IDAPI32.CFG" as an administrator leaves it: aliases and driver settings.
inline constexpr char kAdministratorsConfiguration[] = "[ALIAS SALES]\r\nPATH=\\\\fileserver\\sales\r\n"
                                                       "[DRIVERS\\PARADOX\\INIT]\r\nNET DIR=K:\\BDENET\r\n";
// The engine's configuration and whatever is named like it (its backups "IDAPI32.CFG.<n>.bak"), in
// and below the engine folder.
Tree ConfigurationEntries(const std::wstring& engineFolder);

// A started process, killed (if still running) and closed when the object goes away.
class ChildProcess {
  public:
    // commandLine as CreateProcessW takes it; environment changes come from this process's own.
    explicit ChildProcess(const std::wstring& commandLine, const std::wstring& workingFolder = L"");
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();
    HANDLE Handle() const { return process_.get(); }
    DWORD Id() const { return id_; }
    // True when the process ended within the time.
    bool WaitForExit(std::chrono::milliseconds timeout);
    DWORD ExitCode() const;

  private:
    toolkit::UniqueHandle process_;
    DWORD id_ = 0;
};

// Polls until condition() holds or the time is up; returns the last answer.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::Sleep(static_cast<DWORD>(step.count()));
    }
}

// Dispatches this thread's messages, as the application's message loop does, until condition() holds
// or the time is up; returns the last answer.
template <typename Condition>
bool PumpMessagesUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return WaitUntil(
        [&] {
            toolkit::Application::Instance().ProcessMessages();
            return condition();
        },
        timeout, std::chrono::milliseconds(10));
}

inline void PumpMessagesFor(std::chrono::milliseconds time) {
    PumpMessagesUntil([] { return false; }, time);
}

// Presses and releases a key as the keyboard would; it goes to whichever window has the focus.
void PressKey(BYTE key);

// Handles this process holds open right now (GetProcessHandleCount, or under Wine, whose
// GetProcessHandleCount always answers 0, the handle values that are valid).
DWORD HandleCount();

} // namespace testing_support
