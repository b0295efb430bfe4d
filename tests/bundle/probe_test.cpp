// The test program of the runner's self-test (check_runner.py): a test that passes where the runner
// gave it the machine's facts, its registration's environment and working folder; one that fails; one
// that crashes by an access violation; one that fails with text the report must carry through; one
// that hangs with a program of its own running, after leaving on the machine what a test ends with
// undone, and the one after it, which finds the machine as it was; one that passes leaving a value
// changed, and the one after it; one that skips itself, and one that skips itself and whose program
// then fails; one that sends the runner a console's event, and one that ends the runner, each for a run
// of its own; and the checks, run before and afterwards, that the hanging test's program was ended and
// the runas verb came back whole.
#include "support/test_support.h"
#include "toolkit/library_loader.h"
#include "toolkit/paths.h"
#include "toolkit/process_tree.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace testing_support;

TEST(Probe, PassesWithTheMachinesFacts) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
    EXPECT_EQ(EnvironmentValue(L"BDE_TEST_WOW64"), wow64 ? L"1" : L"0");
    EXPECT_EQ(EnvironmentValue(L"BDE_TEST_ANSI_CODE_PAGE"), std::to_wstring(::GetACP()));
    EXPECT_EQ(EnvironmentValue(L"BDE_PROBE_SETTING"), L"from the manifest");
    wchar_t folder[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, folder);
    EXPECT_TRUE(toolkit::SamePath(folder, toolkit::FullPath(TestBinFolder() + L"..\\probe")))
        << Narrow(folder);
}

// The engine key's value that check_runner.py writes before the run, as a machine may have values of
// its own there, and the hanging test changes.
constexpr wchar_t kMarkValue[] = L"ProbeMark";
constexpr wchar_t kMarkAsItWas[] = L"as it was before the run";

// The runas verb's owner, access list and audit list before the run: other than a key made anew gets.
constexpr wchar_t kVerbSecurity[] =
    L"O:BAG:SYD:P(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;WD)S:P(AU;SAFA;KA;;;WD)";

std::wstring RunasVerbKey() {
    wchar_t type[64] = {};
    LONG size = sizeof type;
    ::RegQueryValueW(HKEY_CLASSES_ROOT, L".cpl", type, &size);
    return std::wstring(type) + L"\\shell\\runas";
}

// The runner: the process that started this one.
DWORD Runner() {
    DWORD runner = 0;
    toolkit::ForEachProcess([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID == ::GetCurrentProcessId())
            runner = entry.th32ParentProcessID;
    });
    return runner;
}

// What a test may leave on the machine: the engine's key with its DLLPATH and its own value changed, a
// stand-in engine in the engine folder and one in the system folder. The tests that call it replace the
// runas verb as well (RunasVerbForControlPanelItems: made anew, with the key's default owner and access
// list and no audit list, pointing at a stand-in of the bundle) and end without their destructors.
void LeaveTheMachineChanged() {
    ASSERT_TRUE(SetEngineLibraryFolder(L"C:\\BDE"));
    const std::wstring common = EnvironmentValue(L"CommonProgramFiles");
    CreatedFolder(common + L"\\Borland Shared");
    const std::wstring engineFolder = CreatedFolder(common + kEngineFolderBelow);
    WriteFileBytes(engineFolder + L"\\" + engine::kLibraryName, "stand-in");
    WriteFileBytes(toolkit::SystemFolder() + L"\\" + standin::kDriverName, "stand-in");
    ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, engine::kEngineKey, kMarkValue, L"changed"));
}

// The machine as it was before the run: the engine key's own value, no DLLPATH, no engine folder, no
// stand-in in the system folder, the runas verb's owner, access list and audit list.
void ExpectTheMachineAsItWas() {
    wchar_t mark[64] = {};
    DWORD size = sizeof mark;
    EXPECT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, engine::kEngineKey, kMarkValue, RRF_RT_REG_SZ, nullptr, mark,
                             &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(mark), kMarkAsItWas);
    EXPECT_NE(::RegGetValueW(HKEY_LOCAL_MACHINE, engine::kEngineKey, engine::kLibraryPathValue, RRF_RT_ANY,
                             nullptr, nullptr, nullptr),
              ERROR_SUCCESS)
        << "the DLLPATH a test left is still there";
    EXPECT_FALSE(Exists(EnvironmentValue(L"CommonProgramFiles") + kEngineFolderBelow));
    EXPECT_FALSE(Exists(toolkit::SystemFolder() + L"\\" + standin::kDriverName));
    ASSERT_TRUE(EnablePrivilege(SE_SECURITY_NAME));
    EXPECT_EQ(KeySecurityText(HKEY_CLASSES_ROOT, RunasVerbKey(), true), kVerbSecurity);
}

