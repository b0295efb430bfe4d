// Where libraries are looked for: the start-up's restriction, a library whose folder serves its own
// loads while it is loaded, system libraries by full path, and the fallbacks of a Windows 7 without
// its loader update. Every case looks at the real loader of Wine: each runs in a process of its own,
// since the restriction lasts for the process.
#include "support/test_support.h"
#include "toolkit/com_apartment.h"
#include "toolkit/library_loader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace testing_support;
namespace old_loader = testing_support::loader_without_update;

namespace {

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring StandinLibrary() {
    return StandinPath(L"driver\\STANDINDRV.DLL");
}

TEST(RestrictLibrarySearch, KeepsTheProgramsFolderAndTheCurrentFolderOut) {
    TempFolder current{L"current"};
    TempFolder added{L"added"};
    const ScopedCurrentDirectory inCurrent(current.Path());
    // The loader's own order, before: both are searched, so the probe sees what it should.
    ASSERT_TRUE(FolderInLibrarySearch(TestBinFolder()));
    ASSERT_TRUE(FolderInLibrarySearch(current.Path()));
    if (!toolkit::LibraryLoader::System().HasSearchFlags()) {
        ASSERT_FALSE(RunsUnderWine()) << "Wine has the loader update's calls";
        GTEST_SKIP() << "this Windows 7 lacks the loader update KB2533623, whose calls this test needs";
    }

    toolkit::RestrictLibrarySearch();

    EXPECT_FALSE(FolderInLibrarySearch(TestBinFolder())) << "the program's folder is still searched";
    EXPECT_FALSE(FolderInLibrarySearch(current.Path())) << "the current folder is still searched";
    // The system's libraries and the folders added on purpose are still found.
    const toolkit::UniqueModule system(::LoadLibraryW(L"version.dll"));
    EXPECT_TRUE(system);
    const DLL_DIRECTORY_COOKIE cookie = ::AddDllDirectory(added.Path().c_str());
    ASSERT_NE(cookie, nullptr);
    EXPECT_TRUE(FolderInLibrarySearch(added.Path()));
    ::RemoveDllDirectory(cookie);
}

TEST(RestrictLibrarySearch, WithoutTheLoaderUpdateNamesNoDllDirectory) {
    old_loader::DllDirectories().clear();
    toolkit::RestrictLibrarySearch(old_loader::Calls());
    // The empty text takes the current folder out of the search on Windows (not under Wine).
    EXPECT_EQ(old_loader::DllDirectories(), std::vector<std::wstring>{L""});
    EXPECT_EQ(DllDirectory(), L"");
}

// A library of its own in a folder of its own, under the program's restricted search.
class LibraryFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        toolkit::RestrictLibrarySearch(Loader());
        old_loader::Loads().clear();
        old_loader::DllDirectories().clear();
        CopyFileOrFail(StandinLibrary(), library_);
    }
    virtual toolkit::LibraryLoader Loader() const { return toolkit::LibraryLoader::System(); }
    bool Loaded() const { return ::GetModuleHandleW(library_.c_str()) != nullptr; }

    TempFolder folder_{L"library folder"};
    const std::wstring library_ = folder_ / L"library.dll";
};

TEST_F(LibraryFolder, ServesTheLibrarysLoadsWhileItIsLoaded) {
    toolkit::LibraryWithSearchFolder library(library_, Loader());
    ASSERT_TRUE(library);
    EXPECT_TRUE(Loaded());
    EXPECT_TRUE(FolderInLibrarySearch(folder_.Path()));

    // Moved, it is still one library with one folder.
    toolkit::LibraryWithSearchFolder moved = std::move(library);
    EXPECT_FALSE(library);
    library.reset();
    EXPECT_TRUE(Loaded());
    EXPECT_TRUE(FolderInLibrarySearch(folder_.Path()));

    moved.reset();
    EXPECT_FALSE(Loaded());
    EXPECT_FALSE(FolderInLibrarySearch(folder_.Path()));
}

TEST_F(LibraryFolder, AFailedLoadLeavesNoFolderBehind) {
    const toolkit::LibraryWithSearchFolder library(folder_ / L"missing.dll", Loader());
    EXPECT_FALSE(library);
    EXPECT_FALSE(FolderInLibrarySearch(folder_.Path()));
}

TEST_F(LibraryFolder, KeptForeverStaysLoadedWithItsFolder) {
    {
        toolkit::LibraryWithSearchFolder library(library_, Loader());
        ASSERT_TRUE(library);
        library.KeepForever();
    }
    EXPECT_TRUE(Loaded());
    EXPECT_TRUE(FolderInLibrarySearch(folder_.Path()));
    UnloadLibrary(library_.c_str());
}

// The same on a Windows 7 without the loader update: SetDllDirectoryW names the folder while the
// library is loaded, and the library is loaded without the flags that system refuses.
class LibraryFolderWithoutUpdate : public LibraryFolder {
  protected:
    toolkit::LibraryLoader Loader() const override { return old_loader::Calls(); }
};

