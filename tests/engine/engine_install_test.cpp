#include "engine/engine_install.h"
#include "engine/folder_copy.h"

#include "standins/standin_protocol.h"
#include "support/file_holder.h"
#include "support/test_support.h"
#include "toolkit/application.h"
#include "toolkit/error.h"
#include "toolkit/handles.h"
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace testing_support;

namespace {

// A machine without a working engine, its shared files folder in a temporary place whose path has
// spaces, and a current directory that holds programs named like the system's expander and
// registration tool (copies of the sleeper, which do nothing with these arguments).
class InstallBdeFilesTest : public testing::Test {
  protected:
    InstallBdeFilesTest() {
        CopyFileOrFail(StandinPath(L"helpers\\sleeper.exe"), planted_ + L"\\expand.exe");
        CopyFileOrFail(StandinPath(L"helpers\\sleeper.exe"), planted_ + L"\\regsvr32.exe");
        CopyFileOrFail(StandinPath(L"payload\\bdeinst.cab"), payload_ + L"\\bdeinst.cab");
    }

    std::vector<std::string> InstallerLog() const { return ReadLines(installerLog_); }

    ScopedEngineKey key_;
    TempFolder root_{L"install test"};
    const std::wstring commonFiles_ = root_ / L"Common Files";
    const std::wstring engineFolder_ = commonFiles_ + kEngineFolderBelow;
    const std::wstring payload_ = CreatedFolder(root_ / L"BDE_Temp");
    const std::wstring planted_ = CreatedFolder(root_ / L"current");
    const std::wstring installerLog_ = root_ / L"installer.log";
    ScopedCommonProgramFiles common_{commonFiles_};
    StandinEnvironment standins_{.installerLog = installerLog_};
    ScopedCurrentDirectory current_{planted_};
};

TEST_F(InstallBdeFilesTest, WorkingEngineIsProbedAndLeftAlone) {
    key_.SetLibraryFolder(AddStandinEngine(root_ / L"installed"));
    const std::wstring engineLog = root_ / L"engine.log";
    ScopedEnvironmentVariable logged(standin::kEngineLogVariable, engineLog);

    EXPECT_FALSE(engine::InstallBdeFiles(payload_));

    std::vector<std::string> calls;
    for (const auto& line : ReadLines(engineLog)) {
        const std::string entry = line.substr(0, line.find(' '));
        if (entry != "attach" && entry != "detach")
            calls.push_back(entry);
    }
    // Nothing was bound by ordinal, so releasing the library has nothing to tell it.
    EXPECT_EQ(calls, (std::vector<std::string>{"DbiInitFn", "DbiExit"}));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(ReadLines(engineLog).back(), "detach") << "the engine stayed loaded";
    EXPECT_FALSE(Exists(commonFiles_));
    EXPECT_FALSE(Exists(installerLog_));
}

TEST_F(InstallBdeFilesTest, FreshInstallCopiesThePayloadAndRunsTheSystemPrograms) {
    // Subfolders (one empty), hidden and system files: the payload is copied whole.
    for (const wchar_t* folder : {L"\\sub", L"\\sub\\deeper", L"\\sub\\empty"})
        ASSERT_TRUE(::CreateDirectoryW((payload_ + folder).c_str(), nullptr));
    WriteFileBytes(payload_ + L"\\sub\\deeper\\note.txt", "deep");
    WriteFileBytes(payload_ + L"\\hidden.txt", "hidden");
    WriteFileBytes(payload_ + L"\\system.dat", "system");
    WriteFileBytes(payload_ + L"\\.dotfile", "dot");
    ASSERT_TRUE(::SetFileAttributesW((payload_ + L"\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW((payload_ + L"\\system.dat").c_str(), FILE_ATTRIBUTE_SYSTEM));
    const Tree payload = Snapshot(payload_);
    ASSERT_EQ(payload.at(L"hidden.txt").attributes, DWORD{FILE_ATTRIBUTE_HIDDEN})
        << "Wine keeps no attributes here";
    ASSERT_EQ(payload.at(L"system.dat").attributes, DWORD{FILE_ATTRIBUTE_SYSTEM});

    EXPECT_TRUE(engine::InstallBdeFiles(payload_));

    // Created with its missing parents, the payload inside: folders, bytes and attributes.
    const Tree deployed = Snapshot(engineFolder_);
    for (const auto& [path, entry] : payload) {
        SCOPED_TRACE(Narrow(path));
        ASSERT_EQ(deployed.count(path), 1u);
        EXPECT_EQ(deployed.at(path), entry);
    }
    // The system's expander took the library out of the archive (a planted one would not have),
    // then the system's registration tool registered it, silently, by its quoted path.
    ASSERT_TRUE(Exists(engineFolder_ + L"\\BdeInst.dll")) << "the archive was not expanded";
    const auto log = InstallerLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "registered");
    const std::string registration = log[0];
    EXPECT_EQ(registration.rfind("register cfg=absent cmdline=", 0), 0u) << registration;
    EXPECT_NE(registration.find(" /s \"" + toolkit::ToAnsi(engineFolder_) + "\\BdeInst.dll\""),
              std::string::npos)
        << registration;
    EXPECT_NE(
        Lower(toolkit::FromAnsi(registration)).find(Lower(ConfigurationSystemFolder() + L"\\regsvr32.exe")),
        std::wstring::npos)
        << registration;
    // The engine the installer put in place now answers the probe.
    EXPECT_FALSE(engine::InstallBdeFiles(payload_));
}

// What an engine folder holds before the installation, and what of the configuration it holds after.
struct ConfigurationCase {
    const char* name;
    std::map<std::wstring, std::string> before; // files in the engine folder
    const char* payloadConfiguration;           // the payload's own IDAPI32.CFG; none when null
    Tree after;                                 // ConfigurationEntries
};

TEST_F(InstallBdeFilesTest, OldConfigurationIsMovedAsideBeforeTheInstallerRuns) {
    const std::string administrators = kAdministratorsConfiguration;
    const ConfigurationCase cases[] = {
        {"configured",
         {{L"IDAPI32.CFG", administrators}},
         nullptr,
         {{L"IDAPI32.CFG.1.bak", {administrators}}}},
        {"payload brings its own",
         {{L"IDAPI32.CFG", administrators}},
         "payload configuration",
         {{L"IDAPI32.CFG.1.bak", {administrators}}}},
        // A backup of that name, whoever made it, is never overwritten.
        {"a backup there already",
         {{L"IDAPI32.CFG", administrators}, {L"IDAPI32.CFG.1.bak", "earlier"}},
         nullptr,
         {{L"IDAPI32.CFG.1.bak", {"earlier"}}, {L"IDAPI32.CFG.2.bak", {administrators}}}},
        {"only the payload's", {}, "payload configuration", {}},
        {"none", {}, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEngineKey::Remove();
        RemoveTree(commonFiles_);
        RemoveTree(installerLog_);
        RemoveTree(payload_ + L"\\IDAPI32.CFG");
        ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
        for (const auto& [name, bytes] : c.before)
            WriteFileBytes(engineFolder_ + L"\\" + name, bytes);
        // Other files of the payload still overwrite theirs.
        WriteFileBytes(engineFolder_ + L"\\readme.txt", "old");
        WriteFileBytes(payload_ + L"\\readme.txt", "new");
        if (c.payloadConfiguration)
            WriteFileBytes(payload_ + L"\\IDAPI32.CFG", c.payloadConfiguration);

        EXPECT_TRUE(engine::InstallBdeFiles(payload_));

        EXPECT_EQ(ConfigurationEntries(engineFolder_), c.after);
        EXPECT_EQ(ReadFileBytes(engineFolder_ + L"\\readme.txt"), "new");
        const auto log = InstallerLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].rfind("register cfg=absent ", 0), 0u) << log[0];
    }
}

TEST_F(InstallBdeFilesTest, EveryInstallationKeepsItsOwnBackup) {
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", "first configuration");
    EXPECT_TRUE(engine::InstallBdeFiles(payload_));
    // The engine installed is lost again, its configuration made anew meanwhile.
    ScopedEngineKey::Remove();
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", "second configuration");

    EXPECT_TRUE(engine::InstallBdeFiles(payload_));

    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG.1.bak", {"first configuration"}},
                                                         {L"IDAPI32.CFG.2.bak", {"second configuration"}}}));
    const auto registered = LinesStartingWith(installerLog_, "register ");
    ASSERT_EQ(registered.size(), 2u);
    for (const std::string& line : registered)
        EXPECT_EQ(line.rfind("register cfg=absent ", 0), 0u) << line;
}

