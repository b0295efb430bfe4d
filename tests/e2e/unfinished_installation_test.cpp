// What one press leaves for the next: an installation cut off at any moment (every program of the
// machine ended at once, as a power cut or a forced end of the session ends them) or whose warning report
// was followed by the window's end is finished by the next press of a new run; the programs of a tool that
// was ended alone keep other copies waiting; the administrator's configuration survives a deployment that
// fails; an installer library that a program holds is named with that program.
#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "engine/engine_registry.h"
#include "engine/installation_record.h"
#include "standins/standin_protocol.h"
#include "support/file_holder.h"
#include "support/test_support.h"
#include "toolkit/handles.h"
#include "toolkit/process_tree.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

class UnfinishedInstallation : public InstallerRun {
  protected:
    void SetUp() override {
        InstallerRun::SetUp();
        AddPayload();
        // The administrator's configuration of an engine installed before.
        ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
        WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", kAdministratorsConfiguration);
    }

    // Starts the program with every program it will start held in one job, so that all of them can be
    // ended at once.
    void StartInAJob() {
        Start();
        job_.reset(::CreateJobObjectW(nullptr, nullptr));
        ASSERT_TRUE(job_);
        inJob_ = ::AssignProcessToJobObject(job_.get(), installer_->Handle()) != FALSE;
    }

    // Every program of the installation ended at once: what was written stays, nothing else does. Where
    // the job could not take the program (Windows 7 nests no jobs), it and all it started are ended one
    // after the other, within a moment.
    void CutEverything() {
        if (inJob_) {
            ASSERT_TRUE(::TerminateJobObject(job_.get(), 1));
        } else {
            const toolkit::ProcessStart installer = toolkit::StartOf(installer_->Handle());
            ::TerminateProcess(installer_->Handle(), 1);
            for (const toolkit::RunningProcess& started : toolkit::ProcessesStartedBy({installer})) {
                const toolkit::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, started.id));
                if (process)
                    ::TerminateProcess(process.get(), 1);
            }
        }
        ASSERT_TRUE(installer_->WaitForExit(kExitTimeout));
        // Until none of them runs any more.
        ASSERT_TRUE(WaitUntil([&] { return !RegistrationRuns() && !ExpanderRuns(); }, kExitTimeout));
    }

    static bool Runs(const wchar_t* name) {
        bool found = false;
        toolkit::ForEachProcess(
            [&](const PROCESSENTRY32W& entry) { found |= Lower(entry.szExeFile) == name; });
        return found;
    }
    static bool RegistrationRuns() { return Runs(L"regsvr32.exe"); }
    static bool ExpanderRuns() { return Runs(L"expand.exe"); }

    std::size_t Registrations() const { return LinesStartingWith(installerLog_, "register ").size(); }
    bool RecordIsThere() const { return Exists(engineFolder_ + L"\\" + engine::kInstallationRecordName); }

    // The completion, with all three settings stored, every payload file in the engine folder as it is in
    // the payload, the administrator's configuration kept byte for byte in its backup, and no record left.
    void ExpectTheCompletionOfAWholeInstallation() {
        ExpectReportThenExit(kFreshReport);
        const std::string nodes = ReadFileBytes(engineFolder_ + L"\\" + standin::kNodeStoreName);
        EXPECT_NE(nodes.find("\\DRIVERS\\PARADOX\\INIT\tNET DIR\tC:\\users\\Public\\Documents"),
                  std::string::npos)
            << nodes;
        EXPECT_NE(nodes.find("\\SYSTEM\\INIT\tSHAREDMEMLOCATION\t3BDE"), std::string::npos) << nodes;
        EXPECT_NE(nodes.find("\\SYSTEM\\INIT\tSHAREDMEMSIZE\t2048"), std::string::npos) << nodes;
        const Tree deployed = Snapshot(engineFolder_);
        for (const auto& [name, entry] : Snapshot(payload_)) {
            if (name == engine::kLibraryName) // the engine's installer writes its own over the payload's
                continue;
            const auto found = deployed.find(name);
            EXPECT_TRUE(found != deployed.end() && found->second == entry) << Narrow(name);
        }
        EXPECT_EQ(ConfigurationEntries(engineFolder_),
                  (Tree{{L"IDAPI32.CFG.1.bak", {kAdministratorsConfiguration}}}));
        EXPECT_FALSE(RecordIsThere()) << "the record stayed after the completion";
    }

    toolkit::UniqueHandle job_;
    bool inJob_ = false;
};

enum class CutPoint { DuringTheCopy, DuringTheRegistration, WhileTheSettingsAreWritten };
void PrintTo(CutPoint point, std::ostream* out) {
    constexpr const char* names[] = {"DuringTheCopy", "DuringTheRegistration", "WhileTheSettingsAreWritten"};
    *out << names[static_cast<int>(point)];
}

class PowerCut : public UnfinishedInstallation, public ::testing::WithParamInterface<CutPoint> {};

