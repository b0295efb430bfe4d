// The failure report from a deployment's account, in-process: the whole-program runs show each cause
// as a real installation meets it; here the report's own rules.
#include "app/failure_report.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// A deployment in which everything went well: only the engine did not start.
engine::DeploymentAccount GoodDeployment() {
    engine::DeploymentAccount deployment;
    deployment.payloadFolder = L"D:\\BDE_Temp";
    deployment.engineFolder = L"C:\\Program Files\\Common Files\\Borland Shared\\BDE";
    deployment.engineFolderMade = true;
    deployment.expander = {true, ERROR_SUCCESS, 0};
    deployment.installerLibraryExtracted = true;
    deployment.registration = {true, ERROR_SUCCESS, 0};
    return deployment;
}

const engine::EngineProbe kEngineThatDidNotStart{L"C:\\BDE\\IDAPI32.DLL", ERROR_SUCCESS, 0x2101};
const engine::EngineProbe kWorkingEngine{L"C:\\BDE\\IDAPI32.DLL"};

TEST(FailureReport, CausesInTheOrderTheyHappenedAndWhatToDoAboutTheFirst) {
    engine::DeploymentAccount deployment = GoodDeployment();
    deployment.skipped = {{L"IDAPI32.DLL", ERROR_SHARING_VIOLATION}};
    deployment.registration.exitCode = 5;

    const auto lines = ReportLines(FailureReport(deployment, kEngineThatDidNotStart));

    ASSERT_EQ(lines.size(), 7u) << Narrow(FailureReport(deployment, kEngineThatDidNotStart));
    EXPECT_EQ(lines[0], L"BDE のインストールに失敗しました");
    EXPECT_EQ(lines[1], L"");
    EXPECT_EQ(lines[2].rfind(L"コピーできませんでした: BDE_Temp\\IDAPI32.DLL (エラー 32: " +
                                 SystemMessage(ERROR_SHARING_VIOLATION) + L")",
                             0),
              0u)
        << Narrow(lines[2]);
    EXPECT_NE(lines[3].find(L"regsvr32.exe の終了コード 5"), std::wstring::npos) << Narrow(lines[3]);
    EXPECT_EQ(lines[4], L"IDAPI32.DLL を初期化できませんでした: C:\\BDE\\IDAPI32.DLL (BDE エラー 0x2101)");
    EXPECT_EQ(lines[5], L"");
    EXPECT_EQ(lines[6],
              L"「IDAPI32.DLL」を使っているプログラムを終了してから、もう一度「BDE インストール」を押して"
              L"ください。");
}

// Five entries by name, then how many others: a box taller than the screen would hide its OK button.
TEST(FailureReport, NamesAtMostFiveEntriesThenCountsTheOthers) {
    engine::DeploymentAccount deployment = GoodDeployment();
    for (int i = 1; i <= 8; ++i)
        deployment.skipped.push_back({L"file" + std::to_wstring(i) + L".dll", ERROR_ACCESS_DENIED});

    const auto lines = ReportLines(FailureReport(deployment, kEngineThatDidNotStart));

    ASSERT_EQ(lines.size(), 11u);
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(lines[1 + i].find(L"BDE_Temp\\file" + std::to_wstring(i) + L".dll"), std::wstring::npos);
    EXPECT_EQ(lines[7], L"ほかに 3 個のファイルやフォルダーをコピーできませんでした");
}