// What the window does after a failed installation: the deployment again, although the engine now works.
TEST_F(InstallBdeFilesTest, DeploymentRunsOverAWorkingEngine) {
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", "first configuration");
    EXPECT_TRUE(engine::InstallBdeFiles(payload_));
    ASSERT_FALSE(engine::InstallBdeFiles(payload_)) << "the installed engine does not work";
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", "second configuration");
    WriteFileBytes(payload_ + L"\\readme.txt", "mended");

    engine::DeploymentAccount account;
    engine::DeployBdeFiles(payload_, account);

    EXPECT_EQ(ReadFileBytes(engineFolder_ + L"\\readme.txt"), "mended");
    EXPECT_TRUE(account.skipped.empty());
    EXPECT_TRUE(account.installerLibraryExtracted);
    EXPECT_EQ(account.registration.exitCode, std::optional<DWORD>{0});
    EXPECT_EQ(LinesStartingWith(installerLog_, "register ").size(), 2u);
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG.1.bak", {"first configuration"}},
                                                         {L"IDAPI32.CFG.2.bak", {"second configuration"}}}));
}

// An installer library that an earlier deployment left and a program still holds is not the one the
// expander was asked for: it may be an older engine's, and the deployment does not count it, telling why
// it stayed. One that the program holds with write sharing, the expander writes over: judged once the
// expander has ended, that one counts.
TEST_F(InstallBdeFilesTest, EarlierInstallerLibraryCountsOnlyWhenThisDeploymentWroteIt) {
    const struct {
        const wchar_t* sharing; // of the program that holds the earlier library
        bool extracted;
    } cases[] = {{L"none", false}, {L"read-write", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.sharing));
        ScopedEngineKey::Remove();
        RemoveTree(commonFiles_);
        ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
        const std::wstring library = engineFolder_ + L"\\BdeInst.dll";
        WriteFileBytes(library, "an earlier deployment's");
        engine::DeploymentAccount account;
        {
            const FileHolder holder(library, c.sharing);
            engine::DeployBdeFiles(payload_, account);
        }
        EXPECT_EQ(account.installerLibraryExtracted, c.extracted);
        EXPECT_EQ(account.expander.exitCode == std::optional<DWORD>{0}, c.extracted);
        EXPECT_EQ(account.earlierLibraryError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_NE(ReadFileBytes(library) == "an earlier deployment's", c.extracted);
    }
}

