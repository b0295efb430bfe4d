#include "app/failure_report.h"

#include "toolkit/exit_code.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr wchar_t kFailedText[] = L"BDE のインストールに失敗しました";
constexpr wchar_t kIncompleteText[] = L"BDE はインストールされましたが、一部を完了できませんでした";
constexpr wchar_t kVersionText[] = L"BDE Version : ";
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
    StoreSettings,
    SetShorterFolder,
    SetFolderWithoutThatCharacter,
    SetDocumentsFolder,
};

// Each followed by kAgain, or by kPlease where it asks for more than a press (RemedyLine). The name the
// first cause gives its remedy (the engine folder, the entry or the file a program holds) goes between
// the parts of those that have two: below several causes, "that file" would point at none of them.
constexpr const wchar_t* kRemedies[][2] = {
    {L"「", L"」を使っているプログラムを終了してから"},
    {L"BDE のフォルダーがあるドライブの空き領域を増やしてから", L""},
    {L"BDE のフォルダー「",
     L"」のパスの途中のフォルダーと同じ名前のファイルがないか、そのドライブに書き込めるか確かめてから"},
    {L"ウイルス対策ソフトなどが書き込みをブロックしていないか確かめてから", L""},
    {L"BDE_Temp の「", L"」を読み取れるか確かめてから"},
    {L"BDE_Temp に「", L"」があるか、名前が長すぎないか確かめてから"},
    {L"BDE のフォルダー「",
     L"」にある、コピーできなかったフォルダーと同じ名前のファイルを別の場所に移してから"},
    {L"BDE_Temp のリンクを、リンク先のファイルやフォルダーに置き換えてから", L""},
    {L"BDE_Temp の bdeinst.cab を、業務ソフトの CD などの入手元からコピーし直してから", L""},
    {L"BDE を使っているプログラムをすべて終了してから、もう一度「BDE インストール」を押してください。直らない"
     L"ときは BDE_Temp の bdeinst.cab を、業務ソフトの CD などの入手元からコピーし直して",
     L""},
    {L"Windows のシステム フォルダーに expand.exe と regsvr32.exe "
     L"があるか、ウイルス対策ソフトなどがブロックして"
     L"いないか確かめてから",
     L""},
    {L"BDE を使っているプログラムをすべて終了してから", L""},
    // After a restart there is no window to press in.
    {L"BDE を使っているプログラムをすべて終了し、Windows を再起動してから、このツールを管理者として実行して"
     L"「BDE インストール」を押して",
     L""},
    // The value stands on the cause's line, after "=".
    {L"BDE Administrator など、BDE を使っているプログラムをすべて終了してから、もう一度「BDE インストール」を"
     L"押すか、BDE Administrator で「設定を保存できませんでした」の行の項目を = の後ろの値に設定して",
     L""},
    // A setting that no press can store: the administrator sets it. Named by its path and node.
    {L"BDE Administrator で ", L" に、パスが 127 バイトまでのフォルダーを設定して"},
    {L"BDE Administrator で ", L" に、その文字を使わないパスのフォルダーを設定して"},
    {L"BDE Administrator で ",
     L" に、パブリックのドキュメント フォルダー (通常は C:\\Users\\Public\\Documents) を設定して"},
};
constexpr wchar_t kAgain[] = L"、もう一度「BDE インストール」を押してください。";
constexpr wchar_t kPlease[] = L"ください。";

struct Cause {
    std::wstring line;
    Remedy remedy;
    std::wstring name; // what the remedy names, where it names one
};

// A report's causes in the order they happened, and the files whose programs are named below them, to
// be closed: each program once, below the first cause that asks about a file it uses.
class Causes {
  public:
    void Add(std::wstring line, Remedy remedy, std::wstring name = {}) {
        causes_.push_back({std::move(line), remedy, std::move(name)});
    }
    // Below the cause added last.
    void AskAbout(std::wstring file) {
        if (file.empty())
            return;
        files_.push_back(std::move(file));
        askedBy_.push_back(causes_.size() - 1);
    }
    bool Empty() const { return causes_.empty(); }
    const Cause& First() const { return causes_.front(); }

    // The causes, each on a line with the programs below it, from one question to the machine for all the
    // files.
    std::wstring Lines(const toolkit::RestartManagerCalls& restartManager) const;