// The payload's files, many enough that the copy takes a while, copied after the engine library that the
// payload brings too.
constexpr int kPayloadFiles = 400;
std::wstring PayloadFileName(int number) {
    wchar_t name[16] = {};
    ::wsprintfW(name, L"zdata%04d.bin", number);
    return name;
}

TEST_P(PowerCut, TheNextRunsPressFinishesTheInstallation) {
    const std::wstring cue = root_ / L"go on";
    std::optional<StandinVariable<standin::kInstallerCueVariable>> registrationWaits;
    std::optional<StandinVariable<standin::kEngineHoldVariable>> settingHeld;
    std::optional<StandinVariable<standin::kEngineHoldCueVariable>> settingCue;
    switch (GetParam()) {
    case CutPoint::DuringTheCopy:
        // An engine that works as soon as its files are in place: the payload brings the library, and the
        // key already names the engine folder. Cut off after it, the engine answers, and only the record
        // tells that the payload is not all there.
        CopyFileOrFail(StandinEngine(), payload_ + L"\\IDAPI32.DLL");
        engineKey_.SetLibraryFolder(engineFolder_);
        for (int number = 0; number < kPayloadFiles; ++number)
            WriteFileBytes(payload_ + L"\\" + PayloadFileName(number),
                           std::string(64 * 1024, static_cast<char>(number)));
        break;
    case CutPoint::DuringTheRegistration:
        registrationWaits.emplace(cue);
        break;
    case CutPoint::WhileTheSettingsAreWritten:
        settingHeld.emplace(L"SHAREDMEMLOCATION");
        settingCue.emplace(cue);
        break;
    }
    ASSERT_NO_FATAL_FAILURE(StartInAJob());
    driver::Click(Button(driver::kInstallCaption));

    switch (GetParam()) {
    case CutPoint::DuringTheCopy: {
        // A tenth of the payload in the engine folder: the copy goes on.
        const std::wstring copied = engineFolder_ + L"\\" + PayloadFileName(kPayloadFiles / 10);
        ASSERT_TRUE(WaitUntil([&] { return Exists(copied); }, kInstallTimeout, 1ms));
        break;
    }
    case CutPoint::DuringTheRegistration:
        ASSERT_TRUE(WaitUntil([&] { return !LinesStartingWith(installerLog_, "waiting for cue").empty(); },
                              kInstallTimeout));
        break;
    case CutPoint::WhileTheSettingsAreWritten:
        ASSERT_TRUE(
            WaitUntil([&] { return !LinesStartingWith(engineLog_, "holding ").empty(); }, kInstallTimeout));
        break;
    }
    ASSERT_NO_FATAL_FAILURE(CutEverything());

    // Cut where it was meant to be.
    EXPECT_TRUE(RecordIsThere());
    switch (GetParam()) {
    case CutPoint::DuringTheCopy:
        EXPECT_FALSE(Exists(engineFolder_ + L"\\" + PayloadFileName(kPayloadFiles - 1)))
            << "the copy had ended";
        EXPECT_EQ(Registrations(), 0u);
        break;
    case CutPoint::DuringTheRegistration:
        EXPECT_TRUE(LinesStartingWith(installerLog_, "registered").empty());
        break;
    case CutPoint::WhileTheSettingsAreWritten:
        EXPECT_TRUE(LinesStartingWith(engineLog_, "ModifyRecord SHAREDMEMLOCATION").empty());
        break;
    }

    // The next day: the programs go on without waiting, and the tool is started again.
    WriteFileBytes(cue, "");
    const std::size_t registrationsBefore = Registrations();
    Start();
    ExpectTheCompletionOfAWholeInstallation();
    EXPECT_EQ(Registrations(), registrationsBefore + 1) << "the engine's installer did not run again";
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCut,
                         ::testing::Values(CutPoint::DuringTheCopy, CutPoint::DuringTheRegistration,
                                           CutPoint::WhileTheSettingsAreWritten));