// The record of the installation: there once the deployment has changed something, naming the backup of
// the old configuration and each program started; where it cannot be written, nothing is changed.
TEST_F(InstallBdeFilesTest, RecordNamesTheBackupAndTheProgramsOrNothingIsChanged) {
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", kAdministratorsConfiguration);
    {
        SCOPED_TRACE("written");
        engine::DeploymentAccount account;
        engine::DeployBdeFiles(payload_, account);
        ASSERT_TRUE(account.Complete());
        const std::optional<engine::InstallationRecord> record =
            engine::ReadInstallationRecord(engineFolder_);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->backup, L"IDAPI32.CFG.1.bak");
        ASSERT_EQ(record->programs.size(), 2u);
        EXPECT_EQ(record->programs[0].name, L"expand.exe");
        EXPECT_EQ(record->programs[1].name, L"regsvr32.exe");
        for (const engine::RecordedProgram& program : record->programs)
            EXPECT_NE(program.start.id, 0u);
        EXPECT_EQ(record->programs, account.programs);
        EXPECT_EQ(account.configurationBackup, L"IDAPI32.CFG.1.bak");
        // For the administrator who finds it, in Notepad.
        EXPECT_EQ(ReadFileBytes(engineFolder_ + L"\\BDEInstaller.installing.txt").substr(0, 2), "\xFF\xFE");
    }
    {
        SCOPED_TRACE("not to be written");
        RemoveTree(commonFiles_);
        RemoveTree(installerLog_);
        ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
        WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", kAdministratorsConfiguration);
        // Its file cannot be made where a folder has taken its name.
        ASSERT_TRUE(
            ::CreateDirectoryW((engineFolder_ + L"\\BDEInstaller.installing.txt.new").c_str(), nullptr));
        const Tree before = Snapshot(engineFolder_);

        engine::DeploymentAccount account;
        engine::DeployBdeFiles(payload_, account);

        EXPECT_NE(account.recordError, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_FALSE(account.Complete());
        EXPECT_FALSE(account.expander.Attempted());
        EXPECT_FALSE(account.registration.Attempted());
        EXPECT_EQ(Snapshot(engineFolder_), before);
        EXPECT_FALSE(Exists(installerLog_));
    }
}