// What to do about an entry the copy left out, by its error and by what it is: a folder fails only where
// it is made, in the engine folder; a file where it is read or written. The report's last line.
TEST(FailureReport, RemedyForAnEntryNotCopiedByItsErrorAndKind) {
    const std::wstring again = L"、もう一度「BDE インストール」を押してください。";
    // Named, since the remedy stands below every cause.
    const std::wstring checkName = L"BDE_Temp に「drivers\\loop」があるか、名前が長すぎないか確かめてから";
    const std::wstring checkAccess = L"ウイルス対策ソフトなどが書き込みをブロックしていないか確かめてから";
    const std::wstring closeProgram = L"「drivers\\loop」を使っているプログラムを終了してから";
    const std::wstring freeDisk = L"BDE のフォルダーがあるドライブの空き領域を増やしてから";
    const struct {
        const char* name;
        DWORD error;
        bool folder;
        std::wstring remedy; // before "、もう一度「BDE インストール」を押してください。"
    } cases[] = {
        {"held by a program", ERROR_SHARING_VIOLATION, false, closeProgram},
        {"locked by a program", ERROR_LOCK_VIOLATION, false, closeProgram},
        {"mapped by a program", ERROR_USER_MAPPED_FILE, false, closeProgram},
        {"disk full", ERROR_DISK_FULL, false, freeDisk},
        {"disk full for a folder", ERROR_DISK_FULL, true, freeDisk},
        {"refused", ERROR_ACCESS_DENIED, false, checkAccess},
        {"a folder refused", ERROR_ACCESS_DENIED, true, checkAccess},
        {"a write-protected disk", ERROR_WRITE_PROTECT, false, checkAccess},
        {"gone from the payload", ERROR_FILE_NOT_FOUND, false, checkName},
        {"a path not found", ERROR_PATH_NOT_FOUND, false, checkName},
        {"a name too long", ERROR_FILENAME_EXCED_RANGE, false, checkName},
        {"a folder's name too long", ERROR_FILENAME_EXCED_RANGE, true, checkName},
        {"a file in the folder's place", ERROR_ALREADY_EXISTS, true,
         L"BDE のフォルダー「" + GoodDeployment().engineFolder +
             L"」にある、コピーできなかったフォルダーと同じ名前のファイルを別の場所に移してから"},
        {"a link in the payload", engine::kLinkError, false,
         L"BDE_Temp のリンクを、リンク先のファイルやフォルダーに置き換えてから"},
        {"unreadable", ERROR_CRC, false, L"BDE_Temp の「drivers\\loop」を読み取れるか確かめてから"},
        {"a folder not made otherwise", ERROR_INVALID_FUNCTION, true, checkAccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::DeploymentAccount deployment = GoodDeployment();
        deployment.skipped = {{L"drivers\\loop", c.error, c.folder}};

        const auto lines = ReportLines(FailureReport(deployment, kEngineThatDidNotStart));

        EXPECT_EQ(lines.back(), c.remedy + again);
    }
}

// The programs the deployment starts, by how each one ended: from 0x80000000 up a status or a crash's, in
// hexadecimal as Windows shows it, and a run without an exit code (no process of its own, or none to be had)
// as one whose end is not known, never as one that went well. The same in the warning report, when the
// engine works all the same.
TEST(FailureReport, ProgramRunsByHowTheyEnded) {
    EXPECT_TRUE(GoodDeployment().Complete());
    const std::wstring checkPrograms =
        L"Windows のシステム フォルダーに expand.exe と regsvr32.exe があるか、ウイルス対策ソフトなどが"
        L"ブロックしていないか確かめてから";
    const std::wstring replaceArchive =
        L"BDE_Temp の bdeinst.cab を、業務ソフトの CD などの入手元からコピーし直してから";
    const struct {
        const char* name;
        bool expander; // or the registration
        std::optional<DWORD> exitCode;
        std::wstring line;
        std::wstring remedy;
    } cases[] = {
        {"the expander crashed", true, 0xC0000005,
         L"expand.exe が bdeinst.cab を展開できませんでした (終了コード 0xC0000005)", replaceArchive},
        {"the expander's own error", true, 0x7FFFFFFF,
         L"expand.exe が bdeinst.cab を展開できませんでした (終了コード 2147483647)", replaceArchive},
        {"the expander's status", true, 0x80000000,
         L"expand.exe が bdeinst.cab を展開できませんでした (終了コード 0x80000000)", replaceArchive},
        {"the registration crashed", false, 0xC0000409,
         L"BdeInst.dll を登録できませんでした (regsvr32.exe の終了コード 0xC0000409)", replaceArchive},
        {"the expander without an exit code", true, std::nullopt,
         L"expand.exe が正常に終了したか確認できません (終了コードを取得できませんでした)", checkPrograms},
        {"the registration without an exit code", false, std::nullopt,
         L"regsvr32.exe が正常に終了したか確認できません (終了コードを取得できませんでした)", checkPrograms},
        // After a restart the tool is to be started again: there is no window left to press in.
        {"OLE not initialised", false, 2, L"OLE を初期化できませんでした (regsvr32.exe の終了コード 2)",
         L"BDE を使っているプログラムをすべて終了し、Windows を再起動してから、"
         L"このツールを管理者として実行して「BDE インストール」を押してください。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::DeploymentAccount deployment = GoodDeployment();
        (c.expander ? deployment.expander : deployment.registration).exitCode = c.exitCode;

        const auto lines = ReportLines(FailureReport(deployment, kEngineThatDidNotStart));

        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[2], c.line);
        EXPECT_EQ(lines.back().rfind(c.remedy, 0), 0u) << Narrow(lines.back());

        EXPECT_FALSE(deployment.Complete());
        const auto warning = ReportLines(IncompleteReport(deployment, kWorkingEngine, {}, L"5.2.0.2", {}));
        ASSERT_EQ(warning.size(), 7u);
        EXPECT_EQ(warning[2], c.line);
        EXPECT_EQ(warning[4], L"BDE Version : 5.2.0.2");
        EXPECT_EQ(warning.back().rfind(c.remedy, 0), 0u) << Narrow(warning.back());
    }
}

// The remedy stands below every cause, so it names what the first cause names rather than saying "that
// file": the engine folder not made, the engine library a program holds.
TEST(FailureReport, RemedyNamesWhatTheFirstCauseConcerns) {
    engine::DeploymentAccount noFolder = GoodDeployment();
    noFolder.engineFolderMade = false;
    const struct {
        const char* name;
        engine::DeploymentAccount deployment;
        engine::EngineProbe probe;
        std::wstring remedy;
    } cases[] = {
        {"the engine folder not made", noFolder, kEngineThatDidNotStart,
         L"BDE のフォルダー「" + noFolder.engineFolder +
             L"」のパスの途中のフォルダーと同じ名前のファイルがないか、そのドライブに書き込めるか確かめてから"
             L"、"
             L"もう一度「BDE インストール」を押してください。"},
        {"the engine library held",
         GoodDeployment(),
         {L"C:\\BDE\\IDAPI32.DLL", ERROR_SHARING_VIOLATION, 0xFFFF},
         L"「IDAPI32.DLL」を使っているプログラムを終了してから、もう一度「BDE "
         L"インストール」を押してください。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring report = FailureReport(c.deployment, c.probe, toolkit::RestartManagerCalls{});

        EXPECT_EQ(ReportLines(report).back(), c.remedy) << Narrow(report);
    }
}

// The loader's error for a damaged or 64-bit library: the system's message has an insert, which names
// the file. A "%1" left in place is what the administrator would read otherwise.
TEST(FailureReport, MessageWithAnInsertNamesTheFile) {
    // Init is then unavailable.
    const engine::EngineProbe probe{L"C:\\BDE\\IDAPI32.DLL", ERROR_BAD_EXE_FORMAT, 0xFFFF};

    const std::wstring report = FailureReport(GoodDeployment(), probe);

    const auto lines = ReportLines(report);
    ASSERT_EQ(lines.size(), 5u) << Narrow(report);
    const std::wstring start = L"IDAPI32.DLL を読み込めませんでした: C:\\BDE\\IDAPI32.DLL (エラー 193: ";
    ASSERT_EQ(lines[2].rfind(start, 0), 0u) << Narrow(lines[2]);
    EXPECT_NE(lines[2].find(L"IDAPI32.DLL", start.size()), std::wstring::npos) << Narrow(lines[2]);
    EXPECT_EQ(report.find(L'%'), std::wstring::npos) << Narrow(report);
    EXPECT_EQ(SystemMessage(ERROR_BAD_EXE_FORMAT).find(L'%'), std::wstring::npos) << "without a file";
}

// The Restart Manager as a test has it answer, for every file: the programs of its list, or a call that
// fails. Its calls are plain functions, so what they answer and count is kept here.
struct RestartManagerStub {
    std::vector<toolkit::RunningProgram> programs; // in this program's session unless otherSession says
    std::vector<int> registerCalls;                // the number of files of each call
    std::string failing;                           // the call that fails, if one does
    int started = 0;
    int ended = 0;
    std::vector<std::wstring> registered;
} stub;

DWORD WINAPI StubStartSession(DWORD* session, DWORD, WCHAR key[]) {
    if (stub.failing == "RmStartSession")
        return ERROR_CALL_NOT_IMPLEMENTED;
    key[0] = L'\0';
    *session = static_cast<DWORD>(++stub.started);
    return ERROR_SUCCESS;
}

DWORD WINAPI StubRegisterResources(DWORD, UINT files, LPCWSTR names[], UINT, RM_UNIQUE_PROCESS[], UINT,
                                   LPCWSTR[]) {
    stub.registered.insert(stub.registered.end(), names, names + files);
    stub.registerCalls.push_back(static_cast<int>(files));
    return stub.failing == "RmRegisterResources" ? ERROR_BAD_ARGUMENTS : ERROR_SUCCESS;
}

DWORD OwnSession() {
    DWORD session = 0;
    EXPECT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    return session;
}

// As the system answers: the size needed, and the list only when it fits.
DWORD WINAPI StubGetList(DWORD, UINT* needed, UINT* count, RM_PROCESS_INFO found[], DWORD* reasons) {
    if (stub.failing == "RmGetList")
        return ERROR_ACCESS_DENIED;
    *reasons = RmRebootReasonNone;
    *needed = static_cast<UINT>(stub.programs.size());
    if (*count < *needed)
        return ERROR_MORE_DATA;
    for (UINT i = 0; i < *needed; ++i) {
        found[i] = {};
        found[i].Process.dwProcessId = stub.programs[i].id;
        found[i].TSSessionId = stub.programs[i].otherSession.value_or(OwnSession());
        stub.programs[i].name.copy(found[i].strAppName, CCH_RM_MAX_APP_NAME);
    }
    *count = *needed;
    return ERROR_SUCCESS;
}

DWORD WINAPI StubEndSession(DWORD) {
    ++stub.ended;
    return ERROR_SUCCESS;
}

constexpr toolkit::RestartManagerCalls kStubCalls{StubStartSession, StubRegisterResources, StubGetList,
                                                  StubEndSession};

// The programs that use a file, as the report names them below the causes that ask for them to be
// closed. Wine's Restart Manager knows no program, so these come from the stub.
class FailureReportNamesPrograms : public ::testing::Test {
  protected:
    void SetUp() override { stub = {}; }
    void TearDown() override { EXPECT_EQ(stub.ended, stub.started) << "a session was not ended"; }
};

// Each program once, below the first cause that concerns it, from one session with every file registered:
// the entry held, in the engine folder and in BDE_Temp, and the engine that does not start. Another
// session's program says which session.
TEST_F(FailureReportNamesPrograms, EachProgramOnceBelowTheFirstCauseFromOneQuestion) {
    stub.programs = {{L"販売管理", 4242}, {L"BDE Administrator", 4343, OwnSession() + 1}};
    engine::DeploymentAccount deployment = GoodDeployment();
    deployment.skipped = {{L"IDPDX32.DLL", ERROR_SHARING_VIOLATION}};

    const auto lines = ReportLines(FailureReport(deployment, kEngineThatDidNotStart, kStubCalls));

    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2].rfind(L"コピーできませんでした: BDE_Temp\\IDPDX32.DLL (エラー 32", 0), 0u);
    EXPECT_EQ(lines[3], L"  販売管理 (プロセス ID 4242)");
    EXPECT_EQ(lines[4], L"  BDE Administrator (プロセス ID 4343、セッション ID " +
                            std::to_wstring(OwnSession() + 1) + L")");
    EXPECT_EQ(lines[5], L"IDAPI32.DLL を初期化できませんでした: C:\\BDE\\IDAPI32.DLL (BDE エラー 0x2101)");
    EXPECT_EQ(lines[6], L"");
    EXPECT_EQ(lines[7], L"「IDPDX32.DLL」を使っているプログラムを終了してから、もう一度「BDE "
                        L"インストール」を押してください。");
    EXPECT_EQ(stub.started, 1);
    EXPECT_EQ(stub.registerCalls, std::vector<int>{3});
    EXPECT_EQ(stub.registered,
              (std::vector<std::wstring>{deployment.engineFolder + L"\\IDPDX32.DLL",
                                         L"D:\\BDE_Temp\\IDPDX32.DLL", kEngineThatDidNotStart.library}));
}

