// The install command's refusals: missing rights, the program's folder out of reach and a missing archive,
// each reported alone.
#include "app/failure_report.h"
#include "app/main_window.h"
#include "engine/installation_record.h"
#include "support/message_box_watcher.h"
#include "support/test_support.h"
#include "toolkit/application.h"
#include "toolkit/file_lock.h"
#include "toolkit/process_tree.h"
#include "toolkit/scope_exit.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

constexpr wchar_t kCaption[] = L"BDE インストール";

struct Refusal {
    const char* name;
    bool admin;
    std::function<void(const std::wstring& payload)> preparePayload;
    const wchar_t* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal;
// failures then print the case's name instead of raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

// A press that is refused: one warning, then the window idle again with nothing changed. The program's
// folder is one of the test's own: the one beside the test programs is every configuration's.
class RefusedPress {
  protected:
    void SetUp() { toolkit::Application::Instance().Initialize(); }

    void PressAndExpectOneWarning(TForm1& form, const std::wstring& text) {
        form.Show();
        const std::vector<ShownMessageBox> boxes = ClickAndReadBoxes(form.Button1.Handle());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, kCaption);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].icon, ::LoadIconW(nullptr, IDI_WARNING));
        EXPECT_EQ(boxes[0].owner, form.Handle());

        // Idle again: nothing disabled, nothing closed, no engine folder made.
        EXPECT_TRUE(form.Button1.Enabled());
        EXPECT_TRUE(form.Button2.Enabled());
        EXPECT_TRUE(::IsWindowVisible(form.Handle()));
        toolkit::Application::Instance().ProcessMessages();
        EXPECT_FALSE(toolkit::Application::Instance().Terminated());
        if (!engineFolderThere_) {
            EXPECT_FALSE(Exists(commonFiles_ / L"Borland Shared"));
        }
    }

    bool engineFolderThere_ = false;

    TempFolder programFolder_{L"program folder"};
    // The deployment would create the engine folder here.
    TempFolder commonFiles_{L"common files"};
    // Must stay below commonFiles_: members are built in order, and this one takes the folder's
    // path.
    ScopedCommonProgramFiles commonFilesVariable_{commonFiles_.Path()};
};

class InstallRefusal : public RefusedPress, public ::testing::TestWithParam<Refusal> {
  protected:
    void SetUp() override { RefusedPress::SetUp(); }
};

TEST_P(InstallRefusal, ShowsOneWarningAndLeavesEverythingAsItWas) {
    const Refusal& refusal = GetParam();
    refusal.preparePayload(programFolder_ / L"BDE_Temp");
    TForm1 form;
    form.ProgramFolder.path = programFolder_.Path() + L"\\";
    form.UserIsAdmin = [&] { return refusal.admin; };
    PressAndExpectOneWarning(form, refusal.text);
}

void WithArchive(const std::wstring& payload) {
    ASSERT_TRUE(::CreateDirectoryW(payload.c_str(), nullptr));
    WriteFileBytes(payload + L"\\bdeinst.cab", "not looked at");
}

