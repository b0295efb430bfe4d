// The bundle's runner, its pieces in-process: the report's text (escaping, sanitising, cutting), the
// report replaced whole and with one result per test, the job of a test program (also where the runner
// is in a job of its own, and where no job holds it), a stop told by the program's end, the handles a
// program inherits, the post-mortem debugger set aside while a program crashes, and the journal: its
// text, its folder's access list, one run at a time, and what a runner that was ended left running.
#include "bundle/journal.h"
#include "bundle/junit.h"
#include "bundle/post_mortem.h"
#include "bundle/test_process.h"
#include "support/folder_tree.h"
#include "support/test_support.h"
#include "toolkit/handles.h"
#include "toolkit/scope_exit.h"
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>
#include <versionhelpers.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace testing_support;

const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD

TEST(ReportText, XmlSafeUtf8KeepsCharactersAndReplacesTheRest) {
    const struct {
        const char* what;
        std::string text;
        std::string safe;
    } cases[] = {
        {"Japanese", "日本語のテキスト", "日本語のテキスト"},
        {"tab and line ends", "a\tb\r\nc", "a\tb\r\nc"},
        {"controls", std::string("a\x01z\x1F", 4) + std::string(1, '\0'), "a?z??"},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "??"},
        {"a byte that begins nothing",
         "a\xFF"
         "b",
         "a" + kReplacement + "b"},
        {"a lone continuation byte", "\x80", kReplacement},
        {"a sequence cut short at the end", "日\xE6\x9C", "日" + kReplacement + kReplacement},
        {"an overlong '/'", "\xC0\xAF", kReplacement + kReplacement},
        {"an encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"four bytes, U+1F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(bundle::XmlSafeUtf8(test.text), test.safe) << test.what;
}

// Output that is UTF-8 stays so; other output is a program's that prints in the ANSI code page.
TEST(ReportText, XmlSafeTextReadsOnlyWhatIsNoUtf8InTheAnsiCodePage) {
    EXPECT_EQ(bundle::XmlSafeText("日本語\x01"), "日本語?");
    EXPECT_EQ(bundle::XmlSafeText("日本語 \xFF"), "日本語 " + kReplacement); // a stray byte in UTF-8
    const std::string ansi = "\x82\xA0\x83\x65";                             // "あテ" in code page 932
    EXPECT_EQ(bundle::XmlSafeText(ansi), Narrow(toolkit::FromAnsi(ansi)));
}

TEST(ReportText, TextTailBeginsAtACharacter) {
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::string tail;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "def"},
        {"日本", 4, "本"},                     // the cut falls after 日's first byte
        {"日本", 5, "本"},                     // and after its second
        {"x日", 2, ""},                        // a character longer than what is kept
        {"\x80\x80\x80\x80\x80z", 5, "\x80z"}, // no UTF-8: no more than three bytes are skipped
    };
    for (const auto& test : cases)
        EXPECT_EQ(bundle::TextTail(test.text, test.maxBytes), test.tail) << test.text << " " << test.maxBytes;
}

