#pragma once
// The machine the bundle's tests run on: what they may know of it, whether they may run there at all,
// and what they change on it, taken back when they are done.

#include "bundle/manifest.h"
#include "support/registry_tree.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace bundle {

// What the tests read about the machine they run on, read here from the machine itself:
// BDE_TEST_WOW64 (1 when this 32-bit program runs under WOW64, otherwise 0) and
// BDE_TEST_ANSI_CODE_PAGE (GetACP).
std::vector<Setting> MachineFacts();

// One line for the log: Windows' version and processor, WOW64, the code pages, and Wine's version
// when Wine runs the program.
std::wstring DescribeMachine();

// Whether this process has the administrators' rights: on Windows with UAC, only when elevated.
bool RunsElevated();

// The traces of an installed engine that the tests would overwrite or delete: the engine key's
// DLLPATH value, each entry of the engine folder (an administrator's IDAPI32.CFG left by a removed
// engine is one), IDAPI32.DLL or the administrator's applet in the system folder. One line each; none
// on a machine without an engine.
std::vector<std::wstring> InstalledEngineTraces();

// What the tests change on the machine, as it was: the engine's registry key, the engine folder, the
// files they put into the system folder, the "runas" verb of control-panel items with its owner,
// access list and audit list. Plain data, so that the runner's journal can hold it (journal.h).
struct MachineSnapshot {
    struct SystemFile {
        std::wstring path;
        bool existed = false;
    };
    // A key's security in the system's text form, by its path below HKEY_CLASSES_ROOT; its audit list
    // in it when auditList (reading it takes the right to manage auditing).
    struct KeySecurity {
        std::wstring path;
        std::wstring security;
        bool auditList = false;
    };
    std::optional<testing_support::RegistryTree> engineKey;
    bool vendorKeyExisted = false;
    std::wstring engineFolder;
    bool engineFolderExisted = false;
    bool sharedFolderExisted = false;
    std::vector<SystemFile> systemFiles;
    std::wstring verbKey; // empty when the system names no file type for ".cpl"
    std::optional<testing_support::RegistryTree> verb;
    std::vector<KeySecurity> verbSecurity;
};

// The machine as it is now.
MachineSnapshot ReadMachine();

// A snapshot held to the machine: Restore() makes each part so again, as far as it can, and says
// what it changed, "could not be undone: " before what it could not; Differences() says what differs
// now, changing nothing.
class MachineState {
  public:
    explicit MachineState(MachineSnapshot before) : before_(std::move(before)) {}
    std::vector<std::wstring> Restore() const { return Compare(true); }
    std::vector<std::wstring> Differences() const { return Compare(false); }
    const MachineSnapshot& Before() const { return before_; }

  private:
    std::vector<std::wstring> Compare(bool putBack) const;
    MachineSnapshot before_;
};

// Prefix of what a put-back could not undo.
inline constexpr wchar_t kNotUndone[] = L"could not be undone: ";

// The machine as the tests take it, held by the code that runs them: put back after each test, on the
// console's close, and by the destructor on every way out of that code, an exception's too. One
// put-back at a time, so that the console's handler thread may put it back while the main thread
// runs. A cut-off run's machine is taken again from its journal, and put back the same way.
class TakenMachine {
  public:
    // tell hears what the destructor's put-back changed, when it changed something.
    TakenMachine(MachineSnapshot before, void (*tell)(const std::vector<std::wstring>&));
    TakenMachine(const TakenMachine&) = delete;
    TakenMachine& operator=(const TakenMachine&) = delete;
    ~TakenMachine();

    // Puts back what differs and checks it: what it changed, then, "could not be undone: " before
    // each, what still differs.
    std::vector<std::wstring> PutBack();
    // Whether any put-back so far left something as the tests made it.
    bool LeftChanged() const;
    // Hands the machine back, put back wholly: no put-back after this one, for another run may take it.
    void Release();

  private:
    MachineState before_;
    void (*tell_)(const std::vector<std::wstring>&);
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    bool leftChanged_ = false;
    bool released_ = false;
};

} // namespace bundle