INSTANTIATE_TEST_SUITE_P(
    Preconditions, InstallRefusal,
    ::testing::Values(
        // Without rights nothing else is checked: the archive is there and would pass.
        Refusal{"NotAnAdministrator", false, WithArchive, L"管理者権限で実行してください"},
        Refusal{
            "ArchiveMissing", true,
            [](const std::wstring& payload) { ASSERT_TRUE(::CreateDirectoryW(payload.c_str(), nullptr)); },
            L"bdeinst.cab ファイルがありません"},
        Refusal{"FolderNamedLikeTheArchive", true,
                [](const std::wstring& payload) {
                    ASSERT_TRUE(::CreateDirectoryW(payload.c_str(), nullptr));
                    ASSERT_TRUE(::CreateDirectoryW((payload + L"\\bdeinst.cab").c_str(), nullptr));
                },
                L"bdeinst.cab ファイルがありません"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's folder as the system answers for it, and what the press says: the folder out of reach
// before any look for the archive, or the archive's own warning where the folder answers.
struct FolderAnswer {
    const char* name;
    // The program's folder, with its trailing delimiter, made below the test's folder where it is one.
    std::function<std::wstring(const std::wstring& testFolder)> programFolder;
    // Where Wine cannot give the answer: what the question about BDE_Temp answers instead.
    DWORD(WINAPI* answer)(LPCWSTR path);
    DWORD outOfReach; // the error the warning names, or 0 for the archive's warning
    // The folder that the warning names; empty for the program's folder without its last delimiter.
    std::wstring folderShown = {};
};

void PrintTo(const FolderAnswer& answer, std::ostream* out) {
    *out << answer.name;
}

template <DWORD kError> DWORD WINAPI Answers(LPCWSTR) {
    ::SetLastError(kError);
    return INVALID_FILE_ATTRIBUTES;
}

constexpr wchar_t kArchiveWarning[] = L"bdeinst.cab ファイルがありません";

class ProgramFolderAnswer : public RefusedPress, public ::testing::TestWithParam<FolderAnswer> {
  protected:
    void SetUp() override { RefusedPress::SetUp(); }
};

TEST_P(ProgramFolderAnswer, OutOfReachIsWarnedBeforeTheArchiveIsLookedFor) {
    const FolderAnswer& row = GetParam();
    TForm1 form;
    form.UserIsAdmin = [] { return true; };
    const std::wstring programFolder = row.programFolder(programFolder_.Path());
    form.ProgramFolder.path = programFolder;
    if (row.answer)
        form.ProgramFolder.getFileAttributes = row.answer;
    if (!row.outOfReach) {
        PressAndExpectOneWarning(form, kArchiveWarning);
        return;
    }
    // The folder as the program names it and the system's reason, as the failure report gives an error.
    const std::wstring reason = SystemMessage(row.outOfReach);
    EXPECT_FALSE(reason.empty());
    const std::wstring shown =
        row.folderShown.empty() ? programFolder.substr(0, programFolder.size() - 1) : row.folderShown;
    PressAndExpectOneWarning(
        form, L"このツールのフォルダーにアクセスできません: " + shown + L" (エラー " +
                  std::to_wstring(row.outOfReach) + L": " + reason +
                  L")\r\nこのツールをフォルダーごとローカル ディスクにコピーして実行してください"
                  L"\r\nまたは \\\\サーバー名\\共有名\\… のパスから実行してください");
}

using ProgramFolderOf = std::function<std::wstring(const std::wstring& testFolder)>;

// The program's folder below the test's folder, with an empty BDE_Temp in it or without.
ProgramFolderOf Below(const wchar_t* relative, bool payloadFolder = false) {
    return [=](const std::wstring& test) {
        if (payloadFolder)
            CreatedFolder(test + L"\\BDE_Temp");
        return test + L"\\" + relative;
    };
}
ProgramFolderOf At(const wchar_t* folder) {
    return [=](const std::wstring&) { return std::wstring(folder); };
}

const std::wstring kMissingDrive = std::wstring(1, MissingDrive()) + L":";

INSTANTIATE_TEST_SUITE_P(
    Answers, ProgramFolderAnswer,
    ::testing::Values(
        // The folder answers: the archive decides, whether BDE_Temp is there or not.
        FolderAnswer{"PayloadFolderThere", Below(L"", true), nullptr, 0},
        FolderAnswer{"NoPayloadFolder", Below(L""), nullptr, 0},
        // The folder itself is not there any more, or its drive is not: the path is not found.
        FolderAnswer{"FolderGone", Below(L"gone\\"), nullptr, ERROR_PATH_NOT_FOUND},
        FolderAnswer{"DriveNotFound", [](const std::wstring&) { return kMissingDrive + L"\\BDE\\"; }, nullptr,
                     ERROR_PATH_NOT_FOUND, kMissingDrive + L"\\BDE"},
        // Windows' answers that Wine does not give.
        FolderAnswer{"NetworkPathGone", At(L"\\\\fs01\\tools\\BDE\\"), Answers<ERROR_BAD_NETPATH>,
                     ERROR_BAD_NETPATH, L"\\\\fs01\\tools\\BDE"},
        FolderAnswer{"ShareGone", At(L"\\\\fs01\\tools\\BDE\\"), Answers<ERROR_BAD_NET_NAME>,
                     ERROR_BAD_NET_NAME, L"\\\\fs01\\tools\\BDE"},
        FolderAnswer{"AccessDenied", At(L"Z:\\BDE\\"), Answers<ERROR_ACCESS_DENIED>, ERROR_ACCESS_DENIED,
                     L"Z:\\BDE"},
        // A card reader's drive without its card: the drive's root is named with its delimiter.
        FolderAnswer{"DeviceNotReady", At(L"E:\\"), Answers<ERROR_NOT_READY>, ERROR_NOT_READY, L"E:\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock that keeps one installation at a time on the machine, as a press meets it after its rights and
// archive have passed: held by another copy, not to be opened at all (a folder of its name, made here in
// the prefix's shared program files, where the lock lives), and each with its own warning.
class LockedPress : public RefusedPress, public ::testing::Test {
  protected:
    void SetUp() override {
        RefusedPress::SetUp();
        WithArchive(programFolder_ / L"BDE_Temp");
        form_.ProgramFolder.path = programFolder_.Path() + L"\\";
        form_.UserIsAdmin = [] { return true; };
        wchar_t folder[MAX_PATH] = {};
        ASSERT_EQ(
            ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder),
            S_OK);
        lockPath_ = std::wstring(folder) + L"\\BDEInstaller.lock";
    }

    TForm1 form_;
    std::wstring lockPath_;
};

TEST_F(LockedPress, HeldByAnotherCopyWarnsOfThatInstallation) {
    const toolkit::FileLock another(lockPath_);
    ASSERT_TRUE(another.Taken());
    PressAndExpectOneWarning(form_,
                             L"この PC で、ほかの BDE インストーラがインストール中です\r\n"
                             L"その結果のメッセージが閉じられてから、もう一度このボタンを押してください");
}

TEST_F(LockedPress, ThatCannotBeOpenedSaysWhyAndWhatToDo) {
    ASSERT_TRUE(::CreateDirectoryW(lockPath_.c_str(), nullptr));
    const auto removed = toolkit::MakeScopeExit([&] { ::RemoveDirectoryW(lockPath_.c_str()); });
    PressAndExpectOneWarning(
        form_, L"ほかの BDE インストーラがインストール中かどうかを確かめられませんでした: " + lockPath_ +
                   L" (" + SystemError(ERROR_ACCESS_DENIED, lockPath_) +
                   L")\r\nほかの BDE インストーラが動いていなければ、そのファイルを削除してから、\r\n"
                   L"もう一度このボタンを押してください");
}

// A program that the record of an unfinished installation names runs still (its tool was ended): the press
// names it and changes nothing, the record included.
TEST_F(LockedPress, ProgramOfAnEarlierInstallationThatStillRunsIsNamed) {
    ChildProcess sleeper(L"\"" + StandinPath(L"helpers\\sleeper.exe") + L"\" 30000");
    const std::wstring engineFolder =
        CreatedFolder(CreatedFolder(commonFiles_ / L"Borland Shared") + L"\\BDE");
    engineFolderThere_ = true;
    ASSERT_EQ(
        engine::WriteInstallationRecord(
            engineFolder, {L"IDAPI32.CFG.1.bak", {{toolkit::StartOf(sleeper.Handle()), L"regsvr32.exe"}}}),
        static_cast<DWORD>(ERROR_SUCCESS));
    const Tree before = Snapshot(engineFolder);
    PressAndExpectOneWarning(form_,
                             L"この PC で、前に始めた BDE のインストールのプログラムがまだ動いています:\r\n"
                             L"  sleeper.exe (プロセス ID " +
                                 std::to_wstring(sleeper.Id()) +
                                 L")\r\nそのプログラムが終わってから、もう一度このボタンを押してください");
    EXPECT_EQ(Snapshot(engineFolder), before);
}

} // namespace
