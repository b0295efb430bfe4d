#include "app/main_window.h"

#include "app/failure_report.h"
#include "engine/engine_api.h"
#include "engine/engine_config.h"
#include "engine/engine_install.h"
#include "engine/engine_version.h"
#include "resources/form1_layout.h"
#include "toolkit/busy_cursor.h"
#include "toolkit/file_lock.h"
#include "toolkit/files.h"
#include "toolkit/library_loader.h"
#include "toolkit/paths.h"
#include "toolkit/process_tree.h"
#include "toolkit/scope_exit.h"
#include "toolkit/shutdown_block.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

constexpr wchar_t kReportCaption[] = L"BDE インストール";
constexpr wchar_t kNoRightsText[] = L"管理者権限で実行してください";
constexpr wchar_t kNoArchiveText[] = L"bdeinst.cab ファイルがありません";
// The program's own folder out of reach: the folder and the system's reason follow the first words, then
// what to do.
constexpr wchar_t kFolderOutOfReachText[] = L"このツールのフォルダーにアクセスできません: ";
constexpr wchar_t kFolderRemedyText[] =
    L"\r\nこのツールをフォルダーごとローカル ディスクにコピーして実行してください"
    L"\r\nまたは \\\\サーバー名\\共有名\\… のパスから実行してください";
constexpr wchar_t kInstalledText[] = L"BDE のインストールが完了しました\r\nBDE Version : ";
constexpr wchar_t kAlreadyInstalledText[] = L"BDE はインストールされています\u3000\r\nBDE Version : ";
// What the system shows beside the window while a logoff or shutdown waits for the installation.
constexpr wchar_t kInstallingReason[] = L"BDE をインストールしています";

// The dialogs the engine's installer may show while it registers itself.
constexpr const wchar_t* kConfirmedClasses[] = {L"TOKBottomDlg", L"TMessageForm"};

// One installation at a time on the machine, in every session: a second copy of this tool, or one that
// another user runs, would deploy over the files that the first one's engine installer is using. The lock
// is a file in the shared program files, where only administrators can make one.
constexpr wchar_t kInstallationLockName[] = L"BDEInstaller.lock";
constexpr wchar_t kAnotherInstallationText[] =
    L"この PC で、ほかの BDE インストーラがインストール中です\r\n"
    L"その結果のメッセージが閉じられてから、もう一度このボタンを押してください";
constexpr wchar_t kLockUnavailableText[] =
    L"ほかの BDE インストーラがインストール中かどうかを確かめられませんでした: ";
constexpr wchar_t kLockUnavailableRemedyText[] =
    L"ほかの BDE インストーラが動いていなければ、そのファイルを削除してから、\r\n"
    L"もう一度このボタンを押してください";
// The programs of an installation whose tool has been ended while they ran.
constexpr wchar_t kEarlierProgramsText[] =
    L"この PC で、前に始めた BDE のインストールのプログラムがまだ動いています:";
constexpr wchar_t kEarlierProgramsRemedyText[] =
    L"そのプログラムが終わってから、もう一度このボタンを押してください";