  private:
    std::vector<Cause> causes_;
    std::vector<std::wstring> files_;
    std::vector<std::size_t> askedBy_; // the cause that asks about each of files_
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

std::wstring ExitCode(DWORD code) {
    return toolkit::ExitCodeText(code);
}

std::wstring EngineStatus(engine::DBIResult status) {
    return Formatted(L"BDE エラー 0x%04lX", status);
}

// The last part of a path: what the system's message names where it has its insert.
std::wstring_view NameOf(std::wstring_view path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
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

// What the remedy for an entry names: the engine folder where a file stands in its way, else the entry
// as its cause line names it below BDE_Temp.
std::wstring EntryName(Remedy remedy, const std::wstring& path, const std::wstring& engineFolder) {
    return remedy == Remedy::MoveFileInTheWay ? engineFolder : path;
}

// Each entry the copy left out, at most kNamedEntries by name. One held by a program asks for the
// programs that hold it: in the engine folder, where it is written, or in BDE_Temp, where it is read.
void AddEntryCauses(const engine::DeploymentAccount& deployment, Causes& causes) {
    const auto& skipped = deployment.skipped;
    for (std::size_t i = 0; i < skipped.size() && i < kNamedEntries; ++i) {
        const Remedy remedy = RemedyForEntry(skipped[i]);
        causes.Add(Joined({L"コピーできませんでした: BDE_Temp\\", skipped[i].path, L" (",
                           SystemError(skipped[i].error, skipped[i].path), L")"}),
                   remedy, EntryName(remedy, skipped[i].path, deployment.engineFolder));
        if (remedy == Remedy::CloseProgram) {
            causes.AskAbout(toolkit::JoinPath(deployment.engineFolder, skipped[i].path));
            causes.AskAbout(toolkit::JoinPath(deployment.payloadFolder, skipped[i].path));
        }
    }
    if (skipped.size() > kNamedEntries) {
        const Remedy remedy = RemedyForEntry(skipped[kNamedEntries]);
        causes.Add(Joined({L"ほかに ", Decimal(skipped.size() - kNamedEntries),
                           L" 個のファイルやフォルダーをコピーできませんでした"}),
                   remedy, EntryName(remedy, skipped[kNamedEntries].path, deployment.engineFolder));
    }
}

void AddCopyCauses(const engine::DeploymentAccount& deployment, Causes& causes) {
    if (!deployment.engineFolderMade)
        causes.Add(Joined({L"BDE のフォルダーを作成できませんでした: ", deployment.engineFolder}),
                   Remedy::CheckEngineFolder, deployment.engineFolder);
    AddEntryCauses(deployment, causes);
}

// A program that could not be started, that ended with an error of its own, or whose end is not known:
// started without a process of its own, or its exit code not to be had.
void AddExpanderCauses(const engine::DeploymentAccount& deployment, Causes& causes) {
    const engine::ProgramRun& expander = deployment.expander;
    if (!expander.Attempted())
        return;
    // An earlier deployment's library that a program holds keeps the expander from writing the new one:
    // closing that program mends it, whatever the expander answered.
    const DWORD held = deployment.earlierLibraryError;
    if (!deployment.installerLibraryExtracted && (IsHeldByProgram(held) || held == ERROR_ACCESS_DENIED)) {
        const std::wstring library = toolkit::JoinPath(deployment.engineFolder, L"BdeInst.dll");
        causes.Add(Joined({L"前の BdeInst.dll をプログラムが使っていて、新しくできませんでした: ", library,
                           L" (", SystemError(held, library), L")"}),
                   Remedy::CloseProgram, library);
        causes.AskAbout(library);
        return;
    }
    if (!expander.started) {
        causes.Add(Joined({L"expand.exe を起動できませんでした (",
                           SystemError(expander.launchError, L"expand.exe"), L")"}),
                   Remedy::CheckSystemPrograms);
    } else if (!expander.exitCode) {
        causes.Add(L"expand.exe が正常に終了したか確認できません (終了コードを取得できませんでした)",
                   Remedy::CheckSystemPrograms);
    } else if (*expander.exitCode != 0) {
        causes.Add(Joined({L"expand.exe が bdeinst.cab を展開できませんでした (終了コード ",
                           ExitCode(*expander.exitCode), L")"}),
                   Remedy::ReplaceArchive);
    }
    if (!deployment.installerLibraryExtracted)
        causes.Add(L"bdeinst.cab から BdeInst.dll を取り出せませんでした", Remedy::ReplaceArchive);
}

// regsvr32's exit codes are documented: 1 bad arguments, 2 OleInitialize failed, 3 the library did not
// load, 4 it has no DllRegisterServer, 5 DllRegisterServer failed.
// A registration that failed asks for the programs that run the engine, engineLibrary.
void AddRegistrationCauses(const engine::DeploymentAccount& deployment, const std::wstring& engineLibrary,
                           Causes& causes) {
    const engine::ProgramRun& registration = deployment.registration;
    if (!registration.Attempted())
        return;
    if (!registration.started) {
        causes.Add(Joined({L"regsvr32.exe を起動できませんでした (",
                           SystemError(registration.launchError, L"regsvr32.exe"), L")"}),
                   Remedy::CheckSystemPrograms);
        return;
    }
    if (!registration.exitCode) {
        causes.Add(L"regsvr32.exe が正常に終了したか確認できません (終了コードを取得できませんでした)",
                   Remedy::CheckSystemPrograms);
        return;
    }
    const DWORD code = *registration.exitCode;
    const wchar_t* what = L"BdeInst.dll を登録できませんでした";
    Remedy remedy = Remedy::ReplaceArchive;
    switch (code) {
    case 0:
        return;
    case 2:
        what = L"OLE を初期化できませんでした";
        remedy = Remedy::Restart;
        break;
    case 3:
        what = L"BdeInst.dll を読み込めませんでした";
        break;
    case 4:
        what = L"BdeInst.dll に DllRegisterServer がありません";
        break;
    case 5:
        what = L"BdeInst.dll による BDE のインストールに失敗しました";
        remedy = Remedy::RetryOrReplaceArchive;
        break;
    }
    causes.Add(Joined({what, L" (regsvr32.exe の終了コード ", ExitCode(code), L")"}), remedy);
    if (remedy == Remedy::RetryOrReplaceArchive)
        causes.AskAbout(engineLibrary);
}

// The record of the installation, which the deployment writes before each change: where it could not be
// written, what came after did not run. An engine folder not made says why already.
void AddRecordCauses(const engine::DeploymentAccount& deployment, Causes& causes) {
    const DWORD error = deployment.recordError;
    if (error == ERROR_SUCCESS || !deployment.engineFolderMade)
        return;
    const std::wstring record = toolkit::JoinPath(deployment.engineFolder, engine::kInstallationRecordName);
    const bool diskFull = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    causes.Add(Joined({L"インストールの記録を書き込めなかったため、途中でやめました: ", record, L" (",
                       SystemError(error, record), L")"}),
               diskFull ? Remedy::FreeDisk : Remedy::CheckEngineFolder, deployment.engineFolder);
}

// Every step of the deployment that failed, in the order they ran.
void AddDeploymentCauses(const engine::DeploymentAccount& deployment, const std::wstring& engineLibrary,
                         Causes& causes) {
    AddCopyCauses(deployment, causes);
    AddExpanderCauses(deployment, causes);
    AddRegistrationCauses(deployment, engineLibrary, causes);
    AddRecordCauses(deployment, causes);
}

// The administrator's old configuration, where the deployment moved it aside and it stays there.
std::wstring BackupLine(const engine::DeploymentAccount& deployment) {
    if (deployment.configurationBackup.empty())
        return {};
    return Joined({L"\r\n前の設定ファイル IDAPI32.CFG は ",
                   toolkit::JoinPath(deployment.engineFolder, deployment.configurationBackup),
                   L" に残してあります"});
}

void AddProbeCauses(const engine::EngineProbe& probe, Causes& causes) {
    if (probe.loadError != ERROR_SUCCESS) {
        // Held open by a program, or never written: the engine's installer would have put one there.
        const Remedy remedy =
            IsHeldByProgram(probe.loadError) ? Remedy::CloseProgram : Remedy::ReplaceArchive;
        causes.Add(Joined({L"IDAPI32.DLL を読み込めませんでした: ", probe.library, L" (",
                           SystemError(probe.loadError, probe.library), L")"}),
                   remedy, std::wstring(NameOf(probe.library)));
        if (remedy == Remedy::CloseProgram)
            causes.AskAbout(probe.library);
        return;
    }
    // In place but not starting: most often another program still runs the engine it had before, and
    // a retry in this run, once that has ended, writes the settings too.
    causes.Add(Joined({L"IDAPI32.DLL を初期化できませんでした: ", probe.library, L" (",
                       EngineStatus(probe.initStatus), L")"}),
               Remedy::CloseEnginePrograms);
    causes.AskAbout(probe.library);
}

// The engine reads and writes its texts in the system's ANSI code page, the one that Windows' region
// settings call the language for non-Unicode programs.
std::wstring NotInCodePage() {
    return Joined({L" BDE の文字コード (コード ページ ", Decimal(::GetACP()), L") で表せない文字があります"});
}

// Where writing a setting stopped, in the administrator's words, with the engine's status.
std::wstring WriteFailure(const engine::ConfigWrite& write) {
    switch (write.step) {
    case engine::ConfigWriteStep::EngineNotStarted:
        return Joined({L"BDE を初期化できませんでした: ", EngineStatus(write.status)});
    case engine::ConfigWriteStep::PathTooLong:
        return L"パスが長すぎます";
    case engine::ConfigWriteStep::OpenConfigList:
        return Joined({L"設定のパスを開けませんでした: ", EngineStatus(write.status)});
    case engine::ConfigWriteStep::SetToBegin:
        return Joined({L"設定の項目を先頭から読み取れませんでした: ", EngineStatus(write.status)});
    case engine::ConfigWriteStep::NoSuchNode:
        return Joined({L"その項目がありません: ", EngineStatus(write.status)});
    case engine::ConfigWriteStep::ModifyRecord:
        return Joined({L"BDE が値を保存できませんでした: ", EngineStatus(write.status)});
    case engine::ConfigWriteStep::PathNotInCodePage:
        return Joined({L"パスに", NotInCodePage()});
    case engine::ConfigWriteStep::NodeNotInCodePage:
        return Joined({L"項目名に", NotInCodePage()});
    case engine::ConfigWriteStep::ValueNotInCodePage:
        return Joined({L"値に", NotInCodePage()});
    case engine::ConfigWriteStep::ValueTooLong:
        return Joined({L"値が長すぎます: BDE が保存できるのは ",
                       Decimal(sizeof engine::ConfigNodeRecord::value - 1), L" バイトまでです"});
    case engine::ConfigWriteStep::Stored:
        break;
    }
    return {};
}

// What to do about a setting not stored: a press, or for what no press can store, the value to set in BDE
// Administrator.
Remedy RemedyForSetting(const SettingNotStored& setting) {
    if (setting.noFolder != S_OK)
        return Remedy::SetDocumentsFolder;
    switch (setting.write.step) {
    case engine::ConfigWriteStep::ValueTooLong:
    case engine::ConfigWriteStep::PathTooLong:
        return Remedy::SetShorterFolder;
    case engine::ConfigWriteStep::PathNotInCodePage:
    case engine::ConfigWriteStep::NodeNotInCodePage:
    case engine::ConfigWriteStep::ValueNotInCodePage:
        return Remedy::SetFolderWithoutThatCharacter;
    default:
        return Remedy::StoreSettings;
    }
}

void AddSettingCauses(const std::vector<SettingNotStored>& settings, Causes& causes) {
    for (const SettingNotStored& setting : settings) {
        const std::wstring name = Joined({setting.path, L" の ", setting.node});
        if (setting.noFolder != S_OK) {
            causes.Add(Joined({L"設定を保存できませんでした: ", name,
                               L" (パブリックのドキュメント フォルダーの場所を取得できませんでした: ",
                               SystemError(static_cast<DWORD>(setting.noFolder)), L")"}),
                       RemedyForSetting(setting), name);
            continue;
        }
        causes.Add(Joined({L"設定を保存できませんでした: ", name, L" = ", setting.value, L" (",
                           WriteFailure(setting.write), L")"}),
                   RemedyForSetting(setting), name);
    }
}

std::wstring Causes::Lines(const toolkit::RestartManagerCalls& restartManager) const {
    // The Restart Manager does not say which of the files a program holds open: one that has none of
    // them loaded goes below the first cause that asks.
    std::vector<toolkit::RunningProgram> programs;
    if (!files_.empty())
        programs = toolkit::ProgramsUsingFiles(files_, restartManager);
    std::wstring lines;
    for (std::size_t cause = 0; cause < causes_.size(); ++cause) {
        lines += Joined({L"\r\n", causes_[cause].line});
        std::size_t named = 0;
        for (const toolkit::RunningProgram& program : programs) {
            const std::size_t file = program.file == toolkit::RunningProgram::kSomeFile ? 0 : program.file;
            if (askedBy_[file] != cause || ++named > kNamedEntries)
                continue;
            lines += ProgramLine(program.name, program.id, program.otherSession);
        }
        if (named > kNamedEntries)
            lines += Joined({L"\r\n  ほかに ", Decimal(named - kNamedEntries), L" 個のプログラム"});
    }
    return lines;
}

// What to do about a cause, on a line of its own.
std::wstring RemedyLine(const Cause& cause) {
    const auto& [before, afterName] = kRemedies[static_cast<int>(cause.remedy)];
    const bool ends = cause.remedy == Remedy::RetryOrReplaceArchive || cause.remedy == Remedy::Restart ||
                      cause.remedy >= Remedy::StoreSettings;
    return Joined({L"\r\n", before, *afterName != L'\0' ? std::wstring_view(cause.name) : L"", afterName,
                   ends ? kPlease : kAgain});
}

} // namespace

bool PressCanStore(const SettingNotStored& setting) {
    return RemedyForSetting(setting) == Remedy::StoreSettings;
}

std::wstring SystemError(DWORD error, std::wstring_view file) {
    const std::wstring message = SystemMessage(error, NameOf(file));
    return Joined({L"エラー ", ExitCode(error), message.empty() ? L"" : L": ", message});
}

std::wstring ProgramLine(const std::wstring& name, DWORD id, std::optional<DWORD> otherSession) {
    return Joined({L"\r\n  ", name, L" (プロセス ID ", Decimal(id),
                   otherSession ? Joined({L"、セッション ID ", Decimal(*otherSession)}) : L"", L")"});
}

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
    Causes causes;
    AddDeploymentCauses(deployment, probe.library, causes);
    if (!probe.Works())
        AddProbeCauses(probe, causes);
    if (causes.Empty())
        return kFailedText;
    return Joined({kFailedText, L"\r\n", causes.Lines(restartManager), BackupLine(deployment), L"\r\n",
                   RemedyLine(causes.First())});
}