// The warning report is read, the window closed and the tool started again the next day: the engine
// works, but the record says that the installation is unfinished, and the press deploys again.
TEST_F(UnfinishedInstallation, WarningReportThenANewRunDeploysAgain) {
    const std::wstring marker = root_ / L"registration fails";
    WriteFileBytes(marker, "");
    std::optional<StandinVariable<standin::kInstallerFailMarkerVariable>> failMarker(std::in_place, marker);
    Start();
    ClickInstallAndExpectIncomplete();
    ::PostMessageW(form_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(installer_->WaitForExit(kExitTimeout));
    EXPECT_TRUE(RecordIsThere());

    ASSERT_TRUE(::DeleteFileW(marker.c_str()));
    Start();
    ExpectTheCompletionOfAWholeInstallation();
    EXPECT_EQ(Registrations(), 2u);
}

// The tool ended alone while its registration runs, as Task Manager ends it: the registration goes on, and
// a second copy's press warns, naming it, and changes nothing, for either button. Once it has ended, a
// press deploys again and completes.
TEST_F(UnfinishedInstallation, ProgramsOfAToolEndedAloneKeepOtherCopiesWaiting) {
    const std::wstring cue = root_ / L"go on";
    const StandinVariable<standin::kInstallerCueVariable> registrationWaits(cue);
    Start();
    driver::Click(Button(driver::kInstallCaption));
    ASSERT_TRUE(WaitUntil([&] { return !LinesStartingWith(installerLog_, "waiting for cue").empty(); },
                          kInstallTimeout));
    ::TerminateProcess(installer_->Handle(), 1);
    ASSERT_TRUE(installer_->WaitForExit(kExitTimeout));
    ASSERT_TRUE(RegistrationRuns());

    Start();
    const Tree before = Snapshot(engineFolder_);
    for (const wchar_t* caption : {driver::kInstallCaption, driver::kAdminCaption}) {
        SCOPED_TRACE(Narrow(caption));
        driver::Click(Button(caption));
        const HWND box = driver::WaitForMessageBox(installer_->Id(), kInstallTimeout);
        ASSERT_NE(box, nullptr);
        const driver::MessageBoxContent warning = driver::ReadMessageBox(box);
        const std::vector<std::wstring> lines = ReportLines(warning.text);
        ASSERT_GE(lines.size(), 3u) << Narrow(warning.text);
        EXPECT_EQ(lines.front(), driver::kEarlierProgramsReport);
        EXPECT_EQ(lines[1].rfind(L"  regsvr32.exe (プロセス ID ", 0), 0u) << Narrow(warning.text);
        EXPECT_EQ(driver::MessageBoxIcon(box), L"warning");
        ConfirmAndExpectIdle(box);
    }
    EXPECT_EQ(Snapshot(engineFolder_), before);
    EXPECT_EQ(Registrations(), 1u);

    WriteFileBytes(cue, "");
    ASSERT_TRUE(WaitUntil([] { return !RegistrationRuns(); }, kInstallTimeout));
    ExpectTheCompletionOfAWholeInstallation();
    EXPECT_EQ(Registrations(), 2u);
}

// A deployment that did not do everything, whose engine's installer made no configuration of its own,
// leaves the administrator's under its name. After such a warning report, the administrator puts more
// aliases into it; the next press's expander then fails (a cabinet cut short), and the engine's installer
// makes none again: the configuration is back under its name, byte for byte, and the report names no
// backup.
TEST_F(UnfinishedInstallation, DeploymentThatFailsPutsTheConfigurationBack) {
    const std::wstring marker = root_ / L"registration fails";
    WriteFileBytes(marker, "");
    const StandinVariable<standin::kInstallerFailMarkerVariable> failMarker(marker);
    Start();
    ClickInstallAndExpectIncomplete();
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG", {kAdministratorsConfiguration}}}));
    const std::string aliases =
        std::string(kAdministratorsConfiguration) + "[ALIAS ORDERS]\r\nPATH=D:\\ORDERS\r\n";
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", aliases);

    const std::string cabinet = ReadFileBytes(payload_ + L"\\bdeinst.cab");
    WriteFileBytes(payload_ + L"\\bdeinst.cab", cabinet.substr(0, 300));
    HWND box = nullptr;
    const driver::MessageBoxContent report = ClickInstallAndReadBox(box);
    ASSERT_NE(box, nullptr);
    const std::wstring first = ReportLines(report.text).front();
    EXPECT_TRUE(first == driver::kIncompleteReport || first == driver::kFailedReport) << Narrow(report.text);
    EXPECT_EQ(report.text.find(L"IDAPI32.CFG.1.bak"), std::wstring::npos) << Narrow(report.text);
    ConfirmAndExpectIdle(box);
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG", {aliases}}}));
    EXPECT_TRUE(RecordIsThere());
}

// An installer library of an earlier deployment that a program has loaded can be neither deleted nor
// written over: the report names the library and that program, and asks to close it; once it has ended,
// the press completes.
TEST_F(UnfinishedInstallation, InstallerLibraryThatAProgramHasLoadedNamesThatProgram) {
    const std::wstring library = engineFolder_ + L"\\BdeInst.dll";
    CopyFileOrFail(StandinEngine(), library);
    std::optional<LibraryHolder> holder(std::in_place, library);
    Start();
    HWND box = nullptr;
    const driver::MessageBoxContent report = ClickInstallAndReadBox(box);
    ASSERT_NE(box, nullptr);
    const std::vector<std::wstring> lines = ReportLines(report.text);
    ASSERT_GE(lines.size(), 5u) << Narrow(report.text);
    EXPECT_EQ(
        lines[2].rfind(L"前の BdeInst.dll をプログラムが使っていて、新しくできませんでした: " + library, 0),
        0u)
        << Narrow(report.text);
    EXPECT_EQ(lines[3], L"  library_holder.exe (プロセス ID " + std::to_wstring(holder->ProcessId()) + L")")
        << Narrow(report.text);
    EXPECT_EQ(lines.back(),
              L"「" + library +
                  L"」を使っているプログラムを終了してから、もう一度「BDE インストール」を押してください。")
        << Narrow(report.text);
    ConfirmAndExpectIdle(box);

    holder.reset();
    ExpectTheCompletionOfAWholeInstallation();
}

} // namespace