// The lock's file: in the 32-bit programs' shared files, which the shell names whatever the environment
// says; empty when it names none.
std::wstring InstallationLockPath() {
    wchar_t folder[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return {};
    return toolkit::JoinPath(folder, kInstallationLockName);
}

// Why a command cannot go on now: another installation runs, its lock cannot be looked at (where that
// counts), or programs that an earlier installation started still run; empty when it can.
std::wstring InstallationUnderWay(const toolkit::FileLock& lock, const std::wstring& lockPath,
                                  bool lockMustOpen = true) {
    if (lock.Answer() == toolkit::FileLock::State::Held)
        return kAnotherInstallationText;
    if (lock.Answer() == toolkit::FileLock::State::Unavailable && lockMustOpen)
        return std::wstring(kLockUnavailableText) + lockPath + L" (" + SystemError(lock.Error(), lockPath) +
               L")\r\n" + kLockUnavailableRemedyText;
    const std::vector<toolkit::RunningProcess> programs =
        engine::ProgramsOfAnInstallation(engine::EngineFolder());
    if (programs.empty())
        return {};
    std::wstring text = kEarlierProgramsText;
    for (const toolkit::RunningProcess& program : programs)
        text += ProgramLine(program.name, program.id);
    return text + L"\r\n" + kEarlierProgramsRemedyText;
}

// The folder as the program names it (without its last delimiter, but for a drive's root) and the
// system's error as the failure report gives one.
std::wstring FolderOutOfReachWarning(const std::wstring& folder, DWORD error) {
    return kFolderOutOfReachText + folder.substr(0, folder.size() > 3 ? folder.size() - 1 : folder.size()) +
           L" (" + SystemError(error) + L")" + kFolderRemedyText;
}

// The all-users documents folder as the shell names it, or its answer when it names none.
struct FolderPath {
    std::wstring path;
    HRESULT result = S_OK; // S_OK exactly when path names a folder
};
FolderPath CommonDocumentsFolder(const FolderPathCalls& calls) {
    wchar_t path[MAX_PATH] = {};
    const HRESULT result =
        calls.getFolderPath(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, SHGFP_TYPE_CURRENT, path);
    path[MAX_PATH - 1] = L'\0';
    // S_FALSE (the folder does not exist) and a success without a name are told as the shell's generic
    // failure: neither names a reason of its own.
    if (result != S_OK)
        return {{}, FAILED(result) ? result : E_FAIL};
    if (path[0] == L'\0')
        return {{}, E_FAIL};
    return {path, S_OK};
}

// The top-level windows of a class, in the order of the windows on the screen, front first.
std::vector<HWND> TopLevelWindows(const wchar_t* className) {
    std::vector<HWND> windows;
    for (HWND window = ::FindWindowExW(nullptr, nullptr, className, nullptr); window;
         window = ::FindWindowExW(nullptr, window, className, nullptr))
        windows.push_back(window);
    return windows;
}

// Whether the foreground window is one of this program's.
bool ApplicationIsActive(const ForegroundCalls& calls) {
    const HWND foreground = calls.getForegroundWindow();
    DWORD process = 0;
    return foreground && ::GetWindowThreadProcessId(foreground, &process) &&
           process == ::GetCurrentProcessId();
}

// The settings that make a fresh engine work on current Windows, in the order they are written: the
// Paradox driver's network folder out of the root folder, and the shared memory's place and size.
struct EngineSetting {
    const wchar_t* path;
    const wchar_t* node;
    const wchar_t* value; // nullptr for the all-users documents folder
};
constexpr EngineSetting kEngineSettings[] = {
    {L"\\DRIVERS\\PARADOX\\INIT", L"NET DIR", nullptr},
    {L"\\SYSTEM\\INIT", L"SHAREDMEMLOCATION", L"3BDE"},
    {L"\\SYSTEM\\INIT", L"SHAREDMEMSIZE", L"2048"},
};

static_assert(std::size(kEngineSettings) == TForm1::kEngineSettingCount);

enum class InstallResult { Installed, AlreadyInstalled, Incomplete, Failed };

struct Outcome {
    InstallResult result;
    std::wstring text; // the version of an engine that works, or the report of what was not done
};

// The deployment and, when it leaves a working engine, its settings; or what an earlier press left
// undone (mode, settingsToWrite, deployedPrograms), which all say afterwards. After a failed installation
// or one that left a step undone, the administrator has since mended the cause, as the report asked, and
// wants the deployment done again: an engine that answers now is no reason to skip it, as a file that a
// program held may still be the old one. The same for an installation that the record in the engine folder
// says is unfinished, whichever press left it: one cut off, or one whose report was followed by the
// window's end. For the same reason the engine's answer then says nothing of the deployment just done:
// only the deployment's own account does. After settings alone, the deployment did everything and only
// those are written, unless another deployment has been made since (the record names other programs).
// The record goes once the installation is complete: every step done and every setting stored that a
// press can store.
Outcome InstallEngine(const std::wstring& payloadFolder, const FolderPathCalls& folderPath,
                      TForm1::InstallMode& mode, TForm1::SettingSet& settingsToWrite,
                      std::vector<engine::RecordedProgram>& deployedPrograms) {
    using Mode = TForm1::InstallMode;
    const std::wstring engineFolder = engine::EngineFolder();
    const std::optional<engine::InstallationRecord> record = engine::ReadInstallationRecord(engineFolder);
    if (mode == Mode::FirstDeployment && record)
        mode = Mode::DeployAgain;
    if (mode == Mode::SettingsOnly && (!record || record->programs != deployedPrograms))
        mode = record ? Mode::DeployAgain : Mode::FirstDeployment;
    const bool deploys = mode != Mode::SettingsOnly;
    engine::DeploymentAccount deployment;
    engine::EngineProbe probe;
    TForm1::SettingSet settings = settingsToWrite;
    if (mode == Mode::FirstDeployment) {
        if (!engine::InstallBdeFiles(payloadFolder, deployment))
            return {InstallResult::AlreadyInstalled, engine::GetBdeVersion()};
    } else if (mode == Mode::DeployAgain) {
        engine::DeployBdeFiles(payloadFolder, deployment);
    }
    if (deploys) {
        // Until its account is read at the end: an error on the way leaves the deployment to do again.
        mode = Mode::DeployAgain;
        deployedPrograms = deployment.programs;
        // Without a working engine there is nothing to take the settings.
        probe = engine::ProbeBdeEngine();
        if (!probe.Works())
            return {InstallResult::Failed, FailureReport(deployment, probe)};
        settings.set();
    }
    // Assigned once all are written: an error on the way loses none of them.
    TForm1::SettingSet notWritten;
    std::vector<SettingNotStored> notStored;
    for (std::size_t i = 0; i < std::size(kEngineSettings); ++i) {
        if (!settings[i])
            continue;
        const auto& [path, node, text] = kEngineSettings[i];
        std::optional<SettingNotStored> failed;
        if (text) {
            if (const engine::ConfigWrite write = engine::SetBdeConfigValue(path, node, text);
                !write.Stored())
                failed = SettingNotStored{path, node, text, write};
        } else if (const FolderPath documents = CommonDocumentsFolder(folderPath); documents.result != S_OK) {
            // No NET DIR without a folder: an empty one would read as stored, with no folder to share.
            failed = SettingNotStored{path, node, {}, {}, documents.result};
        } else if (const engine::ConfigWrite write = engine::SetBdeConfigValue(path, node, documents.path);
                   !write.Stored()) {
            failed = SettingNotStored{path, node, documents.path, write};
        }
        if (failed) {
            // What no press can store is left to BDE Administrator, as the report says.
            notWritten[i] = PressCanStore(*failed);
            notStored.push_back(std::move(*failed));
        }
    }
    const std::wstring version = engine::GetBdeVersion();
    settingsToWrite = notWritten;
    if (!deploys || deployment.Complete())
        mode = notWritten.any() ? Mode::SettingsOnly : Mode::FirstDeployment;
    if (mode == Mode::FirstDeployment)
        engine::RemoveInstallationRecord(engineFolder);
    if (mode == Mode::FirstDeployment && notStored.empty())
        return {InstallResult::Installed, version};
    return {InstallResult::Incomplete, IncompleteReport(deployment, probe, notStored, version)};
}

} // namespace