// The session beside a program only when it is another user's: not this program's, nor the one that the
// Restart Manager gives a process whose session it does not know.
TEST_F(FailureReportNamesPrograms, SessionIsNamedOnlyWhenKnownAndAnothers) {
    const struct {
        const char* name;
        DWORD session;
        std::wstring line;
    } cases[] = {
        {"Own", OwnSession(), L"  販売管理 (プロセス ID 4242)"},
        {"Another", OwnSession() + 1,
         L"  販売管理 (プロセス ID 4242、セッション ID " + std::to_wstring(OwnSession() + 1) + L")"},
        {"Unknown", static_cast<DWORD>(RM_INVALID_TS_SESSION), L"  販売管理 (プロセス ID 4242)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.programs = {{L"販売管理", 4242, c.session}};
        const auto lines = ReportLines(FailureReport(GoodDeployment(), kEngineThatDidNotStart, kStubCalls));
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[3], c.line);
    }
}

// Five by name, then how many others; the engine's programs once, below the first cause that asks for
// them to be closed: the registration that failed, before the engine that does not start.
TEST_F(FailureReportNamesPrograms, FiveThenTheNumberOfTheOthersOnceForTheEngine) {
    for (DWORD id = 1; id <= 7; ++id)
        stub.programs.push_back({L"業務" + std::to_wstring(id), 1000 + id});
    engine::DeploymentAccount deployment = GoodDeployment();
    deployment.registration.exitCode = 5;

    const auto lines = ReportLines(FailureReport(deployment, kEngineThatDidNotStart, kStubCalls));

    ASSERT_EQ(lines.size(), 12u);
    EXPECT_NE(lines[2].find(L"regsvr32.exe の終了コード 5"), std::wstring::npos);
    for (DWORD id = 1; id <= 5; ++id)
        EXPECT_EQ(lines[2 + id],
                  L"  業務" + std::to_wstring(id) + L" (プロセス ID " + std::to_wstring(1000 + id) + L")");
    EXPECT_EQ(lines[8], L"  ほかに 2 個のプログラム");
    EXPECT_EQ(lines[9].rfind(L"IDAPI32.DLL を初期化できませんでした: ", 0), 0u);
    EXPECT_EQ(lines[11].rfind(L"BDE を使っているプログラムをすべて終了してから", 0), 0u);
    EXPECT_EQ(stub.started, 1);
    EXPECT_EQ(stub.registered, std::vector<std::wstring>{kEngineThatDidNotStart.library})
        << "the engine's library once, although both causes ask about it";
}

