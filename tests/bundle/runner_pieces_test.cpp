// The bundle's runner, its pieces in-process: the report's text (escaping, sanitising, cutting), the
// report replaced whole, the job of a test program (also where the runner is in a job of its own), the
// handles a program inherits, and the post-mortem debugger set aside while a program crashes.
#include "bundle/junit.h"
#include "bundle/post_mortem.h"
#include "bundle/test_process.h"
#include "support/folder_tree.h"
#include "support/test_support.h"
#include "toolkit/handles.h"
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <windows.h>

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
TEST(TestJob, WhatAProgramLeftRunningIsEnded) {
    for (const bool jobRefused : {false, true}) {
        bundle::assignProcessToJob = jobRefused ? RefuseAsWindows7Does : ::AssignProcessToJobObject;
        ::DeleteFileW(Temporary(L"left-running.txt").c_str());
        const std::atomic<bool> stop{false};
        const bundle::ProgramRun run = RunHere(SelfRunning(kLeaveAProgramRunning), L"left-running-output.txt",
                                               std::chrono::seconds(60), stop);
        bundle::assignProcessToJob = ::AssignProcessToJobObject;
        EXPECT_EQ(run.end, bundle::ProgramRun::End::Exited) << jobRefused;
        EXPECT_EQ(run.exitCode, 0u) << ReadFileBytes(Temporary(L"left-running-output.txt"));
        const std::string id = ReadFileBytes(Temporary(L"left-running.txt"));
        ASSERT_FALSE(id.empty()) << jobRefused;
        const toolkit::UniqueHandle left(
            ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
        EXPECT_TRUE(!left || ::WaitForSingleObject(left.get(), 10000) == WAIT_OBJECT_0)
            << "the program it left still runs; job refused: " << jobRefused;
    }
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
