// An installation whose engine works but that did not do everything, as an administrator meets it:
// settings the engine did not store, a payload file a program holds. The report names what is missing
// with the warning icon, the window stays with the administrator button usable, and once the cause is
// mended the next press does what is missing, and only that, then reports the completion.
#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "standins/standin_protocol.h"
#include "support/file_holder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

constexpr wchar_t kSettingNotStored[] = L"設定を保存できませんでした: ";

// The report's lines that begin with start.
std::vector<std::wstring> ReportLinesStartingWith(const std::wstring& report, const std::wstring& start) {
    std::vector<std::wstring> found;
    for (const std::wstring& line : ReportLines(report)) {
        if (line.rfind(start, 0) == 0)
            found.push_back(line);
    }
    return found;
}

class IncompleteInstallation : public InstallerRun {
  protected:
    std::size_t Registrations() const { return LinesStartingWith(installerLog_, "register ").size(); }

    // The payload brings a driver anew whose old file in the engine folder a running program holds.
    void PayloadDriverHeldInTheEngineFolder() {
        AddPayload();
        WriteFileBytes(payload_ + L"\\IDPDX32.DLL", "the payload's driver");
        ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
        WriteFileBytes(oldDriver_, "an old driver");
        driverHolder_.emplace(oldDriver_, L"none");
    }

    const std::wstring oldDriver_ = engineFolder_ + L"\\IDPDX32.DLL";
    std::optional<FileHolder> driverHolder_;
};

struct SettingsCase {
    const char* name;
    const wchar_t* failing;           // the stand-in engine's failing entries during the first press
    std::vector<std::string> missing; // the settings the report names, in their order
};
void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsNotStored : public IncompleteInstallation, public ::testing::WithParamInterface<SettingsCase> {
  protected:
    void SetUp() override {
        IncompleteInstallation::SetUp();
        AddPayload();
        WriteFileBytes(failures_, Narrow(GetParam().failing));
        failureFile_.emplace(failures_);
    }

    const std::wstring failures_ = root_ / L"failing entries.txt";
    std::optional<StandinVariable<standin::kEngineFailFileVariable>> failureFile_;
};

