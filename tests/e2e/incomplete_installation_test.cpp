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
    AddPayload();
    WriteFileBytes(payload_ + L"\\IDPDX32.DLL", "the payload's driver");
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
    const std::wstring old = engineFolder_ + L"\\IDPDX32.DLL";
    WriteFileBytes(old, "an old driver");
    std::optional<FileHolder> holder(std::in_place, old, L"none");
    Start();

    const std::wstring report = ClickInstallAndExpectIncomplete();
    const auto named = ReportLinesStartingWith(report, L"コピーできませんでした: ");
    ASSERT_EQ(named.size(), 1u) << Narrow(report);
    EXPECT_EQ(named[0].rfind(L"コピーできませんでした: BDE_Temp\\IDPDX32.DLL (エラー 32", 0), 0u)
        << Narrow(named[0]);
    EXPECT_TRUE(ReportLinesStartingWith(report, kSettingNotStored).empty()) << Narrow(report);
    EXPECT_EQ(
        ReportLines(report).back(),
        L"IDPDX32.DLL を使っているプログラムを終了してから、もう一度「BDE インストール」を押してください。");

    holder.reset();
    EXPECT_EQ(ReadFileBytes(old), "an old driver");
    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(ReadFileBytes(old), "the payload's driver");
    EXPECT_EQ(Registrations(), 2u) << "the deployment was not done again";
    EXPECT_EQ(LinesStartingWith(engineLog_, "ModifyRecord ").size(), 6u);
}

} // namespace
