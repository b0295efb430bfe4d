#include "engine/engine_install.h"
#include "engine/folder_copy.h"

#include "standins/standin_protocol.h"
#include "support/test_support.h"
#include "toolkit/application.h"
#include "toolkit/error.h"
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct Entry {
    bool folder;
    std::string bytes;
    DWORD attributes; // hidden and system only
    bool operator==(const Entry&) const = default;
};

// Everything below folder, keyed by relative path.
std::map<std::wstring, Entry> ListTree(const std::wstring& folder, const std::wstring& prefix = L"") {
    std::map<std::wstring, Entry> tree;
    WIN32_FIND_DATAW data{};
    const toolkit::UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find)
        return tree;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring relative = prefix + name;
        const DWORD attributes = data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[relative] = {true, {}, attributes};
            tree.merge(ListTree(folder + L"\\" + name, relative + L"\\"));
        } else {
            tree[relative] = {false, ReadFileBytes(folder + L"\\" + name), attributes};
        }
    } while (::FindNextFileW(find.get(), &data));
    return tree;
}

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring CreatedFolder(const std::wstring& path) {
    ::CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

class ScopedCurrentDirectory {
  public:
    explicit ScopedCurrentDirectory(const std::wstring& folder) {
        wchar_t buffer[MAX_PATH] = {};
        previous_.assign(buffer, ::GetCurrentDirectoryW(MAX_PATH, buffer));
        EXPECT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
    }
    ~ScopedCurrentDirectory() { ::SetCurrentDirectoryW(previous_.c_str()); }

  private:
    std::wstring previous_;
};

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
    const std::wstring engineFolder_ = commonFiles_ + L"\\Borland Shared\\BDE";
    const std::wstring payload_ = CreatedFolder(root_ / L"BDE_Temp");
    const std::wstring planted_ = CreatedFolder(root_ / L"current");
    const std::wstring installerLog_ = root_ / L"installer.log";
    ScopedEnvironmentVariable common_{L"CommonProgramFiles", commonFiles_};
    ScopedEnvironmentVariable log_{standin::kInstallerLogVariable, installerLog_};
    ScopedEnvironmentVariable dialog_{standin::kInstallerDialogVariable, std::nullopt};
    ScopedEnvironmentVariable delay_{standin::kInstallerDelayVariable, std::nullopt};
    ScopedEnvironmentVariable engineLog_{standin::kEngineLogVariable, std::nullopt};
    ScopedEnvironmentVariable engineFail_{standin::kEngineFailVariable, std::nullopt};
    ScopedCurrentDirectory current_{planted_};
};