TForm1::TForm1()
    : toolkit::Form(resources::kForm1), Button1(*this, resources::kButton1),
      Button2(*this, resources::kButton2), UserIsAdmin([] { return ::IsUserAnAdmin() != FALSE; }) {
    Button1.OnClick = toolkit::NotifyEvent::Bind<&TForm1::Button1Click>(this);
    Button2.OnClick = toolkit::NotifyEvent::Bind<&TForm1::Button2Click>(this);
    if constexpr (resources::kForm1BindsOnCreate)
        OnCreate = toolkit::NotifyEvent::Bind<&TForm1::FormCreate>(this);
}

void TForm1::Button1Click() {
    const auto report = [this](const std::wstring& text, UINT icon) {
        ::MessageBoxW(Handle(), text.c_str(), kReportCaption, MB_OK | icon);
    };
    if (!UserIsAdmin()) {
        report(kNoRightsText, MB_ICONWARNING);
        return;
    }
    const std::wstring payloadFolder = ProgramFolder.path + L"BDE_Temp";
    // Asked first: a folder out of reach would read as one without the archive, and send the administrator
    // to look for a file that is there.
    if (const DWORD error = toolkit::FolderReach(payloadFolder, ProgramFolder.getFileAttributes)) {
        report(FolderOutOfReachWarning(ProgramFolder.path, error), MB_ICONWARNING);
        return;
    }
    if (!toolkit::FileExists(toolkit::JoinPath(payloadFolder, L"bdeinst.cab"))) {
        report(kNoArchiveText, MB_ICONWARNING);
        return;
    }
    // Held until the report is confirmed: the administrator reads it before another copy goes on.
    const std::wstring lockPath = InstallationLockPath();
    const toolkit::FileLock installing(lockPath);
    if (const std::wstring underWay = InstallationUnderWay(installing, lockPath); !underWay.empty()) {
        report(underWay, MB_ICONWARNING);
        return;
    }

    bool stays = false;
    {
        Button1.SetEnabled(false);
        auto& application = toolkit::Application::Instance();
        const auto hook = toolkit::MainWindowHook::Bind<&TForm1::DialogHook>(this);
        application.HookMainWindow(hook);
        // Also when an error ends the command: a hook left behind would go on pressing Enter on
        // other programs' dialogs.
        const auto restore = toolkit::MakeScopeExit([&] {
            application.UnhookMainWindow(hook);
            Button1.SetEnabled(true);
        });

        // The installation runs from here until its report, or the error display when an error ends it.
        // Meanwhile, beside the install button disabled:
        // - the busy pointer over the window;
        // - the window cannot be closed: a close kept for later would end the program as soon as a
        //   failure's report is confirmed, and with it the window whose button the report asks for;
        // - the administrator button is disabled: its applet would load a half-installed engine, might
        //   hold its files open while the installer replaces them, and might save its configuration over
        //   the settings;
        // - a logoff or shutdown waits, with the reason on each window the system asks, so that none ends
        //   the engine's installer halfway.
        const Outcome outcome = [&] {
            const toolkit::BusyCursor busy;
            const toolkit::CloseRefusal closeRefused(*this);
            const toolkit::ShutdownBlock sessionEndHeldOff({Handle(), application.Handle()},
                                                           kInstallingReason, ShutdownReason);
            const bool administratorEnabled = Button2.Enabled();
            Button2.SetEnabled(false);
            const auto administratorBack =
                toolkit::MakeScopeExit([&] { Button2.SetEnabled(administratorEnabled); });
            return InstallEngine(payloadFolder, FolderPath, nextInstall_, settingsToWrite_,
                                 deployedPrograms_);
        }();
        switch (outcome.result) {
        case InstallResult::Installed:
            report(kInstalledText + outcome.text, MB_ICONINFORMATION);
            Button2.SetEnabled(true);
            break;
        case InstallResult::AlreadyInstalled:
            report(kAlreadyInstalledText + outcome.text, MB_ICONINFORMATION);
            break;
        case InstallResult::Incomplete:
            report(outcome.text, MB_ICONWARNING);
            Button2.SetEnabled(true); // the engine works
            stays = true;
            break;
        case InstallResult::Failed:
            report(outcome.text, MB_ICONWARNING);
            stays = true;
            break;
        }
    }
    // After a failure, or what was not done, the window stays, so that the user can mend the cause and
    // press again.
    if (!stays)
        Close();
}

