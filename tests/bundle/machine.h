#pragma once
// The machine the bundle's tests run on: what they may know of it, whether they may run there at all,
// and what they change on it, taken back when they are done.

#include "bundle/manifest.h"
#include "support/registry_tree.h"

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
// DLLPATH value, IDAPI32.DLL in the engine folder, IDAPI32.DLL or the administrator's applet in the
// system folder. One line each; none on a machine without an engine.
std::vector<std::wstring> InstalledEngineTraces();

// What the tests change on the machine, as it was when the object was made: the engine's registry key,
// the engine folder, the files they put into the system folder, the "runas" verb of control-panel
// items. Restore() makes each of them so again, as far as it can, and says what it changed.
class MachineState {
  public:
    MachineState();
    std::vector<std::wstring> Restore() const;

  private:
    struct SystemFile {
        std::wstring path;
        bool existed = false;
    };
    std::optional<testing_support::RegistryTree> engineKey_;
    bool vendorKeyExisted_ = false;
    std::wstring engineFolder_;
    bool engineFolderExisted_ = false;
    bool sharedFolderExisted_ = false;
    std::vector<SystemFile> systemFiles_;
    std::wstring verbKey_;
    std::optional<testing_support::RegistryTree> verb_;
};

} // namespace bundle