TEST(ReportText, CDataSplitsEveryEndMarker) {
    const struct {
        std::string text;
        std::string section;
    } cases[] = {
        {"plain", "<![CDATA[plain]]>"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"]]]>>", "<![CDATA[]]]]]><![CDATA[>>]]>"},
        {"]]", "<![CDATA[]]]]>"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(bundle::CData(test.text), test.section) << test.text;
    std::string many;
    for (int index = 0; index < 10000; ++index)
        many += "]]>";
    const std::string section = bundle::CData(many);
    EXPECT_EQ(section.size(),
              std::string("<![CDATA[]]>").size() + 10000 * std::string("]]]]><![CDATA[>").size());
}

// GoogleTest copies a message's bytes into its XML as they are.
TEST(ReportText, GoogleTestsElementMadeWellFormed) {
    const std::string xml =
        "<?xml version=\"1.0\"?><testsuites><testsuite><testcase name=\"T\" "
        "result=\"completed\"><failure message=\"x\"><![CDATA[bad \xFF\x01 text]]></failure>"
        "</testcase></testsuite></testsuites>";
    EXPECT_EQ(bundle::GtestCaseElement(xml),
              "<testcase name=\"T\" result=\"completed\"><failure message=\"x\">"
              "<![CDATA[bad " +
                  kReplacement + "? text]]></failure></testcase>");
}

// A folder of this process's own below the temporary folder: CTest runs the tests side by side, in
// both configurations, whose working folder, and under Wine temporary folder, are the same.
// Removed with what is in it when the program ends.
std::wstring Temporary(const std::wstring& name) {
    struct Folder {
        std::wstring path;
        Folder() {
            wchar_t temporary[MAX_PATH + 1] = {}, unique[MAX_PATH + 1] = {};
            ::GetTempPathW(MAX_PATH + 1, temporary);
            ::GetTempFileNameW(temporary, L"brt", 0, unique); // made, so that no other process takes the name
            ::DeleteFileW(unique);
            ::CreateDirectoryW(unique, nullptr);
            path = std::wstring(unique) + L"\\";
        }
        ~Folder() { RemoveTree(path); }
    };
    static const Folder folder;
    return folder.path + name;
}

// Each report takes the last one's place whole, and leaves no half-written file beside it.
TEST(Report, ReplacedWhole) {
    const std::wstring report = Temporary(L"report-replaced.xml");
    const std::vector<std::pair<std::string, std::string>> none;
    bundle::ProgramResults program{"program.exe", {}};
    ASSERT_TRUE(bundle::WriteJUnitReport(report, {program}, none));
    program.tests.push_back({"suite", "Test", bundle::Outcome::Failed, 1, "why", {}, "out ]]> put"});
    ASSERT_TRUE(bundle::WriteJUnitReport(report, {program}, none));
    const std::string text = ReadFileBytes(report);
    EXPECT_NE(text.find("tests=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("<![CDATA[out ]]]]><![CDATA[> put]]>"), std::string::npos) << text;
    EXPECT_EQ(::GetFileAttributesW((report + L".partial").c_str()), INVALID_FILE_ATTRIBUTES);
    ::DeleteFileW(report.c_str());
}

// A test that skipped itself and that the runner then failed (its program ended with an error, or it
// left the machine changed): the failure alone, as readers differ on which of the two wins.
TEST(Report, ATestFailedAfterItsSkipHasOneResult) {
    const std::wstring report = Temporary(L"report-one-result.xml");
    bundle::TestResult test{"suite", "Test", bundle::Outcome::Failed, 0.5, "exit code 3", {}, "output"};
    test.gtestCase = "<testcase name=\"Test\" status=\"run\" result=\"skipped\" time=\"0.\" "
                     "classname=\"suite\">\n      <skipped message=\"why\"><![CDATA[why]]></skipped>\n    "
                     "</testcase>";
    ASSERT_TRUE(bundle::WriteJUnitReport(report, {{"program.exe", {test}}}, {}));
    const std::string text = ReadFileBytes(report);
    EXPECT_EQ(text.find("<skipped"), std::string::npos) << text;
    EXPECT_EQ(text.find("result=\"skipped\""), std::string::npos) << text;
    EXPECT_NE(text.find("<failure message=\"exit code 3\""), std::string::npos) << text;
    EXPECT_NE(text.find("skipped=\"0\""), std::string::npos) << text;
    ::DeleteFileW(report.c_str());
}

TEST(TestJob, BreaksAwayOnlyWhereTheRunnersJobAllowsIt) {
    const struct {
        bool inJob;
        DWORD limits;
        DWORD flag;
    } cases[] = {
        {false, 0, 0},
        {true, 0, 0}, // nested on Windows 8 and later; on Windows 7 the program's tree is ended instead
        {true, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, 0},
        {true, JOB_OBJECT_LIMIT_BREAKAWAY_OK, CREATE_BREAKAWAY_FROM_JOB},
        {true, JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, CREATE_BREAKAWAY_FROM_JOB},
        {true, JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK, 0}, // its programs are outside it already
        {true, JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK, 0},
    };
    for (const auto& test : cases)
        EXPECT_EQ(bundle::BreakawayFlag(test.inJob, test.limits), test.flag)
            << test.inJob << " " << test.limits;
}

// The programs that the tests below run: this program again, told by its last argument what to do,
// before GoogleTest's main, so that it runs no test. One leaves a program running, writes its id and
// ends normally; one crashes by an access violation on a thread of its own.
constexpr wchar_t kLeaveAProgramRunning[] = L" --child-leaves-a-program-running";
constexpr wchar_t kCrash[] = L" --child-crashes";
// Ends as Windows' default handler ends a console program at Ctrl+Break or a logoff, after writing
// ended-as-by-ctrl-break.txt.
constexpr wchar_t kEndAsByCtrlBreak[] = L" --child-ends-as-by-ctrl-break";

bool EndsWith(const std::wstring& text, const wchar_t* end) {
    const std::size_t length = std::wcslen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

[[maybe_unused]] const bool childRan = [] {
    const std::wstring commandLine = ::GetCommandLineW();
    if (EndsWith(commandLine, kLeaveAProgramRunning)) {
        WriteFileBytes(L"left-running.txt", std::to_string(StartSleeperLeftRunning(60000)));
        ::ExitProcess(0);
    }
    if (EndsWith(commandLine, kCrash))
        std::thread([] { *static_cast<volatile int*>(nullptr) = 1; }).join();
    if (EndsWith(commandLine, kEndAsByCtrlBreak)) {
        WriteFileBytes(L"ended-as-by-ctrl-break.txt", "ended");
        ::ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return false;
}();

std::wstring SelfRunning(const wchar_t* child) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return L"\"" + std::wstring(self) + L"\"" + child;
}

std::wstring OwnEnvironment() {
    std::wstring block;
    wchar_t* const strings = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1)
        block += std::wstring(entry) + L'\0';
    ::FreeEnvironmentStringsW(strings);
    return block + L'\0';
}

// In the temporary folder, the program's output into a file of the test's own.
bundle::ProgramRun RunHere(const std::wstring& commandLine, const std::wstring& output,
                           std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
    return bundle::RunProgram(commandLine, Temporary(L""), OwnEnvironment(), Temporary(output), limit, stop);
}

BOOL WINAPI RefuseAsWindows7Does(HANDLE, HANDLE) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// What a test leaves running after a normal end is ended, in a job of the runner's own, and where none
// takes the program (Windows 7 inside a CI's job, which Wine cannot be: through the assignment's seam)
// by its tree.
// Where no job holds them, the runner hears of the programs as they are found, so that its journal can
// name them, and of none once they are ended.
TEST(TestJob, WhatAProgramLeftRunningIsEnded) {
    for (const bool jobRefused : {false, true}) {
        bundle::assignProcessToJob = jobRefused ? RefuseAsWindows7Does : ::AssignProcessToJobObject;
        ::DeleteFileW(Temporary(L"left-running.txt").c_str());
        const std::atomic<bool> stop{false};
        std::vector<std::vector<bundle::ProcessIdentity>> heard;
        const bundle::ProgramRun run = bundle::RunProgram(
            SelfRunning(kLeaveAProgramRunning), Temporary(L""), OwnEnvironment(),
            Temporary(L"left-running-output.txt"), std::chrono::seconds(60), stop,
            [&](const std::vector<bundle::ProcessIdentity>& programs) { heard.push_back(programs); });
        bundle::assignProcessToJob = ::AssignProcessToJobObject;
        EXPECT_EQ(run.end, bundle::ProgramRun::End::Exited) << jobRefused;
        EXPECT_EQ(run.exitCode, 0u) << ReadFileBytes(Temporary(L"left-running-output.txt"));
        const std::string id = ReadFileBytes(Temporary(L"left-running.txt"));
        ASSERT_FALSE(id.empty()) << jobRefused;
        const toolkit::UniqueHandle left(
            ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
        EXPECT_TRUE(!left || ::WaitForSingleObject(left.get(), 10000) == WAIT_OBJECT_0)
            << "the program it left still runs; job refused: " << jobRefused;
        // On a Windows 7 whose runner is in a job, no job holds them even unrefused.
        if (!jobRefused && bundle::JobsHoldPrograms()) {
            EXPECT_TRUE(heard.empty());
            continue;
        }
        ASSERT_FALSE(heard.empty());
        EXPECT_TRUE(heard.back().empty()) << "the ended programs are still named";
        EXPECT_TRUE(std::ranges::any_of(heard, [&](const auto& programs) {
            return std::ranges::any_of(programs, [&](const bundle::ProcessIdentity& program) {
                return program.id == static_cast<DWORD>(std::stoul(id));
            });
        })) << "the program it left was never named";
    }
}

// Windows 7 puts no process that is in a job into another: the runner, told so at its start, ends the
// tests' programs itself.
TEST(TestJob, JobsHoldProgramsUnlessTheSystemRefuses) {
    BOOL inJob = FALSE;
    ASSERT_TRUE(::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob));
    // This program is in the runner's job when the runner runs it: on Windows 7 none holds what it starts.
    if (!inJob || ::IsWindows8OrGreater()) {
        EXPECT_TRUE(bundle::JobsHoldPrograms());
    }
    bundle::assignProcessToJob = RefuseAsWindows7Does;
    EXPECT_FALSE(bundle::JobsHoldPrograms());
    bundle::assignProcessToJob = ::AssignProcessToJobObject;
}

// The system ends a console program by itself at Ctrl+Break, a console's close or a logoff, and the
// runner may hear of the stop a moment after the program's end: told as a stop, not a crash; without a
// stop, the program's end is what it was.
TEST(TestJob, AProgramEndedAsByCtrlBreakWhileAStopIsAskedWasStopped) {
    for (const bool stopAsked : {true, false}) {
        const std::wstring ended = Temporary(L"ended-as-by-ctrl-break.txt");
        ::DeleteFileW(ended.c_str());
        std::atomic<bool> stop{false};
        std::thread asker([&] {
            if (!stopAsked)
                return;
            for (int waited = 0; waited < 600 && !Exists(ended); ++waited)
                ::Sleep(50);
            ::Sleep(300); // after the program's end
            stop = true;
        });
        const bundle::ProgramRun run =
            RunHere(SelfRunning(kEndAsByCtrlBreak), L"ctrl-break-output.txt", std::chrono::seconds(60), stop);
        asker.join();
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << stopAsked;
        EXPECT_EQ(run.end, stopAsked ? bundle::ProgramRun::End::Stopped : bundle::ProgramRun::End::Exited)
            << stopAsked;
    }
}

// Left by a runner that was ended where no job held its test: the test's program had ended, and what it
// started still runs; its identifier's next holder, and what that one starts, are strangers.
TEST(TestJob, WhatAnEndedRunnersTestLeftIsEndedByTheNextRun) {
    const std::wstring id = Temporary(L"left-running.txt");
    ::DeleteFileW(id.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring commandLine = SelfRunning(kLeaveAProgramRunning);
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 Temporary(L"").c_str(), &startup, &info));
    toolkit::UniqueHandle test(info.hProcess);
    const toolkit::UniqueHandle thread(info.hThread);
    ASSERT_EQ(::WaitForSingleObject(test.get(), 30000), WAIT_OBJECT_0);
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(::GetProcessTimes(test.get(), &created, &exited, &kernel, &user));
    const bundle::ProcessIdentity ended{
        info.dwProcessId, (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
    test.reset(); // as the runner's handles went with it
    const DWORD leftId = static_cast<DWORD>(std::stoul(ReadFileBytes(id)));
    const toolkit::UniqueHandle left(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, leftId));
    ASSERT_TRUE(left);

    const DWORD strangerId = StartSleeperLeftRunning(60000);
    const toolkit::UniqueHandle stranger(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, strangerId));
    ASSERT_TRUE(stranger);
    // A journal's identity of that identifier from before the stranger was made.
    const std::vector<bundle::ProcessIdentity> endedByTheNextRun =
        bundle::EndProcessTrees({ended, {strangerId, ended.created - 1}});
    EXPECT_EQ(::WaitForSingleObject(left.get(), 10000), WAIT_OBJECT_0) << "what the test left still runs";
    EXPECT_EQ(endedByTheNextRun.size(), 1u);
    EXPECT_TRUE(!endedByTheNextRun.empty() && endedByTheNextRun[0].id == leftId);
    EXPECT_EQ(::WaitForSingleObject(stranger.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "a stranger was ended";
    ::TerminateProcess(stranger.get(), 0);
}

TEST(Process, StillRunsOnlyWithItsOwnCreationTime) {
    const bundle::ProcessIdentity self = bundle::ThisProcess();
    EXPECT_TRUE(bundle::StillRuns(self));
    EXPECT_FALSE(bundle::StillRuns({self.id, self.created + 1})) << "an identifier given again";
    const toolkit::UniqueHandle sleeper(
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                      StartSleeperLeftRunning(60000)));
    ASSERT_TRUE(sleeper);
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(::GetProcessTimes(sleeper.get(), &created, &exited, &kernel, &user));
    const bundle::ProcessIdentity identity{::GetProcessId(sleeper.get()),
                                           (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) |
                                               created.dwLowDateTime};
    EXPECT_TRUE(bundle::StillRuns(identity));
    ::TerminateProcess(sleeper.get(), 0);
    ::WaitForSingleObject(sleeper.get(), 10000);
    // Ended, though this handle keeps its identifier from the next process.
    EXPECT_FALSE(bundle::StillRuns(identity));
}

// A pipe of the runner's that its programs must not inherit, as a CI's output pipe: its reader sees the
// pipe end at once when the runner closes its own writing end, while the program still runs.
TEST(TestJob, AProgramInheritsNoOtherHandleOfTheRunner) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    toolkit::UniqueHandle reading, writing;
    ASSERT_TRUE(::CreatePipe(reading.put(), writing.put(), &inheritable, 0));
    std::atomic<bool> stop{false};
    bundle::ProgramRun run;
    std::thread runner([&] {
        run = RunHere(L"\"" + StandinPath(L"helpers\\sleeper.exe") + L"\" 60000", L"sleeper-output.txt",
                      std::chrono::seconds(20), stop);
    });
    ::Sleep(1000); // the program has started
    writing.reset();
    char byte = 0;
    DWORD read = 0;
    EXPECT_FALSE(::ReadFile(reading.get(), &byte, 1, &read, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    stop = true;
    runner.join();
    // Had it inherited the pipe, the read would have ended only with the program, at its time limit.
    EXPECT_EQ(run.end, bundle::ProgramRun::End::Stopped);
}

// Everything a journal holds, with what its text must carry through: names with a tab, a line end and a
// backslash, Japanese, binary and empty values, subkeys below subkeys, a debugger that was missing.
bundle::JournalContents FullJournal() {
    using testing_support::RegistryTree;
    bundle::JournalContents contents;
    contents.runner = {4321, 133500000000000000ULL};
    contents.test = L"app.MainWindow.日本語の\tテスト";
    contents.debuggers = {{KEY_WOW64_64KEY, L"\"C:\\vs\\vsjitdebugger.exe\" -p %ld -e %ld", REG_SZ},
                          {KEY_WOW64_32KEY, std::nullopt, REG_SZ}};
    RegistryTree engineKey;
    engineKey.values = {{L"ProbeMark", REG_SZ, {'a', 0, 0, 0}},
                        {L"", REG_BINARY, {}},
                        {L"a\tname\nwith\\breaks", REG_BINARY, {0x00, 0xFF, 0x0A, 0x09, 0x5C}}};
    RegistryTree settings;
    settings.values = {{L"INIT", REG_DWORD, {1, 0, 0, 0}}};
    RegistryTree drivers;
    drivers.keys = {{L"NATIVE", settings}, {L"ドライバ", {}}};
    engineKey.keys = {{L"Settings", settings}, {L"Drivers", drivers}};
    contents.machine.engineKey = engineKey;
    contents.machine.vendorKeyExisted = true;
    contents.machine.engineFolder = L"C:\\Program Files (x86)\\Common Files\\Borland Shared\\BDE";
    contents.machine.engineFolderExisted = false;
    contents.machine.sharedFolderExisted = true;
    contents.machine.systemFiles = {{L"C:\\Windows\\SysWOW64\\IDAPI32.DLL", false},
                                    {L"C:\\Windows\\SysWOW64\\bdeadmin.cpl", true}};
    contents.machine.verbKey = L"cplfile\\shell\\runas";
    RegistryTree command;
    command.values = {{L"", REG_EXPAND_SZ, {'%', 0, 0, 0}}};
    RegistryTree verb;
    verb.keys = {{L"command", command}};
    contents.machine.verb = verb;
    contents.machine.verbSecurity = {
        {L"cplfile\\shell\\runas", L"O:BAG:SYD:P(A;CI;KA;;;BA)S:P(AU;SAFA;KA;;;WD)", true},
        {L"cplfile\\shell\\runas\\command", L"O:SYG:SYD:(A;;KR;;;WD)", false}};
    contents.folders = {L"C:\\Users\\管理者\\AppData\\Local\\Temp\\bde-test-runner-4321"};
    contents.programs = {{100, 133500000000000001ULL}, {104, 133500000000000002ULL}};
    return contents;
}

TEST(Journal, TextReadsBackAsItWasWritten) {
    for (const bool ended : {false, true}) {
        bundle::JournalContents written = FullJournal();
        written.ended = ended;
        const std::optional<bundle::JournalContents> read =
            bundle::ParseJournal(bundle::JournalText(written));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->runner, written.runner);
        EXPECT_EQ(read->test, written.test);
        EXPECT_EQ(read->ended, ended);
        EXPECT_EQ(read->debuggers, written.debuggers);
        EXPECT_EQ(read->machine.engineKey, written.machine.engineKey);
        EXPECT_EQ(read->machine.verb, written.machine.verb);
        EXPECT_EQ(read->folders, written.folders);
        EXPECT_EQ(read->programs, written.programs);
        // The rest, field by field, as the text says it.
        EXPECT_EQ(bundle::JournalText(*read), bundle::JournalText(written));
    }
    bundle::JournalContents bare;
    bare.runner = {1, 2};
    const std::optional<bundle::JournalContents> read = bundle::ParseJournal(bundle::JournalText(bare));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->machine.engineKey) << "a key that was not there came back";
    EXPECT_FALSE(read->machine.verb);
}

// A journal is whole or it is none: a cut anywhere, what follows its end, a field it does not know.
TEST(Journal, AnythingButAWholeJournalIsNone) {
    const std::string text = bundle::JournalText(FullJournal());
    for (std::size_t length = 0; length < text.size(); ++length) {
        // The last line's own line end may go.
        if (length == text.size() - 1)
            continue;
        EXPECT_FALSE(bundle::ParseJournal(text.substr(0, length))) << "cut after " << length << " bytes";
    }
    EXPECT_TRUE(bundle::ParseJournal(text.substr(0, text.size() - 1)));
    EXPECT_FALSE(bundle::ParseJournal(text + "folder\tC:\\more\n"));
    std::string unknown = text;
    unknown.insert(unknown.find("vendorKey"), "newRecord\t1\n");
    EXPECT_FALSE(bundle::ParseJournal(unknown));
    std::string badEscape = text;
    badEscape.insert(badEscape.find("\nfolder\t") + 8, "\\q");
    EXPECT_FALSE(bundle::ParseJournal(badEscape));
}

TEST(Journal, OnlyAdministratorsWriteTellsWhoMayChangeIt) {
    const struct {
        const wchar_t* what;
        const wchar_t* security;
        bool only;
    } cases[] = {
        {L"the runner's own", L"O:BAG:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true},
        {L"users may read", L"O:BAG:SYD:(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
        {L"the creator's entries, inherited only", L"O:SYG:SYD:(A;OICIIO;GA;;;CO)(A;;FA;;;BA)", true},
        {L"a denial", L"O:BAG:SYD:(D;;FA;;;WD)(A;;FA;;;BA)", true},
        {L"owned by a user", L"O:S-1-5-21-1-2-3-1001G:SYD:(A;OICI;FA;;;BA)", false},
        {L"%ProgramData%'s own: users may make folders", L"O:SYG:SYD:(A;OICI;FA;;;BA)(A;CI;0x100004;;;BU)",
         false},
        {L"everyone may change the access list", L"O:BAG:SYD:(A;;WD;;;WD)(A;;FA;;;BA)", false},
        {L"users may delete it", L"O:BAG:SYD:(A;;SD;;;BU)(A;;FA;;;BA)", false},
        {L"generic write for users, inherited", L"O:BAG:SYD:(A;OICIIO;GW;;;BU)(A;;FA;;;BA)", false},
        {L"an entry of another kind",
         L"O:BAG:SYD:(A;;FA;;;BA)(OA;;WP;bf967aba-0de6-11d0-a285-00aa003049e2;;BU)", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(bundle::OnlyAdministratorsWrite(test.security), test.only) << Narrow(test.what);
    // Under Wine every file's owner is the one Unix user, who has the administrators' rights there.
    EXPECT_TRUE(bundle::OnlyAdministratorsWrite(
        L"O:S-1-5-21-0-0-0-1000G:SYD:(A;OICI;FA;;;S-1-5-21-0-0-0-1000)", L"S-1-5-21-0-0-0-1000"));
}

// One run takes the machine: the journal is made only where there is none, and put in place whole.
TEST(Journal, MadeOnceReplacedWholeRemoved) {
    const bundle::Journal journal(Temporary(L"journal-once"));
    ASSERT_EQ(journal.Secure(), L"");
    EXPECT_FALSE(journal.Exists());
    bundle::JournalContents contents = FullJournal();
    DWORD error = 0;
    ASSERT_TRUE(journal.Create(contents, error)) << error;
    EXPECT_FALSE(journal.Create(contents, error)) << "a second run took the machine too";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    contents.test = L"the next test";
    ASSERT_TRUE(journal.Replace(contents));
    const std::optional<bundle::JournalContents> read = journal.Read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->test, L"the next test");
    EXPECT_EQ(journal.Secure(), L"");
    ASSERT_TRUE(journal.Remove());
    EXPECT_FALSE(journal.Exists());
    std::vector<std::wstring> left;
    ForEachEntry(Temporary(L"journal-once"),
                 [&](const std::wstring& relative, const WIN32_FIND_DATAW&) { left.push_back(relative); });
    EXPECT_TRUE(left.empty()) << Narrow(left.front());
}

// A folder that others may write: with a journal in it, nothing in it is trusted; empty, it is given the
// runner's access list. Under Wine a file's access list is its Unix mode.
TEST(Journal, AFolderOthersMayWriteIsNotTrustedWithAJournalInIt) {
    const std::wstring folder = CreatedFolder(Temporary(L"journal-open"));
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                       &open, nullptr));
    const auto freeOpen = toolkit::MakeScopeExit([&] { ::LocalFree(open); });
    ASSERT_TRUE(::SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, open));
    const bundle::Journal journal(folder);
    WriteFileBytes(journal.Path(), bundle::JournalText(FullJournal()));
    const std::wstring refused = journal.Secure();
    EXPECT_NE(refused.find(L"cannot be trusted"), std::wstring::npos) << Narrow(refused);
    ::DeleteFileW(journal.Path().c_str());
    EXPECT_EQ(journal.Secure(), L"") << "an empty folder that others may write is not made the runner's";
}

std::optional<std::wstring> Debugger(REGSAM view) {
    toolkit::UniqueKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, bundle::kPostMortemKey, 0, KEY_QUERY_VALUE | view, key.put()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    wchar_t value[1024] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    if (::RegQueryValueExW(key.get(), L"Debugger", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

// Wine's 64-bit prefix names winedbg --auto, which holds a crashed 32-bit program for ever; a
// Windows machine may name Visual Studio's debugger, which asks first.
TEST(PostMortemDebugger, SetAsideWhileAProgramCrashesAndPutBack) {
    const std::optional<std::wstring> before64 = Debugger(KEY_WOW64_64KEY);
    const std::optional<std::wstring> before32 = Debugger(KEY_WOW64_32KEY);
    {
        bundle::PostMortemDebuggerAside aside;
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            const std::optional<std::wstring> now = Debugger(view);
            EXPECT_TRUE(!now || now->empty()) << Narrow(*now);
        }
        const std::atomic<bool> stop{false};
        const bundle::ProgramRun run =
            RunHere(SelfRunning(kCrash), L"crash-output.txt", std::chrono::seconds(60), stop);
        EXPECT_EQ(run.end, bundle::ProgramRun::End::Exited);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
        EXPECT_TRUE(aside.Restore().empty());
    }
    EXPECT_EQ(Debugger(KEY_WOW64_64KEY), before64);
    EXPECT_EQ(Debugger(KEY_WOW64_32KEY), before32);
}

} // namespace