TEST_F(LibraryFolderWithoutUpdate, NamesTheFolderAsDllDirectoryWhileLoaded) {
    {
        toolkit::LibraryWithSearchFolder library(library_, Loader());
        ASSERT_TRUE(library);
        EXPECT_TRUE(Loaded());
        EXPECT_TRUE(SamePath(DllDirectory(), folder_.Path())) << Narrow(DllDirectory());
        EXPECT_TRUE(FolderInLibrarySearch(folder_.Path()));
    }
    EXPECT_FALSE(Loaded());
    EXPECT_EQ(DllDirectory(), L"");
    EXPECT_FALSE(FolderInLibrarySearch(folder_.Path()));

    ASSERT_EQ(old_loader::Loads().size(), 1u);
    EXPECT_EQ(old_loader::Loads()[0].file, library_);
    EXPECT_EQ(old_loader::Loads()[0].flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_EQ(old_loader::DllDirectories(), (std::vector<std::wstring>{folder_.Path(), L""}));
}

TEST_F(LibraryFolderWithoutUpdate, AFailedLoadNamesNoFolder) {
    const toolkit::LibraryWithSearchFolder library(folder_ / L"missing.dll", Loader());
    EXPECT_FALSE(library);
    EXPECT_EQ(DllDirectory(), L"");
}

// The file a path names, as (volume, index); nullopt when it cannot be opened.
std::optional<std::pair<DWORD, ULONGLONG>> FileIdentity(const std::wstring& path) {
    const toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                       nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !::GetFileInformationByHandle(file.get(), &information))
        return std::nullopt;
    return std::pair{information.dwVolumeSerialNumber,
                     (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// The configuration is the Windows it stands for: in the 64-bit prefix this program really runs under
// WOW64, so that configuration can never quietly be a 32-bit one. The system folder is the 32-bit one
// by a path that names it in every view: the same file that System32 means for this process, and still
// the same when read as a 64-bit process reads paths, for which System32 is another folder.
TEST(SystemFolder, NamesThe32BitSystemFolderForEveryProcess) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
    ASSERT_EQ(wow64 != FALSE, ConfigurationIsWow64());
    EXPECT_EQ(toolkit::RunsUnderWow64(), ConfigurationIsWow64());
    const std::wstring folder = toolkit::SystemFolder();
    EXPECT_TRUE(SamePath(folder, ConfigurationSystemFolder())) << Narrow(folder);

    wchar_t buffer[MAX_PATH] = {};
    const std::wstring system32(buffer, ::GetSystemDirectoryW(buffer, MAX_PATH));
    const auto ours = FileIdentity(folder + L"\\regsvr32.exe");
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(FileIdentity(system32 + L"\\regsvr32.exe"), ours) << "System32 means another folder here";
    if (!ConfigurationIsWow64())
        return;
    void* redirection = nullptr;
    ASSERT_TRUE(::Wow64DisableWow64FsRedirection(&redirection));
    const auto ours64 = FileIdentity(folder + L"\\regsvr32.exe");
    const auto system32For64 = FileIdentity(system32 + L"\\regsvr32.exe");
    ::Wow64RevertWow64FsRedirection(redirection);
    EXPECT_EQ(ours64, ours) << "a 64-bit process reads the path as another file";
    EXPECT_NE(system32For64, ours) << "System32 is the 32-bit folder for a 64-bit process too";
}

TEST(SystemLibrary, BindsTheSystemFoldersLibraryByFullPath) {
    const toolkit::SystemLibrary version(L"version.dll");
    ASSERT_TRUE(version);
    EXPECT_NE(::GetModuleHandleW((toolkit::SystemFolder() + L"\\version.dll").c_str()), nullptr);
    decltype(&::GetFileVersionInfoSizeW) size = nullptr;
    ASSERT_TRUE(version.Bind(size, "GetFileVersionInfoSizeW"));
    DWORD ignored = 0;
    EXPECT_GT(size((toolkit::SystemFolder() + L"\\kernel32.dll").c_str(), &ignored), 0u);

    decltype(&::GetFileVersionInfoSizeW) missing = size;
    EXPECT_FALSE(version.Bind(missing, "NoSuchEntry"));
    EXPECT_EQ(missing, nullptr);
}

TEST(SystemLibrary, NeverTakesALibraryBesideTheProgram) {
    const std::wstring name = L"beside-" + std::to_wstring(::GetCurrentProcessId()) + L".dll";
    const std::wstring beside = TestBinFolder() + name;
    CopyFileOrFail(StandinLibrary(), beside);
    {
        const toolkit::SystemLibrary library(name.c_str());
        EXPECT_FALSE(library);
        int (*entry)() = reinterpret_cast<int (*)()>(1);
        EXPECT_FALSE(library.Bind(entry, "DllMain"));
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(::GetModuleHandleW(beside.c_str()), nullptr);
    }
    ::DeleteFileW(beside.c_str());
}

TEST(SystemLibrary, WithoutTheLoaderUpdateLoadsWithItsFoldersSearch) {
    old_loader::Loads().clear();
    const toolkit::SystemLibrary version(L"version.dll", old_loader::Calls());
    EXPECT_TRUE(version);
    ASSERT_EQ(old_loader::Loads().size(), 1u);
    EXPECT_TRUE(SamePath(old_loader::Loads()[0].file, toolkit::SystemFolder() + L"\\version.dll"));
    EXPECT_EQ(old_loader::Loads()[0].flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
}

// Whether this thread may join the multithreaded apartment tells which apartment it is in.
HRESULT JoinMultithreadedApartment() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(result))
        ::CoUninitialize();
    return result;
}

TEST(ComApartment, HoldsTheThreadInASingleThreadedApartmentWhileItLives) {
    {
        const toolkit::ComApartment com;
        EXPECT_TRUE(com.Joined());
        EXPECT_EQ(JoinMultithreadedApartment(), RPC_E_CHANGED_MODE);
        {
            const toolkit::ComApartment nested;
            EXPECT_TRUE(nested.Joined());
        }
        EXPECT_EQ(JoinMultithreadedApartment(), RPC_E_CHANGED_MODE) << "the nested one released the outer";
    }
    EXPECT_EQ(JoinMultithreadedApartment(), S_OK) << "COM was not released";
}

} // namespace
