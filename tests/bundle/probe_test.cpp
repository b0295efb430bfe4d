// The test program of the runner's self-test (check_runner.py): a test that passes where the runner
// gave it the machine's facts, its registration's environment and working folder; one that fails; one
// that crashes by an access violation; one that fails with text the report must carry through; one
// that hangs with a program of its own running, after leaving on the machine what a test ends with
// undone; one that skips itself; and the check, run afterwards, that the hanging test's program was
// ended.
#include "support/test_support.h"
#include "toolkit/library_loader.h"
#include "toolkit/paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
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

TEST(Probe, Fails) {
    ADD_FAILURE() << "this test fails on purpose";
}

// Leaves the engine's key with its DLLPATH, a stand-in engine in the engine folder and one in the system
// folder, and a program of its own running, as a test that hangs does; the runner must end both
// programs and take the rest away. The program's id goes into hung-child.txt in the working folder.
TEST(Probe, HangsWithAProgramOfItsOwn) {
    ASSERT_TRUE(SetEngineLibraryFolder(L"C:\\BDE"));
    const std::wstring common = EnvironmentValue(L"CommonProgramFiles");
    CreatedFolder(common + L"\\Borland Shared");
    const std::wstring engineFolder = CreatedFolder(common + kEngineFolderBelow);
    WriteFileBytes(engineFolder + L"\\" + engine::kLibraryName, "stand-in");
    WriteFileBytes(toolkit::SystemFolder() + L"\\" + standin::kDriverName, "stand-in");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring commandLine = L"\"" + StandinPath(L"helpers\\sleeper.exe") + L"\" 600000";
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &info));
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    WriteFileBytes(L"hung-child.txt", std::to_string(info.dwProcessId));
    ::Sleep(INFINITE);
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

// Disabled, so that the runner leaves it, as CTest does: the self-test runs it afterwards, to see that
// the program the hanging test started was ended with it.
TEST(ProbeAfterwards, DISABLED_TheHangingTestsProgramHasEnded) {
    const std::string id = ReadFileBytes(L"hung-child.txt");
    ASSERT_FALSE(id.empty()) << "the hanging test wrote no program id";
    const toolkit::UniqueHandle program(
        ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
    EXPECT_TRUE(!program || ::WaitForSingleObject(program.get(), 0) == WAIT_OBJECT_0) << "it still runs";
}

} // namespace
