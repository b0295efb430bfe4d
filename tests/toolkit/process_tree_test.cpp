// Which processes count as started by a program that is waited for: real processes under Wine.
#include "toolkit/process_tree.h"

#include "support/test_support.h"
#include "toolkit/scope_exit.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

std::wstring SleeperFor(const wchar_t* milliseconds) {
    return L"\"" + StandinPath(L"helpers\\sleeper.exe") + L"\" " + milliseconds;
}

TEST(ProcessTree, OnlyARunningAncestorAndNeverItsParentOrSibling) {
    ChildProcess ancestor(SleeperFor(L"30000"));
    ChildProcess sibling(SleeperFor(L"30000"));
    const std::vector<HANDLE> ancestors{ancestor.Handle()};

    EXPECT_TRUE(toolkit::IsProcessOrDescendantOf(ancestor.Id(), ancestors));
    EXPECT_FALSE(toolkit::IsProcessOrDescendantOf(::GetCurrentProcessId(), ancestors)) << "its parent";
    EXPECT_FALSE(toolkit::IsProcessOrDescendantOf(sibling.Id(), ancestors));
    EXPECT_FALSE(toolkit::IsProcessOrDescendantOf(ancestor.Id(), {}));

    // Its handle still open keeps the identifier, but a program that has ended is waited for no more.
    ::TerminateProcess(ancestor.Handle(), 0);
    ASSERT_TRUE(ancestor.WaitForExit(10s));
    EXPECT_FALSE(toolkit::IsProcessOrDescendantOf(ancestor.Id(), ancestors));
}

// A program that an installation started, recorded by its start: found while it runs, and so is what it
// started, also once it has ended; a process it did not start is not, nor one whose parent had that
// identifier only later.
TEST(ProcessTree, StartedByAProgramAlsoAfterItHasEnded) {
    ChildProcess running(SleeperFor(L"30000"));
    ChildProcess unrelated(SleeperFor(L"30000"));
    const toolkit::ProcessStart runningStart = toolkit::StartOf(running.Handle());
    ASSERT_EQ(runningStart.id, running.Id());
    const auto ids = [](const std::vector<toolkit::RunningProcess>& processes) {
        std::vector<DWORD> found;
        for (const toolkit::RunningProcess& process : processes)
            found.push_back(process.id);
        return found;
    };
    EXPECT_EQ(ids(toolkit::ProcessesStartedBy({runningStart})), std::vector<DWORD>{running.Id()});

    ChildProcess launcher(L"\"" + StandinPath(L"helpers\\launcher.exe") + L"\" " + SleeperFor(L"30000"));
    ASSERT_TRUE(launcher.WaitForExit(10s));
    ASSERT_EQ(launcher.ExitCode(), 0u);
    // The ended launcher's handle, still open, tells its start.
    const toolkit::ProcessStart launcherStart = toolkit::StartOf(launcher.Handle());
    const std::vector<toolkit::RunningProcess> started = toolkit::ProcessesStartedBy({launcherStart});
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].name, L"sleeper.exe");
    EXPECT_NE(started[0].id, unrelated.Id());
    const toolkit::UniqueHandle launched(::OpenProcess(PROCESS_TERMINATE, FALSE, started[0].id));
    const auto endLaunched = toolkit::MakeScopeExit([&] {
        if (launched)
            ::TerminateProcess(launched.get(), 0);
    });
    // A program that started after the sleeper did is not its parent, whatever identifier it had.
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const toolkit::ProcessStart later{launcherStart.id,
                                      (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime};
    EXPECT_TRUE(toolkit::ProcessesStartedBy({later}).empty());
    EXPECT_TRUE(toolkit::ProcessesStartedBy({}).empty());
}

} // namespace