std::wstring IncompleteReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe,
                              const std::vector<SettingNotStored>& settings, const std::wstring& version) {
    const toolkit::SystemRestartManager restartManager;
    return IncompleteReport(deployment, probe, settings, version, restartManager.Calls());
}

std::wstring IncompleteReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe,
                              const std::vector<SettingNotStored>& settings, const std::wstring& version,
                              const toolkit::RestartManagerCalls& restartManager) {
    Causes causes;
    if (deployment.Ran())
        AddDeploymentCauses(deployment, probe.library, causes);
    const bool deploymentLeftSomething = !causes.Empty();
    AddSettingCauses(settings, causes);
    std::wstring report = Joined({kIncompleteText, L"\r\n", causes.Lines(restartManager),
                                  BackupLine(deployment), L"\r\n\r\n", kVersionText, version, L"\r\n"});
    // What to do about the deployment, by its first cause, and about the settings: a press deploys again
    // and stores the settings, or stores only those; what no press can store, each in BDE Administrator.
    if (deploymentLeftSomething)
        report += RemedyLine(causes.First());
    for (const SettingNotStored& setting : settings) {
        if (!PressCanStore(setting))
            report +=
                RemedyLine({{}, RemedyForSetting(setting), Joined({setting.path, L" の ", setting.node})});
    }
    if (std::ranges::any_of(settings, PressCanStore))
        report += RemedyLine({{}, Remedy::StoreSettings, {}});
    return report;
}