TEST_P(SettingsNotStored, AreNamedAndThePressAfterStoresOnlyThose) {
    const SettingsCase& c = GetParam();
    Start();

    const std::wstring report = ClickInstallAndExpectIncomplete();
    const auto named = ReportLinesStartingWith(report, kSettingNotStored);
    ASSERT_EQ(named.size(), c.missing.size()) << Narrow(report);
    for (std::size_t i = 0; i < named.size(); ++i) {
        EXPECT_NE(named[i].find(L" の " + Widen(c.missing[i]) + L" = "), std::wstring::npos)
            << Narrow(named[i]);
        EXPECT_NE(named[i].find(L"BDE エラー 0x2101"), std::wstring::npos) << Narrow(named[i]);
    }
    EXPECT_EQ(ReportLines(report).back().rfind(
                  L"BDE Administrator など、BDE を使っているプログラムをすべて終了してから", 0),
              0u)
        << Narrow(report);

    // The administrator closes what held the configuration; the engine stores again. What the first
    // press copied is not copied again: the payload's archive, taken out of the engine folder, stays out.
    WriteFileBytes(failures_, "");
    ASSERT_TRUE(::DeleteFileW((engineFolder_ + L"\\bdeinst.cab").c_str()));
    const std::size_t modifiedBefore = LinesStartingWith(engineLog_, "ModifyRecord ").size();
    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(Registrations(), 1u) << "the engine's installer ran again";
    EXPECT_FALSE(Exists(engineFolder_ + L"\\bdeinst.cab")) << "the payload was copied again";
    const auto modified = LinesStartingWith(engineLog_, "ModifyRecord ");
    ASSERT_EQ(modified.size(), modifiedBefore + c.missing.size());
    for (std::size_t i = 0; i < c.missing.size(); ++i) {
        EXPECT_EQ(modified[modifiedBefore + i].rfind("ModifyRecord " + c.missing[i] + "=", 0), 0u)
            << modified[modifiedBefore + i];
    }
    const std::string nodes = ReadFileBytes(engineFolder_ + L"\\" + standin::kNodeStoreName);
    EXPECT_NE(nodes.find("\\SYSTEM\\INIT\tSHAREDMEMLOCATION\t3BDE"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("\\SYSTEM\\INIT\tSHAREDMEMSIZE\t2048"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("\\DRIVERS\\PARADOX\\INIT\tNET DIR\tC:\\users\\Public\\Documents"),
              std::string::npos)
        << nodes;
}

INSTANTIATE_TEST_SUITE_P(
    EngineRefuses, SettingsNotStored,
    ::testing::Values(
        SettingsCase{"EverySetting", L"ModifyRecord", {"NET DIR", "SHAREDMEMLOCATION", "SHAREDMEMSIZE"}},
        SettingsCase{"TheSecondSetting", L"ModifyRecord:SHAREDMEMLOCATION", {"SHAREDMEMLOCATION"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A running program holds an old file in the engine folder that the payload brings anew. The engine
// installs and works all the same; the report names the file and its error, and once the program has
// ended the next press deploys again and copies it.
TEST_F(IncompleteInstallation, PayloadFileHeldByAProgramIsNamedAndThePressAfterCopiesIt) {
    ASSERT_NO_FATAL_FAILURE(PayloadDriverHeldInTheEngineFolder());
    Start();

    const std::wstring report = ClickInstallAndExpectIncomplete();
    const auto named = ReportLinesStartingWith(report, L"コピーできませんでした: ");
    ASSERT_EQ(named.size(), 1u) << Narrow(report);
    EXPECT_EQ(named[0].rfind(L"コピーできませんでした: BDE_Temp\\IDPDX32.DLL (エラー 32", 0), 0u)
        << Narrow(named[0]);
    EXPECT_TRUE(ReportLinesStartingWith(report, kSettingNotStored).empty()) << Narrow(report);
    EXPECT_EQ(ReportLines(report).back(),
              L"「IDPDX32.DLL」を使っているプログラムを終了してから、もう一度「BDE "
              L"インストール」を押してください。");

    driverHolder_.reset();
    EXPECT_EQ(ReadFileBytes(oldDriver_), "an old driver");
    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(ReadFileBytes(oldDriver_), "the payload's driver");
    EXPECT_EQ(Registrations(), 2u) << "the deployment was not done again";
    EXPECT_EQ(LinesStartingWith(engineLog_, "ModifyRecord ").size(), 6u);
}

// The engine's installer puts the engine in place and then says it failed: the engine works, but what
// the installer left undone is not known. The report names the registration's exit code as the failure
// report does; once the cause is gone, the press after runs the engine's installer again and completes.
TEST_F(IncompleteInstallation, RegistrationThatFailsAfterInstallingIsNamedAndThePressAfterRunsItAgain) {
    AddPayload();
    const std::wstring marker = root_ / L"registration fails";
    WriteFileBytes(marker, "");
    const StandinVariable<standin::kInstallerFailMarkerVariable> failMarker(marker);
    Start();

    const std::wstring report = ClickInstallAndExpectIncomplete();
    const auto lines = ReportLines(report);
    EXPECT_EQ(std::ranges::count_if(lines,
                                    [](const std::wstring& line) {
                                        return line.rfind(L"BdeInst.dll", 0) == 0 &&
                                               line.ends_with(L" (regsvr32.exe の終了コード 5)");
                                    }),
              1)
        << Narrow(report);
    EXPECT_EQ(LinesStartingWith(engineLog_, "ModifyRecord ").size(), 3u) << "the settings were not written";

    ASSERT_TRUE(::DeleteFileW(marker.c_str()));
    ExpectReportThenExit(kFreshReport);
    EXPECT_EQ(Registrations(), 2u) << "the engine's installer did not run again";
}

// A press after a warning report deploys again, and the engine that worked before works after it too:
// its answer says nothing of that deployment. An expander that then fails gives no completion.
TEST_F(IncompleteInstallation, ExpanderThatFailsOnThePressAfterAWarningGivesNoCompletion) {
    ASSERT_NO_FATAL_FAILURE(PayloadDriverHeldInTheEngineFolder());
    Start();
    ClickInstallAndExpectIncomplete();

    // The program has ended, and the archive has since been damaged: a cabinet cut short.
    driverHolder_.reset();
    const std::string cabinet = ReadFileBytes(payload_ + L"\\bdeinst.cab");
    WriteFileBytes(payload_ + L"\\bdeinst.cab", cabinet.substr(0, 300));
    const std::wstring report = ClickInstallAndExpectIncomplete();

    EXPECT_EQ(ReadFileBytes(oldDriver_), "the payload's driver") << "the press did not deploy again";
    // Wine's expander ends with 1 and leaves an empty library behind, which does not register.
    if (RunsUnderWine()) {
        EXPECT_EQ(ReportLinesStartingWith(report,
                                          L"expand.exe が bdeinst.cab を展開できませんでした (終了コード 1)")
                      .size(),
                  1u)
            << Narrow(report);
    }
}

} // namespace
