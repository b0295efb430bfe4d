// The administrator's engine configuration across a whole installation: kept in a backup beside it,
// or, when a program holds it, left as it is.

#include "e2e/installer_run.h"
#include "support/file_holder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

class ConfigurationBackup : public InstallerRun {
  protected:
    void AddEngineFolderConfiguration(const std::string& bytes) {
        const int made = ::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr);
        ASSERT_TRUE(made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) << made;
        WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", bytes);
    }

    // What the installer's stand-in found of "IDAPI32.CFG" at each registration: "present" or "absent".
    std::vector<std::string> ConfigurationSeenByTheInstaller() const {
        const std::string prefix = "register cfg=";
        std::vector<std::string> seen;
        for (const std::string& line : LinesStartingWith(installerLog_, prefix))
            seen.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
        return seen;
    }
};

struct BackupCase {
    const char* name;
    const char* oldConfiguration;     // in the engine folder; none when null
    const char* payloadConfiguration; // in the payload; none when null
};
void PrintTo(const BackupCase& c, std::ostream* out) {
    *out << c.name;
}

class OldConfiguration : public ConfigurationBackup, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(OldConfiguration, IsInTheBackupAndNoConfigurationMeetsTheInstaller) {
    const BackupCase& c = GetParam();
    AddPayload();
    if (c.payloadConfiguration)
        WriteFileBytes(payload_ + L"\\IDAPI32.CFG", c.payloadConfiguration);
    if (c.oldConfiguration)
        AddEngineFolderConfiguration(c.oldConfiguration);
    Start();

    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(ConfigurationSeenByTheInstaller(), std::vector<std::string>{"absent"});
    const Tree expected = c.oldConfiguration ? Tree{{L"IDAPI32.CFG.1.bak", {c.oldConfiguration}}} : Tree{};
    EXPECT_EQ(ConfigurationEntries(engineFolder_), expected);
}

INSTANTIATE_TEST_SUITE_P(EngineFolders, OldConfiguration,
                         ::testing::Values(BackupCase{"Configured", kAdministratorsConfiguration, nullptr},
                                           BackupCase{"PayloadBringsItsOwn", kAdministratorsConfiguration,
                                                      "payload configuration"},
                                           BackupCase{"NoOldConfiguration", nullptr,
                                                      "payload configuration"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigurationBackup, SecondInstallationKeepsTheFirstBackup) {
    AddPayload();
    AddEngineFolderConfiguration("first configuration");
    Start();
    ExpectReportThenExit(kFreshReport);
    // The engine installed is lost again, its configuration made anew meanwhile.
    ScopedEngineKey::Remove();
    AddEngineFolderConfiguration("second configuration");
    Start();

    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(ConfigurationSeenByTheInstaller(), (std::vector<std::string>{"absent", "absent"}));
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG.1.bak", {"first configuration"}},
                                                         {L"IDAPI32.CFG.2.bak", {"second configuration"}}}));
}

// Held with write sharing, a copy could overwrite it: the payload's configuration must not.
TEST_F(ConfigurationBackup, ConfigurationInUseStaysAsItIs) {
    AddPayload();
    WriteFileBytes(payload_ + L"\\IDAPI32.CFG", "payload configuration");
    AddEngineFolderConfiguration(kAdministratorsConfiguration);
    FileHolder holder(engineFolder_ + L"\\IDAPI32.CFG", L"read-write");
    Start();

    // No error display: the first box is the report, which the engine found working decides.
    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(ConfigurationSeenByTheInstaller(), std::vector<std::string>{"present"});
    holder.Release();
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG", {kAdministratorsConfiguration}}}));
}

} // namespace
