#include "app/failure_report.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kFailedText[] = L"BDE のインストールに失敗しました";
// More would make a box taller than the screen; the number of the others follows them.
constexpr std::size_t kNamedEntries = 5;

// What the administrator can do about a cause.
enum class Remedy {
    CloseProgram,
    FreeDisk,
    CheckEngineFolder,
    ReplaceLink,
    CheckAccess,
    CheckPayload,
    ReplaceArchive,
    RetryOrReplaceArchive,
    CheckSystemPrograms,
    Restart,
};

constexpr const wchar_t* kAgain = L"、もう一度「BDE インストール」を押してください";

std::wstring RemedyText(Remedy remedy, const engine::DeploymentAccount& deployment) {
    switch (remedy) {
    case Remedy::CloseProgram:
        return std::wstring(L"そのファイルを使っているプログラムを終了してから") + kAgain;
    case Remedy::FreeDisk:
        return std::wstring(L"ディスクの空きを増やしてから") + kAgain;
    case Remedy::CheckEngineFolder:
        return L"BDE のフォルダ " + deployment.engineFolder + L" を作成できるか確かめてから" + kAgain;
    case Remedy::ReplaceLink:
        return std::wstring(
                   L"BDE_Temp の中のリンクを、リンク先のフォルダやファイルそのものに置き換えてから") +
               kAgain;
    case Remedy::CheckAccess:
        return std::wstring(L"ウイルス対策ソフトなどがそのファイルを止めていないか確かめてから") + kAgain;
    case Remedy::CheckPayload:
        return std::wstring(L"BDE_Temp のファイルを読めるか確かめてから") + kAgain;
    case Remedy::ReplaceArchive:
        return std::wstring(L"BDE_Temp の bdeinst.cab を BDE に付属のものと置き換えてから") + kAgain;
    case Remedy::RetryOrReplaceArchive:
        return L"BDE を使っているプログラムをすべて終了してから、もう一度「BDE インストール」を押して"
               L"ください。直らないときは BDE_Temp の bdeinst.cab を BDE に付属のものと置き換えてください";
    case Remedy::CheckSystemPrograms:
        return std::wstring(L"Windows の expand.exe と regsvr32.exe が使えるか確かめてから") + kAgain;
    case Remedy::Restart:
        return std::wstring(L"BDE を使っているプログラムをすべて終了し、Windows を再起動してから") + kAgain;
    }
    return {};
}

struct Cause {
    std::wstring line;
    Remedy remedy;
};

std::wstring ErrorCode(DWORD error) {
    const std::wstring message = SystemMessage(error);
    return L"エラー " + std::to_wstring(error) + (message.empty() ? L"" : L": " + message);
}

Remedy RemedyForFileError(DWORD error) {
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return Remedy::CloseProgram;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Remedy::FreeDisk;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILENAME_EXCED_RANGE:
        return Remedy::CheckEngineFolder;
    case ERROR_ACCESS_DENIED:
        return Remedy::CheckAccess;
    default:
        return Remedy::CheckPayload;
    }
}

void AddCopyCauses(const engine::DeploymentAccount& deployment, std::vector<Cause>& causes) {
    if (!deployment.engineFolderMade)
        causes.push_back(
            {L"BDE のフォルダを作成できませんでした: " + deployment.engineFolder, Remedy::CheckEngineFolder});
    const auto& skipped = deployment.skipped;
    for (std::size_t i = 0; i < skipped.size() && i < kNamedEntries; ++i) {
        causes.push_back({L"コピーできませんでした: BDE_Temp\\" + skipped[i].path + L" (" +
                              ErrorCode(skipped[i].error) + L")",
                          RemedyForFileError(skipped[i].error)});
    }
    if (skipped.size() > kNamedEntries) {
        causes.push_back({L"ほかに " + std::to_wstring(skipped.size() - kNamedEntries) +
                              L" 個のファイルやフォルダをコピーできませんでした",
                          RemedyForFileError(skipped[kNamedEntries].error)});
    }
}