void TForm1::Button2Click() {
    // The applet would load the engine that another copy's installation is putting in place. A copy
    // without administrator rights cannot open the lock, and looks only at what an earlier one started.
    {
        const std::wstring lockPath = InstallationLockPath();
        const toolkit::FileLock lock(lockPath);
        if (const std::wstring underWay = InstallationUnderWay(lock, lockPath, UserIsAdmin());
            !underWay.empty()) {
            ::MessageBoxW(Handle(), underWay.c_str(), kReportCaption, MB_OK | MB_ICONWARNING);
            return;
        }
    }
    // The engine's 32-bit installer puts its applet into the 32-bit system folder. By full path: the
    // shell would look for a bare name in the program's folder too, and this file is started elevated.
    // On 64-bit Windows by its SysWOW64 path: the elevated host is a 64-bit process, for which
    // System32 is the 64-bit folder, where there is no applet.
    const std::wstring system = toolkit::SystemFolder();
    if (system.empty())
        return;
    // Unchecked: a missing applet or a declined elevation prompt is not reported.
    ::ShellExecuteW(nullptr, L"runas", toolkit::JoinPath(system, L"bdeadmin.cpl").c_str(), nullptr, nullptr,
                    SW_SHOW);
}

// One Enter per dialog for each change of the application's activation. Such a change sends the
// hidden window several notifications (its own and the ones Form1 forwards), and the press itself
// deactivates the application: under Wine at once, inside SetForegroundWindow, which would call
// this hook again; on Windows when the thread next pumps. So the hook never runs inside itself,
// remembers the dialogs it pressed while the activation stays as it is, and takes the activation
// again right after its own press, so that the deactivation the press causes is no new change.
// A dialog that the Enter did not close is pressed again after the next change. One that did not
// come forward, or could not take the key (disabled under a box of its own, or minimised), got none
// and is tried again on the next call: the waits call the hook once a slice, also while another
// program is in front and this one hears of nothing. A box that a dialog opens is of neither class:
// it is the user's to answer. Every Delphi program's dialogs have these classes: only those of the
// programs this application waits for, and of the programs they start, are pressed.
bool TForm1::DialogHook(toolkit::Message&) {
    if (confirming_)
        return false;
    confirming_ = true;
    const auto done = toolkit::MakeScopeExit([this] { confirming_ = false; });

    // A closed dialog's handle may come back for another window.
    for (std::vector<HWND>* dialogs : {&confirmedDialogs_, &awaitedDialogs_, &otherDialogs_})
        std::erase_if(*dialogs, [](HWND dialog) { return !::IsWindow(dialog); });
    const bool active = ApplicationIsActive(Foreground);
    if (active != applicationActive_) {
        applicationActive_ = active;
        confirmedDialogs_.clear();
    }
    for (const wchar_t* className : kConfirmedClasses) {
        for (const HWND dialog : TopLevelWindows(className)) {
            if (!::IsWindowVisible(dialog) || std::ranges::count(confirmedDialogs_, dialog) != 0 ||
                !ShownByAwaitedProgram(dialog))
                continue;
            if (PressEnterKey(dialog, Foreground))
                confirmedDialogs_.push_back(dialog);
            applicationActive_ = ApplicationIsActive(Foreground);
        }
    }
    return false;
}