// A deployment that did not do everything, whose engine installer made no configuration (here the
// archive holds no installer library), puts the configuration it moved aside back under its name; a
// backup named by the record of a press that was cut off is put back too.
TEST_F(InstallBdeFilesTest, DeploymentThatDidNotDoEverythingPutsTheConfigurationBack) {
    CopyFileOrFail(TestBinFolder() + L"reliability\\without-library.cab", payload_ + L"\\bdeinst.cab");
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", kAdministratorsConfiguration);
    engine::DeploymentAccount account;
    engine::DeployBdeFiles(payload_, account);
    EXPECT_FALSE(account.Complete());
    EXPECT_EQ(account.configurationBackup, L"");
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG", {kAdministratorsConfiguration}}}));
    EXPECT_EQ(
        engine::ReadInstallationRecord(engineFolder_).value_or(engine::InstallationRecord{L"?", {}}).backup,
        L"");

    // A press cut off after it moved the configuration aside.
    ASSERT_TRUE(::MoveFileW((engineFolder_ + L"\\IDAPI32.CFG").c_str(),
                            (engineFolder_ + L"\\IDAPI32.CFG.1.bak").c_str()));
    ASSERT_EQ(engine::WriteInstallationRecord(engineFolder_, {L"IDAPI32.CFG.1.bak", {}}),
              static_cast<DWORD>(ERROR_SUCCESS));
    engine::DeployBdeFiles(payload_, account);
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG", {kAdministratorsConfiguration}}}));
}

// A configuration that cannot be moved aside stays as it is: not deleted, and not overwritten by the
// payload's, which a program holding it with write sharing would let a copy do.
TEST_F(InstallBdeFilesTest, ConfigurationThatCannotBeMovedStaysAsItIs) {
    const std::string administrators = kAdministratorsConfiguration;
    const struct {
        const char* name;
        const wchar_t* sharing; // of the program that holds IDAPI32.CFG; a folder of that name when null
        DWORD attributes = 0;   // given to the held file
    } cases[] = {
        {"held, sharing reading and writing", L"read-write"},
        {"held, sharing nothing", L"none"},
        // The copy clears these only on the files it replaces.
        {"held, read-only and hidden", L"read-write", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {"a folder of that name", nullptr}};
    WriteFileBytes(payload_ + L"\\IDAPI32.CFG", "payload configuration");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEngineKey::Remove();
        RemoveTree(commonFiles_);
        RemoveTree(installerLog_);
        const std::wstring configuration = engineFolder_ + L"\\IDAPI32.CFG";
        ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
        Tree before;
        std::optional<FileHolder> holder;
        if (c.sharing) {
            WriteFileBytes(configuration, administrators);
            holder.emplace(configuration, c.sharing);
            if (c.attributes) {
                ASSERT_TRUE(::SetFileAttributesW(configuration.c_str(), c.attributes));
            }
            before = {{L"IDAPI32.CFG", {administrators, c.attributes}}};
        } else {
            ASSERT_TRUE(::CreateDirectoryW(configuration.c_str(), nullptr));
            WriteFileBytes(configuration + L"\\aliases.txt", administrators);
            before = {{L"IDAPI32.CFG", {}}, {L"IDAPI32.CFG\\aliases.txt", {administrators}}};
        }

        EXPECT_TRUE(engine::InstallBdeFiles(payload_));

        const auto log = InstallerLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].rfind("register cfg=present ", 0), 0u) << log[0];
        holder.reset();
        EXPECT_EQ(ConfigurationEntries(engineFolder_), before);
    }
}