// A program that could not be started, or that ended with an error of its own.
void AddExpanderCauses(const engine::DeploymentAccount& deployment, std::vector<Cause>& causes) {
    const engine::ProgramRun& expander = deployment.expander;
    if (!expander.started) {
        causes.push_back({L"expand.exe を起動できませんでした (" + ErrorCode(expander.launchError) + L")",
                          Remedy::CheckSystemPrograms});
    } else if (expander.exitCode.value_or(0) != 0) {
        causes.push_back({L"expand.exe が bdeinst.cab を展開できませんでした (終了コード " +
                              std::to_wstring(*expander.exitCode) + L")",
                          Remedy::ReplaceArchive});
    }
    if (!deployment.installerLibraryExtracted)
        causes.push_back({L"bdeinst.cab から BdeInst.dll を取り出せませんでした", Remedy::ReplaceArchive});
}

// regsvr32's exit codes are documented: 1 bad arguments, 2 OleInitialize failed, 3 the library did not
// load, 4 it has no DllRegisterServer, 5 DllRegisterServer failed.
void AddRegistrationCauses(const engine::DeploymentAccount& deployment, std::vector<Cause>& causes) {
    const engine::ProgramRun& registration = deployment.registration;
    if (!registration.started) {
        causes.push_back(
            {L"regsvr32.exe を起動できませんでした (" + ErrorCode(registration.launchError) + L")",
             Remedy::CheckSystemPrograms});
        return;
    }
    const DWORD code = registration.exitCode.value_or(0);
    const std::wstring ended = L"regsvr32.exe の終了コード " + std::to_wstring(code);
    switch (code) {
    case 0:
        return;
    case 2:
        causes.push_back({L"regsvr32.exe が OLE を初期化できませんでした (" + ended + L")", Remedy::Restart});
        return;
    case 3:
        causes.push_back({L"BdeInst.dll を読み込めませんでした (" + ended + L")", Remedy::ReplaceArchive});
        return;
    case 4:
        causes.push_back(
            {L"BdeInst.dll に DllRegisterServer がありません (" + ended + L")", Remedy::ReplaceArchive});
        return;
    case 5:
        causes.push_back({L"BdeInst.dll の登録 (BDE のインストール) が失敗しました (" + ended + L")",
                          Remedy::RetryOrReplaceArchive});
        return;
    default:
        causes.push_back({L"BdeInst.dll を登録できませんでした (" + ended + L")", Remedy::ReplaceArchive});
        return;
    }
}

void AddProbeCauses(const engine::EngineProbe& probe, std::vector<Cause>& causes) {
    if (probe.loadError != ERROR_SUCCESS) {
        // Held open by a program, or never written: the engine's installer would have put one there.
        const Remedy remedy = RemedyForFileError(probe.loadError) == Remedy::CloseProgram
                                  ? Remedy::CloseProgram
                                  : Remedy::ReplaceArchive;
        causes.push_back({L"IDAPI32.DLL を読み込めませんでした: " + probe.library + L" (" +
                              ErrorCode(probe.loadError) + L")",
                          remedy});
        return;
    }
    wchar_t status[8] = {};
    std::swprintf(status, std::size(status), L"0x%04X", static_cast<unsigned>(probe.initStatus));
    causes.push_back({L"IDAPI32.DLL を初期化できませんでした: " + probe.library + L" (状態 " + status + L")",
                      Remedy::Restart});
}

} // namespace

std::wstring SystemMessage(DWORD error) {
    wchar_t buffer[512] = {};
    // One line, whatever breaks the system's text has.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
        error, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::wstring message(buffer, length);
    while (!message.empty() && static_cast<unsigned>(message.back()) <= L' ')
        message.pop_back();
    return message;
}

std::wstring FailureReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe) {
    std::vector<Cause> causes;
    AddCopyCauses(deployment, causes);
    AddExpanderCauses(deployment, causes);
    AddRegistrationCauses(deployment, causes);
    if (!probe.Works())
        AddProbeCauses(probe, causes);

    std::wstring report = kFailedText;
    if (causes.empty())
        return report;
    report += L"\r\n";
    for (const Cause& cause : causes)
        report += L"\r\n" + cause.line;
    report += L"\r\n\r\n" + RemedyText(causes.front().remedy, deployment) + L"。";
    return report;
}