// Whether dialog belongs to a program that this application started and now waits for (the
// deployment's expander and registration tool), or to a program that one of those started. Found
// once for each dialog while the awaited programs stay the same: a window's program never changes,
// and the walk up the process tree takes a snapshot of every process, too dear for every slice of a
// wait while another program's dialog of a watched class stays open.
bool TForm1::ShownByAwaitedProgram(HWND dialog) {
    const auto& application = toolkit::Application::Instance();
    if (application.AwaitedProcessesVersion() != ownersFoundAt_) {
        ownersFoundAt_ = application.AwaitedProcessesVersion();
        awaitedDialogs_.clear();
        otherDialogs_.clear();
    }
    if (std::ranges::count(awaitedDialogs_, dialog) != 0)
        return true;
    if (std::ranges::count(otherDialogs_, dialog) != 0)
        return false;
    DWORD process = 0;
    const bool shown = ::GetWindowThreadProcessId(dialog, &process) &&
                       toolkit::IsProcessOrDescendantOf(process, application.AwaitedProcesses());
    (shown ? awaitedDialogs_ : otherDialogs_).push_back(dialog);
    return shown;
}

// Never runs: the window description declares this handler without binding it to the creation event
// (kForm1BindsOnCreate), so both buttons start enabled.
void TForm1::FormCreate() {
    const engine::EngineSession engine;
    Button2.SetEnabled(engine.Started());
}

namespace {

// A dialog under a window of its own (a message box it opened: it is disabled meanwhile) or minimised
// cannot take the key: on Windows it would go to that box, which is the user's to answer, and under
// Wine to the disabled dialog, closing it under its box.
bool TakesKeys(HWND window) {
    return ::IsWindowEnabled(window) && !::IsIconic(window);
}

} // namespace

bool PressEnterKey(HWND window, const ForegroundCalls& foreground) {
    if (!TakesKeys(window))
        return false;
    // Refused by the foreground lock while the user works in another program: the hook tries again
    // on every slice of the waits, which the pause would hold up for nothing.
    if (!foreground.setForegroundWindow(window) && foreground.getForegroundWindow() != window)
        return false;
    // The engine installer's timing: the dialog has a moment in the foreground before the key comes.
    ::Sleep(30);
    // Taken since by another window, or the dialog has opened a box over itself meanwhile.
    if (foreground.getForegroundWindow() != window || !TakesKeys(window))
        return false;
    const auto scanCode = static_cast<BYTE>(::MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC));
    ::keybd_event(VK_RETURN, scanCode, 0, 0);
    ::keybd_event(VK_RETURN, scanCode, KEYEVENTF_KEYUP, 0);
    return true;
}