TEST_F(InstallBdeFilesTest, WorkingEngineIsProbedAndLeftAlone) {
    const std::wstring installed = root_ / L"installed";
    ASSERT_TRUE(::CreateDirectoryW(installed.c_str(), nullptr));
    CopyFileOrFail(StandinPath(L"engine\\IDAPI32.DLL"), installed + L"\\IDAPI32.DLL");
    key_.SetString(L"DLLPATH", installed);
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
    const auto payload = ListTree(payload_);
    ASSERT_EQ(payload.at(L"hidden.txt").attributes, DWORD{FILE_ATTRIBUTE_HIDDEN})
        << "Wine keeps no attributes here";
    ASSERT_EQ(payload.at(L"system.dat").attributes, DWORD{FILE_ATTRIBUTE_SYSTEM});

    EXPECT_TRUE(engine::InstallBdeFiles(payload_));

    // Created with its missing parents, the payload inside.
    const auto deployed = ListTree(engineFolder_);
    for (const auto& [path, entry] : payload) {
        SCOPED_TRACE(Narrow(path));
        ASSERT_EQ(deployed.count(path), 1u);
        EXPECT_EQ(deployed.at(path).folder, entry.folder);
        EXPECT_EQ(deployed.at(path).bytes, entry.bytes);
        EXPECT_EQ(deployed.at(path).attributes, entry.attributes);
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
    wchar_t system[MAX_PATH] = {};
    const std::wstring systemFolder(system, ::GetSystemDirectoryW(system, MAX_PATH));
    EXPECT_NE(Lower(toolkit::FromAnsi(registration)).find(Lower(systemFolder + L"\\regsvr32.exe")),
              std::wstring::npos)
        << registration;
    // The engine the installer put in place now answers the probe.
    EXPECT_FALSE(engine::InstallBdeFiles(payload_));
}

TEST_F(InstallBdeFilesTest, OldConfigurationIsGoneBeforeTheInstallerRuns) {
    // An engine folder left from before, with an old configuration file and an older copy of a
    // payload file; the payload brings a configuration file of its own, deleted after the copy.
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", "old configuration");
    WriteFileBytes(engineFolder_ + L"\\readme.txt", "old");
    WriteFileBytes(payload_ + L"\\readme.txt", "new");
    WriteFileBytes(payload_ + L"\\IDAPI32.CFG", "payload configuration");

    EXPECT_TRUE(engine::InstallBdeFiles(payload_));

    EXPECT_EQ(ReadFileBytes(engineFolder_ + L"\\readme.txt"), "new");
    const auto log = InstallerLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("register cfg=absent ", 0), 0u) << log[0];
    EXPECT_FALSE(Exists(engineFolder_ + L"\\IDAPI32.CFG"));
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
        ScopedEnvironmentVariable common(L"CommonProgramFiles", value);
        EXPECT_THROW(engine::InstallBdeFiles(payload_), toolkit::Error);
        EXPECT_EQ(ListTree(planted_).size(), 2u) << "something was created in the current directory";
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

TEST(CopyFolder, RejectsBadPathsBeforeCopyingAnything) {
    TempFolder root;
    const std::wstring source = root / L"source";
    ASSERT_TRUE(::CreateDirectoryW(source.c_str(), nullptr));
    WriteFileBytes(source + L"\\file.txt", "content");
    const std::wstring target = root / L"target";
    // A drive letter that names no drive here.
    const DWORD drives = ::GetLogicalDrives();
    wchar_t missingDrive = L'Y';
    while (missingDrive > L'D' && (drives & (1u << (missingDrive - L'A'))))
        --missingDrive;
    // Paths of exactly the given length, below the temporary folder.
    const auto ofLength = [&](std::size_t length) {
        return root / std::wstring(length - root.Path().size() - 1, L'n');
    };

    const struct {
        std::wstring source;
        std::wstring destination;
        const wchar_t* check; // a part of the message that names the check
    } cases[] = {
        {root / L"missing", target, L"コピー元のフォルダがありません"},
        {source + L"\\file.txt", target, L"コピー元のフォルダがありません"},
        {L"", target, L"コピー元のパスが空です"},
        {source, L"", L"コピー先のパスが空です"},
        {L"source", target, L"コピー元のパスが絶対パスではありません"},
        {source, L"target", L"コピー先のパスが絶対パスではありません"},
        {source, L"C:target", L"コピー先のパスが絶対パスではありません"},
        {source, L"\\target", L"コピー先のパスが絶対パスではありません"},
        {ofLength(260), target, L"コピー元のパスが長すぎます"},
        {source, ofLength(260), L"コピー先のパスが長すぎます"},
        {source + L"|", target, L"コピー元のパスに使えない文字"},
        {source, target + L"\t", L"コピー先のパスに使えない文字"},
        {source, target + std::wstring(1, L'\0') + L"x", L"コピー先のパスに使えない文字"},
        {source, root / L"a\"b", L"コピー先のパスに使えない文字"},
        {source, root / L"a<b", L"コピー先のパスに使えない文字"},
        {source, root / L"a>b", L"コピー先のパスに使えない文字"},
        {source, root / L"a:b", L"コピー先のパスのドライブ名より後にコロン"},
        {source, Lower(source) + L"\\", L"コピー元とコピー先が同じフォルダです"},
        {source, root.Path() + L"/source", L"コピー元とコピー先が同じフォルダです"},
        {source, root / L"x\\..\\source", L"コピー元とコピー先が同じフォルダです"},
        {source, source + L"\\BDE", L"コピー先がコピー元のフォルダの中にあります"},
        {source, Lower(source) + L"\\a\\b", L"コピー先がコピー元のフォルダの中にあります"},
        {source, std::wstring(1, missingDrive) + L":\\BDE", L"コピー先のドライブがありません"},
    };
    const auto before = ListTree(root.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.source) + " -> " + Narrow(c.destination));
        try {
            engine::CopyFolder(c.source, c.destination);
            ADD_FAILURE() << "no error";
        } catch (const toolkit::Error& error) {
            EXPECT_NE(error.Message().find(c.check), std::wstring::npos) << Narrow(error.Message());
        }
        EXPECT_EQ(ListTree(root.Path()).size(), before.size()) << "something was copied or created";
    }
}

TEST(CopyFolder, AcceptsAFullPathJustBelowTheLimit) {
    TempFolder root;
    const std::wstring source = root / L"source";
    ASSERT_TRUE(::CreateDirectoryW(source.c_str(), nullptr));
    const std::wstring destination = root / std::wstring(259 - root.Path().size() - 1, L'n');
    ASSERT_EQ(destination.size(), 259u);
    EXPECT_NO_THROW(engine::CopyFolder(source, destination));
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
    const auto payload = ListTree(source);

    bool copyEnded = false;
    int handled = 0;
    bool handledWhileCopying = false;
    std::size_t entriesCopiedWhenHandled = 0;
    MessageWitness witness([&] {
        ++handled;
        handledWhileCopying = !copyEnded;
        entriesCopiedWhenHandled = ListTree(destination).size();
    });
    ASSERT_TRUE(::PostMessageW(witness.Handle(), WM_APP, 0, 0));

    engine::CopyFolder(source, destination);
    copyEnded = true;
    toolkit::Application::Instance().ProcessMessages();

    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(handledWhileCopying) << "handled only after the copy";
    EXPECT_LT(entriesCopiedWhenHandled, payload.size()) << "handled only once everything was copied";
    EXPECT_TRUE(ListTree(destination) == payload);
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
