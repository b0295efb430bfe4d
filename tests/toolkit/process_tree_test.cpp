// Which processes count as started by a program that is waited for: real processes under Wine.
#include "toolkit/process_tree.h"

#include "support/test_support.h"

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

} // namespace