TEST(Probe, Fails) {
    ADD_FAILURE() << "this test fails on purpose";
}

// Leaves the machine changed and a program of its own running, as a test that hangs does; the runner
// must end both programs and take the rest away. The program's id goes into hung-child.txt in the
// working folder.
TEST(Probe, HangsWithAProgramOfItsOwn) {
    LeaveTheMachineChanged();
    const RunasVerbForControlPanelItems verb(L"runas-log.txt");
    // Its temporary folder, which the runner gives it and removes after it.
    const TempFolder temporary(L"probe hang");
    WriteFileBytes(L"hung-temp.txt", Narrow(temporary.Path()));
    const DWORD program = StartSleeperLeftRunning(600000);
    ASSERT_NE(program, 0u);
    WriteFileBytes(L"hung-child.txt", std::to_string(program));
    ::Sleep(INFINITE);
}

// After the hanging test: the runner has put the machine back before it.
TEST(Probe, FindsTheMachineAsItWas) {
    ExpectTheMachineAsItWas();
}

// Passes, and leaves the engine key's own value changed: the runner fails it and puts the value back.
TEST(Probe, PassesLeavingAValueChanged) {
    ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, engine::kEngineKey, kMarkValue, L"changed by a pass"));
}

TEST(Probe, FindsTheValueAsItWas) {
    ExpectTheMachineAsItWas();
}

// A fault that nothing handles, on a thread of its own, where GoogleTest catches nothing: the program
// ends with the exception's code, unless a post-mortem debugger holds it (Wine's 64-bit prefix names
// one, which the runner sets aside).
TEST(Probe, Crashes) {
    std::thread([] { *static_cast<volatile int*>(nullptr) = 1; }).join();
}

// Prints the end of a CDATA section, and Japanese text beyond what the report keeps of a failed test's
// output (64 KiB), so that the cut falls among characters of three bytes; fails with a message whose
// bytes are no UTF-8 and hold a control character, which GoogleTest copies into its XML as they are.
TEST(Probe, PrintsTextTheReportMustHold) {
    for (int line = 0; line < 3000; ++line)
        std::printf("日本語の出力 %04d ]]> 行の終わり\n", line);
    std::printf("最後の行: 日本語の出力はここまで\n");
    ADD_FAILURE() << "]]> で終わる文字列と、UTF-8 でないバイト \xFF\xFE と制御文字 \x01";
}

TEST(Probe, SkipsItself) {
    GTEST_SKIP() << "this test skips itself on purpose";
}

// Skips itself, and its program then ends with an error, as one whose clean-up fails: one result.
TEST(Probe, SkipsItselfAndThenFails) {
    std::atexit([] { std::_Exit(3); });
    GTEST_SKIP() << "this test skips itself, and then its program fails";
}

// Starts a thread in the runner at the system's CtrlRoutine, which calls the runner's handlers as the
// system does on Windows for a console's event. Under Wine the console's Ctrl+C does not reach the
// runner (measured: GenerateConsoleCtrlEvent fails with no terminal, and reaches no handler of the
// runner with one), so it is delivered this way.
void SendTheRunner(DWORD event) {
    const DWORD runner = Runner();
    const toolkit::UniqueHandle process(::OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                                          PROCESS_VM_OPERATION | PROCESS_VM_WRITE |
                                                          PROCESS_VM_READ,
                                                      FALSE, runner));
    ASSERT_TRUE(process) << "cannot open the runner, process " << runner;
    // kernelbase.dll lies at the same address in every process of the session.
    const auto ctrlRoutine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine"));
    ASSERT_NE(ctrlRoutine, nullptr);
    const toolkit::UniqueHandle thread(
        ::CreateRemoteThread(process.get(), nullptr, 0, ctrlRoutine,
                             reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr));
    ASSERT_TRUE(thread) << ::GetLastError();
}