// A copy that refuses its paths has copied nothing, and the old configuration is where it was.
TEST_F(InstallBdeFilesTest, RefusedCopyLeavesTheOldConfigurationInPlace) {
    const struct {
        const char* name;
        std::wstring commonFiles;
        std::wstring payload;
    } cases[] = {{"missing payload", commonFiles_, root_ / L"missing"},
                 {"engine folder inside the payload", payload_ + L"\\Common Files", payload_}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCommonProgramFiles common(c.commonFiles);
        const std::wstring engineFolder = c.commonFiles + kEngineFolderBelow;
        ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder.c_str(), nullptr), ERROR_SUCCESS);
        WriteFileBytes(engineFolder + L"\\IDAPI32.CFG", kAdministratorsConfiguration);

        EXPECT_THROW(engine::InstallBdeFiles(c.payload), toolkit::Error);

        EXPECT_EQ(ConfigurationEntries(engineFolder),
                  (Tree{{L"IDAPI32.CFG", {kAdministratorsConfiguration}}}));
        EXPECT_FALSE(Exists(installerLog_));
        EXPECT_FALSE(engine::ReadInstallationRecord(engineFolder)) << "a record, although nothing changed";
    }
}

// Confirms every visible installer dialog, as the main window's hook does while messages are pumped.
void CALLBACK ConfirmInstallerDialogs(HWND, UINT, UINT_PTR, DWORD) {
    for (const wchar_t* className : {L"TMessageForm", L"TOKBottomDlg"}) {
        const HWND dialog = ::FindWindowW(className, nullptr);
        if (dialog != nullptr && ::IsWindowVisible(dialog))
            ::PostMessageW(dialog, WM_KEYDOWN, VK_RETURN, 0);
    }
}

TEST_F(InstallBdeFilesTest, InstallerDialogIsServedWhileTheRegistrationRuns) {
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, ConfirmInstallerDialogs);
    ASSERT_NE(timer, 0u);
    for (const std::wstring className : {L"TMessageForm", L"TOKBottomDlg"}) {
        SCOPED_TRACE(Narrow(className));
        ScopedEnvironmentVariable dialog(standin::kInstallerDialogVariable, className);
        // Each round starts without the engine the last one installed.
        ScopedEngineKey::Remove();
        RemoveTree(commonFiles_);
        ::DeleteFileW(installerLog_.c_str());

        EXPECT_TRUE(engine::InstallBdeFiles(payload_));

        auto log = InstallerLog();
        ASSERT_EQ(log.size(), 4u);
        log.erase(log.begin());
        const std::string name = Narrow(className);
        EXPECT_EQ(log, (std::vector<std::string>{"dialog " + name + " shown", "dialog " + name + " confirmed",
                                                 "registered"}));
    }
    ::KillTimer(nullptr, timer);
}

TEST_F(InstallBdeFilesTest, UnusableSharedFilesFolderRaisesBeforeAnythingRuns) {
    // Unset, the reference stays unexpanded: a relative path below the current directory.
    // Too long, the expansion is empty.
    const std::optional<std::wstring> values[] = {std::nullopt, L"C:\\" + std::wstring(300, L'x')};
    for (const auto& value : values) {
        SCOPED_TRACE(value ? "too long" : "unset");
        ScopedCommonProgramFiles common(value);
        EXPECT_THROW(engine::InstallBdeFiles(payload_), toolkit::Error);
        EXPECT_EQ(Snapshot(planted_).size(), 2u) << "something was created in the current directory";
        EXPECT_FALSE(Exists(installerLog_));
    }
}

TEST(ExpandEnvPath, ExpandsReferencesWithinTheBuffer) {
    ScopedEnvironmentVariable shared(L"BDETEST_SHARED", L"C:\\Program Files\\Common Files");
    // "C:\" + the variable makes an expansion of exactly the given length.
    const auto ofLength = [](std::size_t length) { return L"C:\\" + std::wstring(length - 3, L'y'); };
    ScopedEnvironmentVariable fits(L"BDETEST_259", ofLength(259));
    ScopedEnvironmentVariable tooLong(L"BDETEST_260", ofLength(260));
    const struct {
        const wchar_t* text;
        std::wstring expected;
    } cases[] = {
        {L"%BDETEST_SHARED%\\Borland Shared\\BDE", L"C:\\Program Files\\Common Files\\Borland Shared\\BDE"},
        {L"%BDETEST_UNSET%\\BDE", L"%BDETEST_UNSET%\\BDE"},
        {L"%BDETEST_259%", ofLength(259)},
        {L"%BDETEST_260%", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(engine::ExpandEnvPath(c.text), c.expected);
    }
}

// A window of the test's own, message-only, that runs onMessage when WM_APP reaches it.
class MessageWitness {
  public:
    explicit MessageWitness(std::function<void()> onMessage) : onMessage_(std::move(onMessage)) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"MessageWitness";
        ::RegisterClassW(&windowClass);
        window_.reset(::CreateWindowExW(0, L"MessageWitness", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr));
        EXPECT_TRUE(window_);
        ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    HWND Handle() const { return window_.get(); }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<MessageWitness*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (msg == WM_APP && self) {
            self->onMessage_();
            return 0;
        }
        return ::DefWindowProcW(window, msg, wParam, lParam);
    }

    std::function<void()> onMessage_;
    toolkit::UniqueWindow window_;
};

