// An installation that leaves no working engine, one cause a row, as an administrator meets it: the
// report names what went wrong with its file or program and code, and says what to do; the window stays,
// and once the cause is mended the next click installs.
#include "e2e/installer_run.h"
#include "standins/standin_protocol.h"
#include "support/file_holder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

enum class Cause {
    CabinetWithoutLibrary, // the archive holds no BdeInst.dll
    NotACabinet,           // the archive is no cabinet at all
    NoRegistration,        // BdeInst.dll has no DllRegisterServer
    RegistrationFails,     // BdeInst.dll's DllRegisterServer answers an error
    ExpanderCannotOpen,    // Wine's expander opens no path outside ASCII
    OldEngineHeldOpen,     // a program holds the old engine library that the payload's should replace
    InitFails,             // the engine is there after the deployment, but does not start
    EngineKeptLoaded,      // a program keeps the engine loaded, which then does not start
};

struct FailureCase {
    const char* name;
    Cause cause;
    const wchar_t* commonFiles;      // %CommonProgramFiles%, below the test's folder
    std::vector<std::wstring> named; // what the report's cause lines say, in this order
    std::wstring remedy;             // the start of its last line
};
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

const std::wstring kReplaceArchive =
    L"BDE_Temp の bdeinst.cab を、業務ソフトの CD などの入手元からコピーし直してから";

class FailedInstallation : public InstallerRun, public ::testing::WithParamInterface<FailureCase> {
  protected:
    FailedInstallation() { UseSharedFiles(root_ / GetParam().commonFiles); }

    void SetUp() override {
        InstallerRun::SetUp();
        const std::wstring reliability = TestBinFolder() + L"reliability\\";
        switch (GetParam().cause) {
        case Cause::CabinetWithoutLibrary:
            AddPayload(reliability + L"without-library.cab");
            break;
        case Cause::NotACabinet:
            ASSERT_TRUE(::CreateDirectoryW(payload_.c_str(), nullptr));
            WriteFileBytes(payload_ + L"\\bdeinst.cab", "This file only has the archive's name.\r\n");
            break;
        case Cause::NoRegistration:
            AddPayload(reliability + L"unregistrable.cab");
            break;
        case Cause::RegistrationFails:
            AddPayload(reliability + L"failing-registration.cab");
            break;
        case Cause::ExpanderCannotOpen:
            AddPayload();
            break;
        case Cause::OldEngineHeldOpen: {
            AddPayload();
            CopyFileOrFail(StandinEngine(), payload_ + L"\\IDAPI32.DLL");
            ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
            const std::wstring old = engineFolder_ + L"\\IDAPI32.DLL";
            WriteFileBytes(old, "an old engine that no longer loads");
            holder_.emplace(old, L"none");
            break;
        }
        case Cause::InitFails:
            AddPayload();
            WriteFileBytes(failures_, "DbiInitFn");
            failureFile_.emplace(failures_);
            break;
        case Cause::EngineKeptLoaded:
            AddPayload();
            ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
            engineKey_.SetLibraryFolder(AddStandinEngine(engineFolder_));
            WriteFileBytes(failures_, "DbiInitFn");
            failureFile_.emplace(failures_);
            libraryHolder_.emplace(engineFolder_ + L"\\IDAPI32.DLL");
            break;
        }
    }

    // What the report says besides the row's own words: the program that holds the engine, by its name
    // and process id.
    std::vector<std::wstring> Named() const {
        std::vector<std::wstring> named = GetParam().named;
        if (libraryHolder_)
            named.push_back(L"  library_holder.exe (プロセス ID " +
                            std::to_wstring(libraryHolder_->ProcessId()) + L")");
        return named;
    }

    // What the administrator does about the cause.
    void Mend() {
        switch (GetParam().cause) {
        case Cause::CabinetWithoutLibrary:
        case Cause::NotACabinet:
        case Cause::NoRegistration:
        case Cause::RegistrationFails:
            CopyFileOrFail(StandinPath(L"payload\\bdeinst.cab"), payload_ + L"\\bdeinst.cab");
            break;
        case Cause::ExpanderCannotOpen:
            // The library unpacked beside the archive is copied with the payload and registered all the same.
            CopyFileOrFail(StandinPath(L"installer\\BdeInst.dll"), payload_ + L"\\BdeInst.dll");
            break;
        case Cause::OldEngineHeldOpen:
            holder_.reset();
            break;
        case Cause::InitFails:
            WriteFileBytes(failures_, "");
            break;
        case Cause::EngineKeptLoaded:
            libraryHolder_.reset();
            WriteFileBytes(failures_, "");
            break;
        }
    }

    const std::wstring failures_ = root_ / L"failing entries.txt";
    std::optional<FileHolder> holder_;
    std::optional<LibraryHolder> libraryHolder_;
    std::optional<StandinVariable<standin::kEngineFailFileVariable>> failureFile_;
};

