// Which programs use a file, among real processes under Wine, whose Restart Manager knows none: those
// that have it loaded as a library, found by a module snapshot of each process.
#include "toolkit/programs_in_use.h"

#include "support/file_holder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

// By the executable's file name and its process id, with the first of the files asked about that it
// has loaded; not this program, which has the library loaded too, and no program once the holder has
// ended. A program of this session says no session.
TEST(ProgramsInUse, ThoseThatHaveALibraryLoadedWithTheFileTheyUse) {
    TempFolder root;
    const std::wstring library = AddStandinEngine(root / L"engine") + L"\\IDAPI32.DLL";
    const toolkit::UniqueModule own(::LoadLibraryW(library.c_str()));
    ASSERT_TRUE(own);
    LibraryHolder holder(library);
    const toolkit::SystemRestartManager restartManager;
    // Asked about as a report asks: a file no program uses first, the library in two spellings.
    const std::vector<std::wstring> files = {root / L"engine\\IDAPI32.CFG", library,
                                             root / L"engine\\.\\idapi32.dll"};

    const std::vector<toolkit::RunningProgram> programs =
        toolkit::ProgramsUsingFiles(files, restartManager.Calls());

    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].name, L"library_holder.exe");
    EXPECT_EQ(programs[0].id, holder.ProcessId());
    EXPECT_EQ(programs[0].file, 1u);
    EXPECT_EQ(programs[0].otherSession, std::nullopt);
    holder.Release();
    EXPECT_TRUE(toolkit::ProgramsUsingFiles(files, restartManager.Calls()).empty());
}

} // namespace