// A message that waits when the copy starts is handled while the copy runs, between its files.
TEST(CopyFolder, AnswersMessagesBetweenFiles) {
    TempFolder root;
    const std::wstring source = CreatedFolder(root / L"payload");
    const std::wstring destination = root / L"copy";
    for (int i = 0; i < 300; ++i) {
        const std::wstring folder = CreatedFolder(source + L"\\folder" + std::to_wstring(i / 50));
        WriteFileBytes(folder + L"\\file" + std::to_wstring(i) + L".dat", std::string(1024, 'a' + i % 26));
    }
    const Tree payload = Snapshot(source);

    bool copyEnded = false;
    int handled = 0;
    bool handledWhileCopying = false;
    std::size_t entriesCopiedWhenHandled = 0;
    MessageWitness witness([&] {
        ++handled;
        handledWhileCopying = !copyEnded;
        entriesCopiedWhenHandled = Snapshot(destination).size();
    });
    ASSERT_TRUE(::PostMessageW(witness.Handle(), WM_APP, 0, 0));

    engine::CopyFolder(source, destination);
    copyEnded = true;
    toolkit::Application::Instance().ProcessMessages();

    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(handledWhileCopying) << "handled only after the copy";
    EXPECT_LT(entriesCopiedWhenHandled, payload.size()) << "handled only once everything was copied";
    EXPECT_TRUE(Snapshot(destination) == payload);
}

// What the copy could not bring it answers, by the path below the payload and the system's error, and
// it still brings all the rest: a file held open by a program, and a folder whose name a file takes,
// with everything in it.
TEST(CopyFolder, AnswersTheEntriesItCouldNotCopy) {
    TempFolder root;
    const std::wstring source = CreatedFolder(root / L"payload");
    const std::wstring destination = CreatedFolder(root / L"copy");
    WriteFileBytes(source + L"\\IDAPI32.DLL", "new engine");
    WriteFileBytes(source + L"\\bdeinst.cab", "archive");
    WriteFileBytes(CreatedFolder(source + L"\\drivers") + L"\\driver.dll", "driver");
    WriteFileBytes(CreatedFolder(source + L"\\drivers\\sub") + L"\\sub.dll", "sub");
    WriteFileBytes(destination + L"\\IDAPI32.DLL", "old engine");
    WriteFileBytes(destination + L"\\drivers", "a file in the folder's place");
    const FileHolder holder(destination + L"\\IDAPI32.DLL", L"none");

    const std::vector<engine::SkippedEntry> skipped = engine::CopyFolder(source, destination);

    std::map<std::wstring, std::pair<DWORD, bool>> answered; // the error, and whether a folder
    for (const engine::SkippedEntry& entry : skipped)
        answered[entry.path] = {entry.error, entry.folder};
    const std::map<std::wstring, std::pair<DWORD, bool>> expected = {
        {L"IDAPI32.DLL", {ERROR_SHARING_VIOLATION, false}}, {L"drivers", {ERROR_ALREADY_EXISTS, true}}};
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(skipped.size(), expected.size()) << "an entry answered twice";
    EXPECT_EQ(ReadLines(destination + L"\\bdeinst.cab"), std::vector<std::string>{"archive"});
}

std::map<std::wstring, DWORD> ByPath(const std::vector<engine::SkippedEntry>& skipped) {
    std::map<std::wstring, DWORD> errors;
    for (const engine::SkippedEntry& entry : skipped)
        errors[entry.path] = entry.error;
    return errors;
}