// Sends the runner a console event during the test, after changing the engine key: Ctrl+C as a user
// presses it (BDE_PROBE_CONSOLE_EVENT=0), which the runner answers by ending the test; Ctrl+Break (1),
// after which the test ends itself with STATUS_CONTROL_C_EXIT, as Windows' default handler ends a
// program that a logoff, or a Ctrl+Break in a console it shares, reaches (Wine's handler ends it with 0,
// and not at all in a process group of its own); or the console's close (2). The runner must tell the
// test interrupted, put the key back and write its report. Only in the self-test's runs for it.
TEST(Probe, SendsTheRunnerAConsoleEvent) {
    const std::wstring event = EnvironmentValue(L"BDE_PROBE_CONSOLE_EVENT");
    if (event.empty())
        GTEST_SKIP() << "only in the self-test's interrupted runs";
    ASSERT_TRUE(SetEngineLibraryFolder(L"C:\\BDE"));
    SendTheRunner(std::stoul(event));
    if (std::stoul(event) == CTRL_BREAK_EVENT)
        ::ExitProcess(STATUS_CONTROL_C_EXIT);
    ::Sleep(INFINITE);
}

// Leaves the machine changed and ends the runner, as Task Manager, a power cut or a cancelled job would
// (BDE_PROBE_END_RUNNER set): the next run must say so and put everything back from the runner's
// journal. The job the runner holds ends this program with it; its id goes into cut-off-child.txt.
TEST(Probe, EndsTheRunner) {
    if (EnvironmentValue(L"BDE_PROBE_END_RUNNER").empty())
        GTEST_SKIP() << "only in the self-test's run that is cut off";
    LeaveTheMachineChanged();
    const RunasVerbForControlPanelItems verb(L"runas-log.txt");
    WriteFileBytes(L"cut-off-child.txt", std::to_string(::GetCurrentProcessId()));
    const toolkit::UniqueHandle runner(::OpenProcess(PROCESS_TERMINATE, FALSE, Runner()));
    ASSERT_TRUE(runner);
    ASSERT_TRUE(::TerminateProcess(runner.get(), 1));
    ::Sleep(INFINITE);
}

// Run by the self-test before the run: the runas verb of control-panel items with a value, an owner, an
// access list and an audit list of its own, as Windows has one; the hanging test replaces it.
TEST(ProbeBefore, DISABLED_GivesTheRunasVerbItsOwnOwnerAndAccessList) {
    ASSERT_TRUE(
        SetRegistryString(HKEY_CLASSES_ROOT, RunasVerbKey() + L"\\command", nullptr, L"the system's"));
    ASSERT_TRUE(EnablePrivilege(SE_RESTORE_NAME));
    ASSERT_TRUE(EnablePrivilege(SE_SECURITY_NAME));
    ASSERT_TRUE(SetKeySecurityText(HKEY_CLASSES_ROOT, RunasVerbKey(), kVerbSecurity, true));
    EXPECT_EQ(KeySecurityText(HKEY_CLASSES_ROOT, RunasVerbKey(), true), kVerbSecurity);
}

// Disabled, so that the runner leaves it, as CTest does: the self-test runs it afterwards, to see that
// the program the hanging test started was ended with it, or (BDE_PROBE_CHILD_FILE=cut-off-child.txt)
// that the test that ended the runner was ended with the runner.
TEST(ProbeAfterwards, DISABLED_TheHangingTestsProgramHasEnded) {
    const std::wstring file = EnvironmentValue(L"BDE_PROBE_CHILD_FILE");
    const std::string id = ReadFileBytes(file.empty() ? L"hung-child.txt" : file);
    ASSERT_FALSE(id.empty()) << "the test wrote no program id";
    const toolkit::UniqueHandle program(
        ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
    EXPECT_TRUE(!program || ::WaitForSingleObject(program.get(), 0) == WAIT_OBJECT_0) << "it still runs";
}

} // namespace