// Where nothing is found the report is the one without names, byte for byte: a Windows without the
// Restart Manager, a call that fails, an empty list.
TEST_F(FailureReportNamesPrograms, NoneFoundLeavesTheReportAsItIs) {
    engine::DeploymentAccount deployment = GoodDeployment();
    deployment.skipped = {{L"IDPDX32.DLL", ERROR_SHARING_VIOLATION}};
    deployment.registration.exitCode = 5;
    const std::wstring report =
        L"BDE のインストールに失敗しました\r\n\r\n"
        L"コピーできませんでした: BDE_Temp\\IDPDX32.DLL (エラー 32: " +
        SystemMessage(ERROR_SHARING_VIOLATION) +
        L")\r\n"
        L"BdeInst.dll による BDE のインストールに失敗しました (regsvr32.exe の終了コード 5)\r\n"
        L"IDAPI32.DLL を初期化できませんでした: C:\\BDE\\IDAPI32.DLL (BDE エラー 0x2101)\r\n\r\n"
        L"「IDPDX32.DLL」を使っているプログラムを終了してから、もう一度「BDE "
        L"インストール」を押してください。";
    const struct {
        const char* name;
        toolkit::RestartManagerCalls calls;
        std::string failing;
        int sessions;
    } cases[] = {
        {"no Restart Manager", {}, "", 0},
        {"no session", kStubCalls, "RmStartSession", 0},
        {"files refused", kStubCalls, "RmRegisterResources", 1},
        {"no list", kStubCalls, "RmGetList", 1},
        {"an empty list", kStubCalls, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub = {};
        stub.failing = c.failing;

        EXPECT_EQ(FailureReport(deployment, kEngineThatDidNotStart, c.calls), report);
        EXPECT_EQ(stub.started, c.sessions);
        EXPECT_EQ(stub.ended, stub.started) << "a session was not ended";
    }
}

const std::wstring kIncomplete = L"BDE はインストールされましたが、一部を完了できませんでした";
const std::wstring kStoreSettings =
    L"BDE Administrator など、BDE を使っているプログラムをすべて終了してから、もう一度「BDE インストール」を"
    L"押すか、BDE Administrator で「設定を保存できませんでした」の行の項目を = "
    L"の後ろの値に設定してください。";

// The engine works, but the copy left an entry out that a program holds, and settings were not stored:
// each named, the program below its entry, then the version and what to do about both.
TEST_F(FailureReportNamesPrograms, IncompleteInstallationNamesEntriesSettingsAndVersion) {
    stub.programs = {{L"販売管理", 4242}};
    engine::DeploymentAccount deployment = GoodDeployment();
    deployment.skipped = {{L"IDPDX32.DLL", ERROR_SHARING_VIOLATION}};
    const std::vector<SettingNotStored> settings = {
        {L"\\DRIVERS\\PARADOX\\INIT",
         L"NET DIR",
         L"C:\\Users\\Public\\Documents",
         {engine::ConfigWriteStep::ModifyRecord, 0x2101}},
        {L"\\SYSTEM\\INIT", L"SHAREDMEMSIZE", L"2048", {engine::ConfigWriteStep::NoSuchNode, 0x2202}}};

    EXPECT_EQ(
        IncompleteReport(deployment, kWorkingEngine, settings, L"5.2.0.2", kStubCalls),
        kIncomplete +
            L"\r\n\r\n"
            L"コピーできませんでした: BDE_Temp\\IDPDX32.DLL (エラー 32: " +
            SystemMessage(ERROR_SHARING_VIOLATION) +
            L")\r\n"
            L"  販売管理 (プロセス ID 4242)\r\n"
            L"設定を保存できませんでした: \\DRIVERS\\PARADOX\\INIT の NET DIR = C:\\Users\\Public\\Documents "
            L"(BDE が値を保存できませんでした: BDE エラー 0x2101)\r\n"
            L"設定を保存できませんでした: \\SYSTEM\\INIT の SHAREDMEMSIZE = 2048 "
            L"(その項目がありません: BDE エラー 0x2202)\r\n\r\n"
            L"BDE Version : 5.2.0.2\r\n\r\n"
            L"「IDPDX32.DLL」を使っているプログラムを終了してから、もう一度「BDE インストール」を押して"
            L"ください。\r\n" +
            kStoreSettings);
    EXPECT_EQ(stub.started, 1);
    EXPECT_EQ(stub.registerCalls, std::vector<int>{2})
        << "the held entry in the engine folder and in BDE_Temp";
}

// Settings alone: why each was not stored, in the administrator's words with the engine's status; an
// empty value and version still show their labels. What to do follows from why: a press for what a press
// may store (the engine refused, a program held the configuration), and for what no press can store, the
// value to set in BDE Administrator, with no press offered.
TEST(IncompleteReport, SettingsAloneSayWhereEachStoppedAndWhetherAPressCanStoreIt) {
    using Step = engine::ConfigWriteStep;
    // The engine's code page is the system's ANSI one: 1252 here, 932 on the Japanese system.
    const std::wstring notInCodePage =
        L" BDE の文字コード (コード ページ " + std::to_wstring(::GetACP()) + L") で表せない文字があります";
    const std::wstring administrator = L"BDE Administrator で \\DRIVERS\\PARADOX\\INIT の NET DIR に、";
    const std::wstring shorter = administrator + L"パスが 127 バイトまでのフォルダーを設定してください。";
    const std::wstring withoutThatCharacter =
        administrator + L"その文字を使わないパスのフォルダーを設定してください。";
    const struct {
        engine::ConfigWrite write;
        std::wstring why;
        std::wstring remedy; // kStoreSettings: a press may store it
    } cases[] = {
        {{Step::EngineNotStarted, 0x2101},
         L"BDE を初期化できませんでした: BDE エラー 0x2101",
         kStoreSettings},
        {{Step::PathTooLong}, L"パスが長すぎます", shorter},
        {{Step::OpenConfigList, 0x2203}, L"設定のパスを開けませんでした: BDE エラー 0x2203", kStoreSettings},
        {{Step::SetToBegin, 0x2101},
         L"設定の項目を先頭から読み取れませんでした: BDE エラー 0x2101",
         kStoreSettings},
        // The status that ended the walk: the end of the nodes, or a failure.
        {{Step::NoSuchNode, 0x2202}, L"その項目がありません: BDE エラー 0x2202", kStoreSettings},
        {{Step::NoSuchNode, 0x2101}, L"その項目がありません: BDE エラー 0x2101", kStoreSettings},
        {{Step::ModifyRecord, 0xFFFF}, L"BDE が値を保存できませんでした: BDE エラー 0xFFFF", kStoreSettings},
        {{Step::PathNotInCodePage}, L"パスに" + notInCodePage, withoutThatCharacter},
        {{Step::NodeNotInCodePage}, L"項目名に" + notInCodePage, withoutThatCharacter},
        {{Step::ValueNotInCodePage}, L"値に" + notInCodePage, withoutThatCharacter},
        {{Step::ValueTooLong}, L"値が長すぎます: BDE が保存できるのは 127 バイトまでです", shorter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.why));
        const SettingNotStored setting{L"\\DRIVERS\\PARADOX\\INIT", L"NET DIR", L"", c.write};
        const std::wstring report = IncompleteReport(engine::DeploymentAccount{}, kWorkingEngine, {setting},
                                                     L"", toolkit::RestartManagerCalls{});

        EXPECT_EQ(report,
                  kIncomplete +
                      L"\r\n\r\n設定を保存できませんでした: \\DRIVERS\\PARADOX\\INIT の NET DIR =  (" +
                      c.why + L")\r\n\r\nBDE Version : \r\n\r\n" + c.remedy);
        const bool pressMends = c.remedy == kStoreSettings;
        EXPECT_EQ(PressCanStore(setting), pressMends);
        EXPECT_EQ(report.find(L"「BDE インストール」を押") != std::wstring::npos, pressMends)
            << "a press offered for what no press can mend, or none for what a press can";
    }

    // No documents folder: the folder to set instead.
    const SettingNotStored noFolder{L"\\DRIVERS\\PARADOX\\INIT", L"NET DIR", L"", {}, E_FAIL};
    const std::wstring report = IncompleteReport(engine::DeploymentAccount{}, kWorkingEngine, {noFolder}, L"",
                                                 toolkit::RestartManagerCalls{});
    EXPECT_FALSE(PressCanStore(noFolder));
    EXPECT_EQ(ReportLines(report).back(),
              administrator + L"パブリックのドキュメント フォルダー (通常は C:\\Users\\Public\\Documents) "
                              L"を設定してください。");
    EXPECT_EQ(report.find(L"「BDE インストール」を押"), std::wstring::npos) << Narrow(report);
}

