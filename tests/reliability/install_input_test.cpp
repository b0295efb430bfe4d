// Awkward payload and engine folder paths for the whole deployment: the engine ends up installed, or
// the copy rejects the paths before any program runs, and the payload itself is never changed.
#include "engine/engine_install.h"
#include "engine/engine_version.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"
#include "toolkit/error.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cwchar>
#include <iostream>
#include <ostream>
#include <string>

using namespace testing_support;

namespace {

// Installed: copied, expanded and registered. NotRegistered: copied, but the system's expander cannot
// take the archive's path, so nothing is registered and no error is raised. Rejected: the copy raises
// an error before anything runs.
enum class Outcome { Installed, NotRegistered, Rejected };

struct InstallCase {
    const char* name;
    std::wstring (*payload)(const std::wstring& root); // where the payload folder is made
    std::wstring (*commonFiles)(const std::wstring& root);
    Outcome outcome;
    const wchar_t* rejection = nullptr;                         // a part of the error's message
    std::wstring (*passed)(const std::wstring& root) = nullptr; // passed instead of the payload folder
    // The outcome is what Wine's expander does with the path, measured under Wine only: on Windows the
    // system's expander may take it (Installed) or not (NotRegistered), and either is checked.
    bool wineExpander = false;
};
void PrintTo(const InstallCase& c, std::ostream* out) {
    *out << c.name;
}

// %CommonProgramFiles% of a length that makes the engine folder exactly length characters long.
std::wstring CommonFilesForEngineFolderOf(const std::wstring& root, std::size_t length) {
    const std::size_t own = length - std::wcslen(kEngineFolderBelow);
    std::wstring path = root + L"\\";
    path.append(own - path.size(), L'c');
    return path;
}

std::wstring Standard(const std::wstring& root) {
    return root + L"\\BDE_Temp";
}

class InstallInput : public ::testing::TestWithParam<InstallCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(::SHCreateDirectoryExW(nullptr, payload_.c_str(), nullptr), ERROR_SUCCESS);
        CopyFileOrFail(StandinPath(L"payload\\bdeinst.cab"), payload_ + L"\\bdeinst.cab");
        WriteFileBytes(payload_ + L"\\説明 書.txt", "Japanese name with a space");
    }

    TempFolder root_{L"bde install input"};
    const std::wstring payload_ = GetParam().payload(root_.Path());
    const std::wstring passed_ = GetParam().passed ? GetParam().passed(root_.Path()) : payload_;
    const std::wstring commonFiles_ = GetParam().commonFiles(root_.Path());
    const std::wstring installerLog_ = root_ / L"installer.log";
    ScopedEngineKey key_;
    ScopedCommonProgramFiles common_{commonFiles_};
    StandinEnvironment standins_{.installerLog = installerLog_};
};

TEST_P(InstallInput, IsInstalledOrRejectedAndThePayloadStaysIntact) {
    const InstallCase& c = GetParam();
    const auto payloadBefore = Snapshot(payload_);
    const std::wstring engineFolder = commonFiles_ + kEngineFolderBelow;

    std::wstring error;
    bool deployed = false;
    try {
        deployed = engine::InstallBdeFiles(passed_);
    } catch (const toolkit::Error& raised) {
        error = raised.Message();
    }

    EXPECT_EQ(Snapshot(payload_), payloadBefore) << "the payload changed";
    if (c.outcome == Outcome::Rejected) {
        EXPECT_NE(error.find(c.rejection), std::wstring::npos) << "error: " << Narrow(error);
        EXPECT_FALSE(Exists(installerLog_)) << "the installer ran";
        // The engine folder is made before the copy checks its paths; nothing may have reached it.
        EXPECT_TRUE(Snapshot(engineFolder).empty());
        return;
    }
    EXPECT_EQ(error, L"");
    EXPECT_TRUE(deployed);
    const auto deployedFiles = Snapshot(engineFolder);
    for (const auto& [name, bytes] : payloadBefore) {
        SCOPED_TRACE(Narrow(name));
        ASSERT_EQ(deployedFiles.count(name), 1u) << "not copied";
        EXPECT_EQ(deployedFiles.at(name), bytes);
    }
    const auto installer = ReadLines(installerLog_);
    Outcome outcome = c.outcome;
    if (c.wineExpander && !RunsUnderWine()) {
        outcome = Exists(engineFolder + L"\\BdeInst.dll") ? Outcome::Installed : Outcome::NotRegistered;
        std::cout << "Windows' expander " << (outcome == Outcome::Installed ? "took" : "did not take")
                  << " the archive's path\n";
    }
    if (outcome == Outcome::Installed) {
        EXPECT_TRUE(!installer.empty() && installer.back() == "registered") << "the installer did not finish";
        EXPECT_EQ(engine::GetBdeVersion(), L"5.2.0.2") << "the engine the installer put there is not found";
    } else {
        EXPECT_FALSE(Exists(engineFolder + L"\\BdeInst.dll"));
        EXPECT_TRUE(installer.empty()) << "the installer ran";
        EXPECT_EQ(engine::GetBdeVersion(), L"");
    }
}

const auto kCommonFiles = [](const std::wstring& root) { return root + L"\\Common Files"; };

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallInput,
    ::testing::Values(
        InstallCase{"JapanesePayload",
                    [](const std::wstring& root) { return root + L"\\インストール 先\\BDE_Temp"; },
                    kCommonFiles, Outcome::Installed},
        // Wine's expander opens no path outside ASCII, whatever the ANSI code page.
        InstallCase{"JapaneseEngineFolder", Standard,
                    [](const std::wstring& root) { return root + L"\\共有 ファイル"; },
                    Outcome::NotRegistered, nullptr, nullptr, true},
        // The archive's path is then 271 characters long, more than Wine's expander takes.
        InstallCase{"EngineFolder259", Standard,
                    [](const std::wstring& root) { return CommonFilesForEngineFolderOf(root, 259); },
                    Outcome::NotRegistered, nullptr, nullptr, true},
        // Its expansion does not fit the expansion buffer: the engine folder is empty.
        InstallCase{"EngineFolder260", Standard,
                    [](const std::wstring& root) { return CommonFilesForEngineFolderOf(root, 260); },
                    Outcome::Rejected, L"コピー先 (BDE のフォルダー) のパスが空です"},
        InstallCase{"QuoteInEngineFolder", Standard,
                    [](const std::wstring& root) { return root + L"\\Common \"Files\""; }, Outcome::Rejected,
                    L"コピー先 (BDE のフォルダー) のパスに使えない文字"},
        InstallCase{"PayloadIsAFile", Standard, kCommonFiles, Outcome::Rejected,
                    L"コピー元 (BDE_Temp) のフォルダーがありません",
                    [](const std::wstring& root) { return Standard(root) + L"\\bdeinst.cab"; }},
        InstallCase{"PayloadOnMissingDrive", Standard, kCommonFiles, Outcome::Rejected,
                    L"コピー元 (BDE_Temp) のフォルダーがありません",
                    [](const std::wstring&) { return std::wstring(1, MissingDrive()) + L":\\BDE_Temp"; }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
