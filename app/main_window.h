#pragma once
// The program's one window: the install and administrator commands, and the hook that confirms
// the engine installer's dialogs while the deployment runs.

#include "engine/installation_record.h"
#include "toolkit/application.h"
#include "toolkit/button.h"
#include "toolkit/files.h"
#include "toolkit/form.h"
#include "toolkit/shutdown_block.h"

#include <windows.h>

#include <shlobj.h>

#include <bitset>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The calls that move the foreground and read it. On Windows the system may refuse to bring
// another program's window forward (the foreground lock); Wine never refuses, so a test hands over
// calls that do.
struct ForegroundCalls {
    BOOL(WINAPI* setForegroundWindow)(HWND window) = ::SetForegroundWindow;
    HWND(WINAPI* getForegroundWindow)() = ::GetForegroundWindow;
};

// The calls that name the all-users documents folder. Wine always names one, so a test hands over a
// call that does not.
struct FolderPathCalls {
    HRESULT(WINAPI* getFolderPath)
    (HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) = ::SHGetFolderPathW;
};

// The program's folder, where the install command looks for BDE_Temp, and how it asks the system whether
// that folder is in reach. A test names a folder of its own, since its program's own stays in reach, and
// hands over answers that Wine does not give: a refused access, and a network path gone (Wine answers that
// with ERROR_BAD_DEV_TYPE).
struct ProgramFolderCalls {
    std::wstring path = toolkit::ExecutableFolder(); // with its trailing delimiter
    DWORD(WINAPI* getFileAttributes)(LPCWSTR path) = ::GetFileAttributesW;
};

class TForm1 : public toolkit::Form {
  public:
    // What the next press does, by what the presses of this run left undone: the window stayed for it.
    enum class InstallMode {
        FirstDeployment, // ask the engine first; one that works is left as it is
        DeployAgain,     // a deployment failed or left something undone: deploy whatever the engine answers
        SettingsOnly,    // the deployment did everything: write the settings not stored, and only those
    };
    // The engine settings, by their order of writing.
    static constexpr std::size_t kEngineSettingCount = 3;
    using SettingSet = std::bitset<kEngineSettingCount>;

    TForm1();

    toolkit::Button Button1; // install
    toolkit::Button Button2; // administrator applet

    void Button1Click();
    void Button2Click();
    bool DialogHook(toolkit::Message& message);
    void FormCreate();

    // The rights check of the install command. Replaceable because under Wine every user is an
    // administrator, so the refusal could not be seen otherwise.
    std::function<bool()> UserIsAdmin;
    // How DialogHook brings a dialog forward before it presses Enter.
    ForegroundCalls Foreground;
    // How the install command gives the window its shutdown block reason while it installs.
    toolkit::ShutdownReasonCalls ShutdownReason;
    // How the install command names the all-users documents folder for the engine's NET DIR.
    FolderPathCalls FolderPath;
    // How the install command finds its own folder and asks whether it is in reach.
    ProgramFolderCalls ProgramFolder;

  private:
    bool ShownByAwaitedProgram(HWND dialog);

    // What DialogHook remembers between its calls.
    bool confirming_ = false;            // inside PressEnterKey: a call arriving now does nothing
    bool applicationActive_ = false;     // whether one of this program's windows had the foreground
    std::vector<HWND> confirmedDialogs_; // pressed since the activation last changed
    // The dialogs seen, by whose they are, while the awaited programs stay as at ownersFoundAt_.
    std::vector<HWND> awaitedDialogs_; // an awaited program's, or of one it started
    std::vector<HWND> otherDialogs_;
    unsigned ownersFoundAt_ = 0; // the application's AwaitedProcessesVersion

    InstallMode nextInstall_ = InstallMode::FirstDeployment;
    SettingSet settingsToWrite_; // for SettingsOnly
    // What the record listed after this window's last deployment: SettingsOnly holds while it lists the
    // same, and no other deployment has been made since.
    std::vector<engine::RecordedProgram> deployedPrograms_;
};

// Brings window to the foreground and presses Enter once, unless the window did not come forward or
// cannot take the key (disabled, or minimised), before or after the pause: then the key would go to
// whichever window has the keyboard. Tells whether it pressed.
bool PressEnterKey(HWND window, const ForegroundCalls& foreground = {});
