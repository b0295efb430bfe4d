#include "app/failure_report.h"

#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr wchar_t kFailedText[] = L"BDE のインストールに失敗しました";
// More would make a box taller than the screen; the number of the others follows them.
constexpr std::size_t kNamedEntries = 5;

// What the administrator can do about a cause, in the order of kRemedies.
enum class Remedy {
    CloseProgram,
    FreeDisk,
    CheckEngineFolder,
    CheckAccess,
    CheckPayload,
    ReplaceLink,
    ReplaceArchive,
    RetryOrReplaceArchive,
    CheckSystemPrograms,
    CloseEnginePrograms,
    Restart,
};

// Each followed by kAgain; the engine folder's path follows CheckEngineFolder's first part.
constexpr const wchar_t* kRemedies[][2] = {
    {L"そのファイルを使っているプログラムを終了してから", L""},
    {L"ディスクの空きを増やしてから", L""},
    {L"BDE のフォルダ ", L" を作成できるか確かめてから"},
    {L"ウイルス対策ソフトなどがそのファイルを止めていないか確かめてから", L""},
    {L"BDE_Temp のファイルを読めるか確かめてから", L""},
    {L"BDE_Temp のリンクを、リンク先のファイルやフォルダと置き換えてから", L""},
    {L"BDE_Temp の bdeinst.cab を BDE に付属のものと置き換えてから", L""},
    {L"BDE を使っているプログラムをすべて終了してから、もう一度「BDE インストール」を押してください。直らない"
     L"ときは BDE_Temp の bdeinst.cab を BDE に付属のものと置き換えて",
     L""},
    {L"Windows の expand.exe と regsvr32.exe が使えるか確かめてから", L""},
    {L"BDE を使っているプログラムをすべて終了してから", L""},
    {L"BDE を使っているプログラムをすべて終了し、Windows を再起動してから", L""},
};
constexpr wchar_t kAgain[] = L"、もう一度「BDE インストール」を押してください。";
constexpr wchar_t kPlease[] = L"ください。";

struct Cause {
    std::wstring line;
    Remedy remedy;
};

// One text from its parts: a cause's line is a few fixed words around names and codes.
std::wstring Joined(std::initializer_list<std::wstring_view> parts) {
    std::wstring text;
    for (const std::wstring_view part : parts)
        text += part;
    return text;
}

// By the system's formatter: the C runtime's would add its whole wide printf to the program.
std::wstring Formatted(const wchar_t* format, unsigned long number) {
    wchar_t text[16] = {}; // a 32-bit number in decimal or hexadecimal, with "0x"
    const int written = ::wsprintfW(text, format, number);
    return std::wstring(text, written > 0 ? static_cast<std::size_t>(written) : 0);
}

std::wstring Decimal(unsigned long number) {
    return Formatted(L"%lu", number);
}

std::wstring ErrorCode(DWORD error) {
    const std::wstring message = SystemMessage(error);
    return Joined({L"エラー ", Decimal(error), message.empty() ? L"" : L": ", message});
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
    case engine::kLinkError:
        return Remedy::ReplaceLink;
    default:
        return Remedy::CheckPayload;
    }
}

void AddCopyCauses(const engine::DeploymentAccount& deployment, std::vector<Cause>& causes) {
    if (!deployment.engineFolderMade)
        causes.push_back({Joined({L"BDE のフォルダを作成できませんでした: ", deployment.engineFolder}),
                          Remedy::CheckEngineFolder});
    const auto& skipped = deployment.skipped;
    for (std::size_t i = 0; i < skipped.size() && i < kNamedEntries; ++i) {
        causes.push_back({Joined({L"コピーできませんでした: BDE_Temp\\", skipped[i].path, L" (",
                                  ErrorCode(skipped[i].error), L")"}),
                          RemedyForFileError(skipped[i].error)});
    }
    if (skipped.size() > kNamedEntries) {
        causes.push_back({Joined({L"ほかに ", Decimal(skipped.size() - kNamedEntries),
                                  L" 個のファイルやフォルダをコピーできませんでした"}),
                          RemedyForFileError(skipped[kNamedEntries].error)});
    }
}

// A program that could not be started, or that ended with an error of its own.
void AddExpanderCauses(const engine::DeploymentAccount& deployment, std::vector<Cause>& causes) {
    const engine::ProgramRun& expander = deployment.expander;
    if (!expander.started) {
        causes.push_back(
            {Joined({L"expand.exe を起動できませんでした (", ErrorCode(expander.launchError), L")"}),
             Remedy::CheckSystemPrograms});
    } else if (expander.exitCode.value_or(0) != 0) {
        causes.push_back({Joined({L"expand.exe が bdeinst.cab を展開できませんでした (終了コード ",
                                  Decimal(*expander.exitCode), L")"}),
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
            {Joined({L"regsvr32.exe を起動できませんでした (", ErrorCode(registration.launchError), L")"}),
             Remedy::CheckSystemPrograms});
        return;
    }
    const DWORD code = registration.exitCode.value_or(0);
    const wchar_t* what = L"BdeInst.dll を登録できませんでした";
    Remedy remedy = Remedy::ReplaceArchive;
    switch (code) {
    case 0:
        return;
    case 2:
        what = L"regsvr32.exe が OLE を初期化できませんでした";
        remedy = Remedy::Restart;
        break;
    case 3:
        what = L"BdeInst.dll を読み込めませんでした";
        break;
    case 4:
        what = L"BdeInst.dll に DllRegisterServer がありません";
        break;
    case 5:
        what = L"BdeInst.dll の登録 (BDE のインストール) が失敗しました";
        remedy = Remedy::RetryOrReplaceArchive;
        break;
    }
    causes.push_back({Joined({what, L" (regsvr32.exe の終了コード ", Decimal(code), L")"}), remedy});
}

void AddProbeCauses(const engine::EngineProbe& probe, std::vector<Cause>& causes) {
    if (probe.loadError != ERROR_SUCCESS) {
        // Held open by a program, or never written: the engine's installer would have put one there.
        const Remedy remedy = RemedyForFileError(probe.loadError) == Remedy::CloseProgram
                                  ? Remedy::CloseProgram
                                  : Remedy::ReplaceArchive;
        causes.push_back({Joined({L"IDAPI32.DLL を読み込めませんでした: ", probe.library, L" (",
                                  ErrorCode(probe.loadError), L")"}),
                          remedy});
        return;
    }
    // In place but not starting: most often another program still runs the engine it had before, and
    // a retry in this run, once that has ended, writes the settings too.
    causes.push_back({Joined({L"IDAPI32.DLL を初期化できませんでした: ", probe.library, L" (状態 ",
                              Formatted(L"0x%04lX", probe.initStatus), L")"}),
                      Remedy::CloseEnginePrograms});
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
        report += Joined({L"\r\n", cause.line});
    const Remedy first = causes.front().remedy;
    const auto& [remedy, afterFolder] = kRemedies[static_cast<int>(first)];
    const bool namesFolder = first == Remedy::CheckEngineFolder;
    report += Joined({L"\r\n\r\n", remedy, namesFolder ? std::wstring_view(deployment.engineFolder) : L"",
                      afterFolder, first == Remedy::RetryOrReplaceArchive ? kPlease : kAgain});
    return report;
}
