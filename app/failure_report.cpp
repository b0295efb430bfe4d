#include "app/failure_report.h"

#include "toolkit/paths.h"

#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr wchar_t kFailedText[] = L"BDE のインストールに失敗しました";
// More would make a box taller than the screen; the number of the others follows them. The same for
// the programs named after a cause.
constexpr std::size_t kNamedEntries = 5;

// What the administrator can do about a cause, in the order of kRemedies.
enum class Remedy {
    CloseProgram,
    FreeDisk,
    CheckEngineFolder,
    CheckAccess,
    CheckPayload,
    CheckEntryName,
    MoveFileInTheWay,
    ReplaceLink,
    ReplaceArchive,
    RetryOrReplaceArchive,
    CheckSystemPrograms,
    CloseEnginePrograms,
    Restart,
};

// Each followed by kAgain; the engine folder's path goes between the parts of those that have two.
constexpr const wchar_t* kRemedies[][2] = {
    {L"そのファイルを使っているプログラムを終了してから", L""},
    {L"ディスクの空きを増やしてから", L""},
    {L"BDE のフォルダ ", L" を作成できるか確かめてから"},
    {L"ウイルス対策ソフトなどがそのファイルを止めていないか確かめてから", L""},
    {L"BDE_Temp のファイルを読めるか確かめてから", L""},
    {L"BDE_Temp にそのファイルやフォルダがあるか、名前が長すぎないか確かめてから", L""},
    {L"BDE のフォルダ ", L" にある、そのフォルダと同じ名前のファイルを別の場所に移してから"},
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

// A program's exit code as Windows shows it: from 0xC0000000 up it is a crash's status, in hexadecimal.
std::wstring ExitCode(DWORD code) {
    return code >= 0xC0000000 ? Formatted(L"0x%08lX", code) : Decimal(code);
}

// The last part of a path: what the system's message names where it has its insert.
std::wstring_view NameOf(std::wstring_view path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
}

std::wstring ErrorCode(DWORD error, std::wstring_view file) {
    const std::wstring message = SystemMessage(error, NameOf(file));
    return Joined({L"エラー ", Decimal(error), message.empty() ? L"" : L": ", message});
}

bool IsHeldByProgram(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_USER_MAPPED_FILE;
}

// By what the entry is and where it failed: a folder fails only where it is made, in the engine folder;
// a file where it is read, in BDE_Temp, or where it is written; a link is never followed.
Remedy RemedyForEntry(const engine::SkippedEntry& entry) {
    if (entry.error == engine::kLinkError)
        return Remedy::ReplaceLink;
    if (IsHeldByProgram(entry.error))
        return Remedy::CloseProgram;
    switch (entry.error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Remedy::FreeDisk;
    case ERROR_FILE_NOT_FOUND: // gone from BDE_Temp since the copy found it
    case ERROR_PATH_NOT_FOUND: // the system's answer to a path too long, too
    case ERROR_FILENAME_EXCED_RANGE:
        return Remedy::CheckEntryName;
    case ERROR_ALREADY_EXISTS: // a file in the engine folder has the folder's name
        if (entry.folder)
            return Remedy::MoveFileInTheWay;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return Remedy::CheckAccess;
    }
    return entry.folder ? Remedy::CheckAccess : Remedy::CheckPayload;
}

// The programs that use file, to be closed: one a line, for below their cause.
std::wstring ProgramLines(const std::wstring& file, const toolkit::RestartManagerCalls& restartManager) {
    const std::vector<toolkit::RunningProgram> programs = toolkit::ProgramsUsingFile(file, restartManager);
    std::wstring lines;
    for (std::size_t i = 0; i < programs.size() && i < kNamedEntries; ++i)
        lines += Joined({L"\r\n  ", programs[i].name, L" (プロセス ID ", Decimal(programs[i].id), L")"});
    if (programs.size() > kNamedEntries)
        lines += Joined({L"\r\n  ほかに ", Decimal(programs.size() - kNamedEntries), L" 個のプログラム"});
    return lines;
}

// A held entry is followed by the programs that hold it in the engine folder.
void AddCopyCauses(const engine::DeploymentAccount& deployment,
                   const toolkit::RestartManagerCalls& restartManager, std::vector<Cause>& causes) {
    if (!deployment.engineFolderMade)
        causes.push_back({Joined({L"BDE のフォルダを作成できませんでした: ", deployment.engineFolder}),
                          Remedy::CheckEngineFolder});
    const auto& skipped = deployment.skipped;
    for (std::size_t i = 0; i < skipped.size() && i < kNamedEntries; ++i) {
        const Remedy remedy = RemedyForEntry(skipped[i]);
        causes.push_back({Joined({L"コピーできませんでした: BDE_Temp\\", skipped[i].path, L" (",
                                  ErrorCode(skipped[i].error, skipped[i].path), L")"}),
                          remedy});
        if (remedy == Remedy::CloseProgram)
            causes.back().line +=
                ProgramLines(toolkit::JoinPath(deployment.engineFolder, skipped[i].path), restartManager);
    }
    if (skipped.size() > kNamedEntries) {
        causes.push_back({Joined({L"ほかに ", Decimal(skipped.size() - kNamedEntries),
                                  L" 個のファイルやフォルダをコピーできませんでした"}),
                          RemedyForEntry(skipped[kNamedEntries])});
    }
}

// A program that could not be started, that ended with an error of its own, or whose end is not known:
// started without a process of its own, or its exit code not to be had.
void AddExpanderCauses(const engine::DeploymentAccount& deployment, std::vector<Cause>& causes) {
    const engine::ProgramRun& expander = deployment.expander;
    if (!expander.started) {
        causes.push_back({Joined({L"expand.exe を起動できませんでした (",
                                  ErrorCode(expander.launchError, L"expand.exe"), L")"}),
                          Remedy::CheckSystemPrograms});
    } else if (!expander.exitCode) {
        causes.push_back({L"expand.exe が正常に終了したか分かりません (終了コードを取得できませんでした)",
                          Remedy::CheckSystemPrograms});
    } else if (*expander.exitCode != 0) {
        causes.push_back({Joined({L"expand.exe が bdeinst.cab を展開できませんでした (終了コード ",
                                  ExitCode(*expander.exitCode), L")"}),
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
        causes.push_back({Joined({L"regsvr32.exe を起動できませんでした (",
                                  ErrorCode(registration.launchError, L"regsvr32.exe"), L")"}),
                          Remedy::CheckSystemPrograms});
        return;
    }
    if (!registration.exitCode) {
        causes.push_back({L"regsvr32.exe が正常に終了したか分かりません (終了コードを取得できませんでした)",
                          Remedy::CheckSystemPrograms});
        return;
    }
    const DWORD code = *registration.exitCode;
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
    causes.push_back({Joined({what, L" (regsvr32.exe の終了コード ", ExitCode(code), L")"}), remedy});
}

void AddProbeCauses(const engine::EngineProbe& probe, const toolkit::RestartManagerCalls& restartManager,
                    std::vector<Cause>& causes) {
    if (probe.loadError != ERROR_SUCCESS) {
        // Held open by a program, or never written: the engine's installer would have put one there.
        const Remedy remedy =
            IsHeldByProgram(probe.loadError) ? Remedy::CloseProgram : Remedy::ReplaceArchive;
        causes.push_back({Joined({L"IDAPI32.DLL を読み込めませんでした: ", probe.library, L" (",
                                  ErrorCode(probe.loadError, probe.library), L")"}),
                          remedy});
        if (remedy == Remedy::CloseProgram)
            causes.back().line += ProgramLines(probe.library, restartManager);
        return;
    }
    // In place but not starting: most often another program still runs the engine it had before, and
    // a retry in this run, once that has ended, writes the settings too.
    causes.push_back({Joined({L"IDAPI32.DLL を初期化できませんでした: ", probe.library, L" (状態 ",
                              Formatted(L"0x%04lX", probe.initStatus), L")"}),
                      Remedy::CloseEnginePrograms});
}

} // namespace

std::wstring SystemMessage(DWORD error, std::wstring_view file) {
    wchar_t buffer[512] = {};
    // One line, whatever breaks the system's text has. Its inserts are left as they stand ("%1",
    // "%2!s!") rather than filled from arguments that the message may read as other types.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
        error, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    const std::wstring_view text(buffer, length);
    const auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    std::wstring message;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%' || i + 1 == text.size() || !isDigit(text[i + 1])) {
            message += text[i];
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        if (text.substr(i, end - i) == L"%1")
            message += file;
        // A printf format after the number, between exclamation marks.
        if (end < text.size() && text[end] == L'!') {
            const std::size_t close = text.find(L'!', end + 1);
            end = close == std::wstring_view::npos ? text.size() : close + 1;
        }
        i = end - 1;
    }
    // An insert left out may leave a blank at either end.
    const auto blank = [](wchar_t c) { return static_cast<unsigned>(c) <= L' '; };
    while (!message.empty() && blank(message.back()))
        message.pop_back();
    message.erase(0, std::ranges::find_if_not(message, blank) - message.begin());
    return message;
}

std::wstring FailureReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe) {
    const toolkit::SystemRestartManager restartManager;
    return FailureReport(deployment, probe, restartManager.Calls());
}