TEST_P(FailedInstallation, NamesTheCauseAndWhatToDoThenTheMendedPayloadInstalls) {
    const FailureCase& c = GetParam();
    // Where the cause lines are what Wine's expander does (it writes a file of the archive or the
    // archive itself under the library's name, and opens no path outside ASCII), Windows' expander may
    // do otherwise: there only the remedy is checked, and the path is no cause at all.
    const bool causeLinesChecked =
        RunsUnderWine() || (c.cause != Cause::CabinetWithoutLibrary && c.cause != Cause::NotACabinet);
    if (c.cause == Cause::ExpanderCannotOpen && !RunsUnderWine())
        GTEST_SKIP() << "Wine's expander opens no path outside ASCII; Windows' may";
    Start();

    HWND box = nullptr;
    const auto shown = ClickInstallAndReadBox(box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(shown.caption, driver::kInstallCaption);
    EXPECT_EQ(driver::MessageBoxIcon(box), L"warning");
    EXPECT_EQ(::GetWindow(box, GW_OWNER), form_);
    const auto lines = ReportLines(shown.text);
    ASSERT_GE(lines.size(), 5u) << Narrow(shown.text);
    EXPECT_EQ(lines.front(), driver::kFailedReport);
    EXPECT_EQ(lines[1], L"");
    // What the cause lines say, in order; a line may say more than one, and others may stand between.
    std::size_t line = 2;
    for (const std::wstring& named : causeLinesChecked ? Named() : std::vector<std::wstring>{}) {
        while (line < lines.size() - 2 && lines[line].find(named) == std::wstring::npos)
            ++line;
        EXPECT_LT(line, lines.size() - 2) << "no cause line says " << Narrow(named) << "\n"
                                          << Narrow(shown.text);
    }
    EXPECT_EQ(lines[lines.size() - 2], L"");
    EXPECT_EQ(lines.back().rfind(c.remedy, 0), 0u) << Narrow(lines.back());
    ConfirmAndExpectIdle(box);
    EXPECT_TRUE(LinesStartingWith(engineLog_, "OpenConfigList ").empty()) << "a setting was attempted";

    Mend();
    if (c.cause == Cause::ExpanderCannotOpen) {
        // The expander fails again: the library copied with the payload installs an engine that works,
        // but what the expander left undone is not known.
        const std::wstring report = ClickInstallAndExpectIncomplete();
        EXPECT_NE(report.find(L"\r\nexpand.exe "), std::wstring::npos) << Narrow(report);
    } else {
        ExpectReportThenExit(kFreshReport);
    }
    EXPECT_EQ(LinesStartingWith(engineLog_, "ModifyRecord ").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    NoWorkingEngine, FailedInstallation,
    ::testing::Values(
        FailureCase{"CabinetWithoutInstallerLibrary",
                    Cause::CabinetWithoutLibrary,
                    L"Common Files",
                    // Wine's expander writes one of its files under the library's name.
                    {L"BdeInst.dll を読み込めませんでした (regsvr32.exe の終了コード 3)",
                     L"IDAPI32.DLL を読み込めませんでした"},
                    kReplaceArchive},
        FailureCase{"ArchiveIsNoCabinet",
                    Cause::NotACabinet,
                    L"Common Files",
                    {L"BdeInst.dll を読み込めませんでした (regsvr32.exe の終了コード 3)",
                     L"IDAPI32.DLL を読み込めませんでした"},
                    kReplaceArchive},
        FailureCase{"InstallerLibraryWithoutRegistration",
                    Cause::NoRegistration,
                    L"Common Files",
                    {L"BdeInst.dll に DllRegisterServer がありません (regsvr32.exe の終了コード 4)"},
                    kReplaceArchive},
        FailureCase{"RegistrationFails",
                    Cause::RegistrationFails,
                    L"Common Files",
                    {L"BdeInst.dll による BDE のインストールに失敗しました (regsvr32.exe の終了コード 5)"},
                    L"BDE を使っているプログラムをすべて終了してから"},
        FailureCase{"EngineFolderTheExpanderCannotOpen",
                    Cause::ExpanderCannotOpen,
                    L"共有 ファイル",
                    {L"bdeinst.cab から BdeInst.dll を取り出せませんでした"},
                    kReplaceArchive},
        FailureCase{"OldEngineHeldOpenByAProgram",
                    Cause::OldEngineHeldOpen,
                    L"Common Files",
                    {L"コピーできませんでした: BDE_Temp\\IDAPI32.DLL (エラー 32",
                     L"IDAPI32.DLL を読み込めませんでした"},
                    L"「IDAPI32.DLL」を使っているプログラムを終了してから"},
        FailureCase{"EngineDoesNotStart",
                    Cause::InitFails,
                    L"Common Files",
                    {L"IDAPI32.DLL を初期化できませんでした: ", L" (BDE エラー 0x2101)"},
                    L"BDE を使っているプログラムをすべて終了してから、もう一度"},
        // The report names the program, on the line below the cause.
        FailureCase{"EngineKeptLoadedByAProgram",
                    Cause::EngineKeptLoaded,
                    L"Common Files",
                    {L"IDAPI32.DLL を初期化できませんでした: ", L" (BDE エラー 0x2101)"},
                    L"BDE を使っているプログラムをすべて終了してから、もう一度"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