// Folder links in the payload: one to the folder above, which the copy would go round and
// round, and one to a folder outside the payload. Neither is followed nor made, and both are answered.
TEST(CopyFolder, LeavesFolderLinksOutAndAnswersThem) {
    TempFolder root;
    const std::wstring source = CreatedFolder(root / L"payload");
    const std::wstring destination = root / L"copy";
    WriteFileBytes(source + L"\\bdeinst.cab", "archive");
    const FolderLinksInTree links(source);

    const auto skipped = engine::CopyFolder(source, destination);

    EXPECT_EQ(Snapshot(destination),
              (Tree{{L"bdeinst.cab", {"archive"}}, {L"drivers", {}}, {L"drivers\\driver.txt", {"driver"}}}));
    EXPECT_EQ(ByPath(skipped), (std::map<std::wstring, DWORD>{{L"drivers\\loop", engine::kLinkError},
                                                              {L"outside", engine::kLinkError}}));
}

// Wine shows a link to a file as a plain file, so the copy's step is handed a real entry's find data
// marked as each kind of reparse point. A link is left out (CopyFileExW would copy what it names);
// other reparse points hold the payload's content and are copied.
TEST(CopyFolder, LeavesFileLinksOutAndCopiesOtherReparsePoints) {
    TempFolder root;
    const std::wstring source = CreatedFolder(root / L"payload");
    const std::wstring destination = CreatedFolder(root / L"copy");
    WriteFileBytes(source + L"\\IDAPI32.DLL", "engine");
    CreatedFolder(source + L"\\drivers");
    const struct {
        const char* name;
        const wchar_t* entry;
        DWORD tag;
        bool link;
    } cases[] = {
        {"symbolic link to a file", L"IDAPI32.DLL", IO_REPARSE_TAG_SYMLINK, true},
        {"file link without a tag", L"IDAPI32.DLL", 0, true},
        {"cloud placeholder of a file", L"IDAPI32.DLL", IO_REPARSE_TAG_CLOUD_3, false},
        {"deduplicated file", L"IDAPI32.DLL", IO_REPARSE_TAG_DEDUP, false},
        {"junction", L"drivers", IO_REPARSE_TAG_MOUNT_POINT, true},
        {"cloud placeholder of a folder", L"drivers", IO_REPARSE_TAG_CLOUD, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring target = destination + L"\\" + c.entry;
        RemoveTree(target);
        WIN32_FIND_DATAW entry{};
        ASSERT_TRUE(toolkit::UniqueFind(::FindFirstFileW((source + L"\\" + c.entry).c_str(), &entry)));
        const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        entry.dwReserved0 = c.tag;
        std::vector<engine::SkippedEntry> skipped;

        const bool walkedInto = engine::detail::CopyEntry(source, destination, c.entry, entry, skipped);

        if (c.link) {
            EXPECT_FALSE(Exists(target)) << "the link was followed or made";
            EXPECT_EQ(ByPath(skipped), (std::map<std::wstring, DWORD>{{c.entry, engine::kLinkError}}));
        } else {
            EXPECT_TRUE(Exists(target)) << "not copied";
            if (!folder) {
                EXPECT_EQ(ReadFileBytes(target), "engine");
            }
            EXPECT_TRUE(skipped.empty());
        }
        EXPECT_EQ(walkedInto, folder && !c.link);
    }
}

// Within a large file the system calls the copy's progress routine after each chunk. Wine's
// CopyFileExW never calls it, so the routine is called here as the system would.
TEST(CopyFolder, ProgressRoutineAnswersMessagesAndLetsTheCopyGoOn) {
    int handled = 0;
    MessageWitness witness([&] { ++handled; });
    ASSERT_TRUE(::PostMessageW(witness.Handle(), WM_APP, 0, 0));
    const LARGE_INTEGER total{{64u << 20, 0}};
    const LARGE_INTEGER done{{1u << 20, 0}};

    EXPECT_EQ(engine::detail::CopyProgress(total, done, total, done, 1, CALLBACK_CHUNK_FINISHED, nullptr,
                                           nullptr, nullptr),
              static_cast<DWORD>(PROGRESS_CONTINUE));
    EXPECT_EQ(handled, 1);
}

} // namespace