std::wstring FailureReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe,
                           const toolkit::RestartManagerCalls& restartManager) {
    std::vector<Cause> causes;
    AddCopyCauses(deployment, restartManager, causes);
    AddExpanderCauses(deployment, causes);
    AddRegistrationCauses(deployment, causes);
    if (!probe.Works())
        AddProbeCauses(probe, restartManager, causes);
    // The programs that run the engine, below the first cause that asks for them to be closed: a
    // registration that failed, an engine that does not start.
    const auto engineCause = std::ranges::find_if(causes, [](const Cause& cause) {
        return cause.remedy == Remedy::RetryOrReplaceArchive || cause.remedy == Remedy::CloseEnginePrograms;
    });
    if (engineCause != causes.end())
        engineCause->line += ProgramLines(probe.library, restartManager);

    std::wstring report = kFailedText;
    if (causes.empty())
        return report;
    report += L"\r\n";
    for (const Cause& cause : causes)
        report += Joined({L"\r\n", cause.line});
    const Remedy first = causes.front().remedy;
    const auto& [remedy, afterFolder] = kRemedies[static_cast<int>(first)];
    const bool namesFolder = *afterFolder != L'\0';
    report += Joined({L"\r\n\r\n", remedy, namesFolder ? std::wstring_view(deployment.engineFolder) : L"",
                      afterFolder, first == Remedy::RetryOrReplaceArchive ? kPlease : kAgain});
    return report;
}
