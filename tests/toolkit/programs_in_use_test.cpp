// Which programs use a file, among real processes under Wine, whose Restart Manager knows none: those
// that have it loaded as a library, found by a module snapshot of each process.
#include "toolkit/programs_in_use.h"

#include "support/file_holder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

// By the executable's file name and its process id; not this program, which has the library loaded
// too, and no program once the holder has ended.
TEST(ProgramsInUse, ThoseThatHaveALibraryLoaded) {
    TempFolder root;
    const std::wstring library = AddStandinEngine(root / L"engine") + L"\\IDAPI32.DLL";
    const toolkit::UniqueModule own(::LoadLibraryW(library.c_str()));
    ASSERT_TRUE(own);
    LibraryHolder holder(library);
    const toolkit::SystemRestartManager restartManager;

    const std::vector<toolkit::RunningProgram> programs =
        toolkit::ProgramsUsingFile(library, restartManager.Calls());

    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].name, L"library_holder.exe");
    EXPECT_EQ(programs[0].id, holder.ProcessId());
    holder.Release();
    EXPECT_TRUE(toolkit::ProgramsUsingFile(library, restartManager.Calls()).empty());
}

} // namespace
