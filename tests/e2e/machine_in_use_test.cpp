// A machine in use: links in the payload, read-only and hidden files that earlier installations left,
// and a logoff or shutdown that begins while the tool installs.

#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "engine/engine_registry.h"
#include "engine/installation_record.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"
#include "toolkit/handles.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// Links as Wine shows them: one to the folder above, which a copy that follows it goes round and round
// (40 payloads deep before the paths grew too long), and one to a folder outside the payload that holds
// someone else's file. Each is an entry not copied, which the report names with its remedy.
TEST_F(InstallerRun, LinksInThePayloadAreNotFollowed) {
    AddPayload();
    const FolderLinksInTree links(payload_);
    Start();

    const std::wstring report = ClickInstallAndExpectIncomplete();
    const std::vector<std::wstring> lines = ReportLines(report);
    EXPECT_EQ(std::ranges::count_if(lines,
                                    [](const std::wstring& line) {
                                        return line.rfind(L"コピーできませんでした: BDE_Temp\\", 0) == 0 &&
                                               line.find(L" (エラー 4395") != std::wstring::npos;
                                    }),
              2)
        << Narrow(report);
    EXPECT_EQ(lines.back(),
              L"BDE_Temp のリンクを、リンク先のファイルやフォルダーに置き換えてから、もう一度「BDE "
              L"インストール」を押してください。");
    ::PostMessageW(form_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(installer_->WaitForExit(kExitTimeout));

    // The payload once, without its links, and beside it only what the installation made, its record of the
    // unfinished installation among them.
    Tree payload = Snapshot(payload_);
    std::erase_if(payload,
                  [](const auto& entry) { return entry.second.attributes & FILE_ATTRIBUTE_REPARSE_POINT; });
    ASSERT_EQ(payload.size(), 3u);
    Tree deployed = Snapshot(engineFolder_);
    for (const wchar_t* made :
         {L"BdeInst.dll", engine::kLibraryName, standin::kNodeStoreName, engine::kInstallationRecordName})
        EXPECT_EQ(deployed.erase(made), 1u) << Narrow(made);
    EXPECT_EQ(deployed, payload);
}

// Installations from CD leave read-only files: here a stale archive of an earlier try in the engine
// folder, hidden as well, and the payload's own configuration.
TEST_F(InstallerRun, ReadOnlyAndHiddenFilesAreReplaced) {
    AddPayload();
    const std::wstring payloadConfiguration = payload_ + L"\\IDAPI32.CFG";
    WriteFileBytes(payloadConfiguration, "payload configuration");
    ASSERT_TRUE(::SetFileAttributesW(payloadConfiguration.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
    const std::wstring archive = engineFolder_ + L"\\bdeinst.cab";
    WriteFileBytes(archive, "stale archive");
    ASSERT_TRUE(::SetFileAttributesW(archive.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    Start();

    ExpectReportThenExit(kFreshReport);

    const std::wstring payloadArchive = payload_ + L"\\bdeinst.cab";
    EXPECT_EQ(ReadFileBytes(archive), ReadFileBytes(payloadArchive));
    EXPECT_EQ(::GetFileAttributesW(archive.c_str()), ::GetFileAttributesW(payloadArchive.c_str()));
    const auto registered = LinesStartingWith(installerLog_, "register ");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].rfind("register cfg=absent ", 0), 0u) << registered[0];
    EXPECT_EQ(ConfigurationEntries(engineFolder_), Tree{});
}

// What the system hears from the installer when a logoff, shutdown or restart begins.
class SessionEnd : public InstallerRun {
  protected:
    static constexpr LRESULT kAllowed = TRUE;
    static constexpr LRESULT kRefused = FALSE;

    // The answers of the installer's top-level windows, its form and its hidden window, each of which
    // the system asks.
    std::vector<LRESULT> Answers() {
        std::vector<LRESULT> answers;
        for (const HWND window : {form_, driver::FindTopLevelWindow(installer_->Id(), L"TApplication")}) {
            DWORD_PTR answer = 0;
            EXPECT_NE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                            SMTO_ABORTIFHUNG, 10000, &answer),
                      0)
                << "no answer";
            answers.push_back(static_cast<LRESULT>(answer));
        }
        return answers;
    }

    void SendEndSession(bool ends) {
        ::SendMessageTimeoutW(form_, WM_ENDSESSION, ends, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                              nullptr);
    }

    ScopedEnvironmentVariable dialog_{standin::kInstallerDialogVariable, kUsersDialog};
};

TEST_F(SessionEnd, WaitsWhileTheInstallationRuns) {
    AddPayload();
    Start();
    EXPECT_EQ(Answers(), (std::vector<LRESULT>{kAllowed, kAllowed})) << "before the click";

    const HWND dialog = ClickInstallAndWaitForTheUsersDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Answers(), (std::vector<LRESULT>{kRefused, kRefused})) << "while the installer's dialog waits";
    // The end called off, as the system tells every program it asked.
    SendEndSession(false);
    ::PostMessageW(dialog, WM_KEYDOWN, VK_RETURN, 0);

    const HWND box = driver::WaitForMessageBox(installer_->Id(), kInstallTimeout);
    ASSERT_NE(box, nullptr) << "no report";
    EXPECT_EQ(driver::ReadMessageBox(box).text, kFreshReport);
    EXPECT_EQ(Answers(), (std::vector<LRESULT>{kAllowed, kAllowed})) << "with the report";
    ConfirmAndExpectExit(box);
}

TEST_F(SessionEnd, IsNotHeldOffAfterAFailedInstallation) {
    ASSERT_TRUE(::CreateDirectoryW(payload_.c_str(), nullptr));
    WriteFileBytes(payload_ + L"\\bdeinst.cab", "This file only has the archive's name.");
    Start();

    HWND box = nullptr;
    const std::wstring report = ClickInstallAndReadBox(box).text;
    EXPECT_EQ(report.substr(0, report.find(L"\r\n")), driver::kFailedReport);
    ConfirmAndExpectIdle(box);

    EXPECT_EQ(Answers(), (std::vector<LRESULT>{kAllowed, kAllowed}));
    ::PostMessageW(form_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(installer_->WaitForExit(kExitTimeout));
}

// The user ends the session all the same: the installer ends at once, in the middle of the wait for the
// engine's installer, and takes no further step (the system would end it right after).
TEST_F(SessionEnd, ThatComesAnywayEndsTheInstallerAtOnce) {
    AddPayload();
    Start();
    const HWND dialog = ClickInstallAndWaitForTheUsersDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(Answers(), (std::vector<LRESULT>{kRefused, kRefused}));

    SendEndSession(true);

    ASSERT_TRUE(installer_->WaitForExit(kExitTimeout)) << "the installer went on";
    EXPECT_EQ(installer_->ExitCode(), DWORD{ERROR_SHUTDOWN_IN_PROGRESS});
    EXPECT_TRUE(LinesStartingWith(installerLog_, "registered").empty())
        << "ended only after the registration";
    // The registration ends too, as the system would end it.
    DWORD registrationId = 0;
    ::GetWindowThreadProcessId(dialog, &registrationId);
    const toolkit::UniqueHandle registration(::OpenProcess(SYNCHRONIZE, FALSE, registrationId));
    ASSERT_TRUE(registration);
    ::PostMessageW(dialog, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(::WaitForSingleObject(registration.get(), 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(LinesStartingWith(engineLog_, "attach ").empty()) << "the engine was asked after the end";
}

} // namespace