// One that no press can store and one that a press may: the first's own remedy, then the press for the
// other, once.
TEST(IncompleteReport, EachSettingNoPressCanStoreGetsItsRemedyThenOnePressForTheOthers) {
    const std::vector<SettingNotStored> settings = {
        {L"\\DRIVERS\\PARADOX\\INIT", L"NET DIR", L"", {}, E_FAIL},
        {L"\\SYSTEM\\INIT", L"SHAREDMEMSIZE", L"2048", {engine::ConfigWriteStep::ModifyRecord, 0x2101}},
        {L"\\SYSTEM\\INIT", L"SHAREDMEMLOCATION", L"3BDE", {engine::ConfigWriteStep::ModifyRecord, 0x2101}}};
    const auto lines = ReportLines(IncompleteReport(engine::DeploymentAccount{}, kWorkingEngine, settings,
                                                    L"5.2.0.2", toolkit::RestartManagerCalls{}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(
        lines[lines.size() - 2].rfind(L"BDE Administrator で \\DRIVERS\\PARADOX\\INIT の NET DIR に、", 0),
        0u);
    EXPECT_EQ(lines.back(), kStoreSettings);
}

// What the record of the installation and the old configuration add to a report: a record that could
// not be written stopped the deployment (what came after it is not named); an installer library of an
// earlier deployment that a program holds is the cause to mend, whatever the expander answered; a
// configuration moved aside that stays is named with its path.
TEST(FailureReport, RecordHeldInstallerLibraryAndBackup) {
    const std::wstring folder = L"C:\\Program Files\\Common Files\\Borland Shared\\BDE";
    {
        SCOPED_TRACE("the record could not be written");
        engine::DeploymentAccount deployment = GoodDeployment();
        deployment.expander = {};
        deployment.installerLibraryExtracted = false;
        deployment.registration = {};
        deployment.recordError = ERROR_DISK_FULL;
        const auto lines = ReportLines(FailureReport(deployment, kEngineThatDidNotStart));
        ASSERT_EQ(lines.size(), 6u) << Narrow(FailureReport(deployment, kEngineThatDidNotStart));
        EXPECT_EQ(lines[2], L"インストールの記録を書き込めなかったため、途中でやめました: " + folder +
                                L"\\BDEInstaller.installing.txt (" + SystemError(ERROR_DISK_FULL) + L")");
        EXPECT_EQ(lines[3].rfind(L"IDAPI32.DLL を初期化できませんでした", 0), 0u);
        EXPECT_EQ(lines[5], L"BDE のフォルダーがあるドライブの空き領域を増やしてから、もう一度「BDE "
                            L"インストール」を押してください。");
    }
    {
        SCOPED_TRACE("an earlier installer library that a program holds");
        engine::DeploymentAccount deployment = GoodDeployment();
        deployment.expander.exitCode = 1;
        deployment.installerLibraryExtracted = false;
        deployment.earlierLibraryError = ERROR_ACCESS_DENIED;
        deployment.configurationBackup = L"IDAPI32.CFG.2.bak";
        const auto lines = ReportLines(FailureReport(deployment, kEngineThatDidNotStart));
        ASSERT_EQ(lines.size(), 7u) << Narrow(FailureReport(deployment, kEngineThatDidNotStart));
        EXPECT_EQ(lines[2], L"前の BdeInst.dll をプログラムが使っていて、新しくできませんでした: " + folder +
                                L"\\BdeInst.dll (" + SystemError(ERROR_ACCESS_DENIED, L"BdeInst.dll") + L")");
        EXPECT_EQ(lines[3].rfind(L"IDAPI32.DLL を初期化できませんでした", 0), 0u) << "the expander named too";
        EXPECT_EQ(lines[4],
                  L"前の設定ファイル IDAPI32.CFG は " + folder + L"\\IDAPI32.CFG.2.bak に残してあります");
        EXPECT_EQ(lines[6], L"「" + folder +
                                L"\\BdeInst.dll」を使っているプログラムを終了してから、もう一度「BDE "
                                L"インストール」を押してください。");

        // Not held: the archive's.
        deployment.earlierLibraryError = ERROR_SUCCESS;
        const std::wstring report = FailureReport(deployment, kEngineThatDidNotStart);
        EXPECT_NE(report.find(L"expand.exe が bdeinst.cab を展開できませんでした (終了コード 1)"),
                  std::wstring::npos);
        EXPECT_NE(report.find(L"bdeinst.cab から BdeInst.dll を取り出せませんでした"), std::wstring::npos);
    }
    {
        SCOPED_TRACE("the warning report names the backup too");
        engine::DeploymentAccount deployment = GoodDeployment();
        deployment.registration.exitCode = 5;
        deployment.configurationBackup = L"IDAPI32.CFG.1.bak";
        const std::wstring report =
            IncompleteReport(deployment, kWorkingEngine, {}, L"5.2.0.2", toolkit::RestartManagerCalls{});
        EXPECT_NE(report.find(L"\r\n前の設定ファイル IDAPI32.CFG は " + folder +
                              L"\\IDAPI32.CFG.1.bak に残してあります\r\n\r\nBDE Version : 5.2.0.2"),
                  std::wstring::npos)
            << Narrow(report);
    }
}

// The system's text comes on one line, in the user's language, without the break it ends with.
TEST(FailureReport, SystemMessageIsOneLine) {
    for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_BAD_EXE_FORMAT}) {
        SCOPED_TRACE(error);
        const std::wstring message = SystemMessage(error);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find_first_of(L"\r\n"), std::wstring::npos) << Narrow(message);
        EXPECT_NE(message.back(), L' ');
    }
    EXPECT_EQ(SystemMessage(0x2101CAFE), L"") << "a code the system does not know";
}

} // namespace
