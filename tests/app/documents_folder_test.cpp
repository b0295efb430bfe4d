// No NET DIR without a folder: when the shell cannot name the all-users documents folder, the engine's
// NET DIR is not written, the report names the setting with the shell's answer, and the other settings
// are stored. Wine's shell always names the folder, so the test hands over a call that does not.
#include "app/main_window.h"
#include "standins/standin_protocol.h"
#include "support/message_box_watcher.h"
#include "support/test_support.h"
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testing_support;

const std::wstring kPayload = PayloadBesideTheTests();

// What the shell answers in each case, and with which path.
HRESULT shellAnswer = S_OK;
HRESULT WINAPI NoFolder(HWND, int, HANDLE, DWORD, LPWSTR path) {
    path[0] = L'\0';
    return shellAnswer;
}

class DocumentsFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveTree(kPayload);
        ASSERT_TRUE(::CreateDirectoryW(kPayload.c_str(), nullptr));
        CopyFileOrFail(StandinPath(L"payload\\bdeinst.cab"), kPayload + L"\\bdeinst.cab");
        app_.Initialize();
    }
    void TearDown() override { RemoveTree(kPayload); }

    toolkit::Application& app_ = toolkit::Application::Instance();
    ScopedEngineKey engineKey_;
    TempFolder commonFiles_{L"common files"};
    ScopedCommonProgramFiles commonFilesVariable_{commonFiles_.Path()};
    const std::wstring engineLog_ = commonFiles_ / L"engine.log";
    StandinEnvironment standins_{.engineLog = engineLog_};
};

TEST_F(DocumentsFolder, NotNamedLeavesNetDirUnwrittenWithTheShellsAnswer) {
    const struct {
        const char* name;
        HRESULT answer;
        HRESULT reported; // a success that names no folder is the shell's generic failure
    } cases[] = {
        {"a failure", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"a failure without a cause", E_FAIL, E_FAIL},
        {"the folder does not exist", S_FALSE, E_FAIL},
        {"success without a name", S_OK, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shellAnswer = c.answer;
        // No engine yet: each case installs afresh.
        RemoveTree(commonFiles_ / L"Borland Shared");
        ScopedEngineKey::Remove();
        TForm1 form;
        form.FolderPath.getFolderPath = NoFolder;
        form.Show();

        const std::vector<ShownMessageBox> boxes = ClickAndReadBoxes(form.Button1.Handle());
        ASSERT_EQ(boxes.size(), 1u);
        const auto lines = ReportLines(boxes[0].text);
        EXPECT_EQ(lines.front(), L"BDE はインストールされましたが、一部を完了できませんでした");
        wchar_t code[16] = {};
        ::wsprintfW(code, L"0x%08lX", static_cast<unsigned long>(c.reported));
        std::vector<std::wstring> named;
        for (const std::wstring& line : lines) {
            if (line.rfind(L"設定を保存できませんでした: ", 0) == 0)
                named.push_back(line);
        }
        ASSERT_EQ(named.size(), 1u) << Narrow(boxes[0].text);
        EXPECT_EQ(
            named[0].rfind(L"設定を保存できませんでした: \\DRIVERS\\PARADOX\\INIT の NET DIR "
                           L"(パブリックのドキュメント フォルダーの場所を取得できませんでした: エラー " +
                               std::wstring(code),
                           0),
            0u)
            << Narrow(named[0]);
        // Only the other two were written; NET DIR stays as the engine's installer left it.
        const auto modified = LinesStartingWith(engineLog_, "ModifyRecord ");
        ASSERT_EQ(modified.size(), 2u);
        EXPECT_EQ(modified[0].rfind("ModifyRecord SHAREDMEMLOCATION=3BDE", 0), 0u) << modified[0];
        EXPECT_EQ(modified[1].rfind("ModifyRecord SHAREDMEMSIZE=2048", 0), 0u) << modified[1];
        const std::string nodes =
            ReadFileBytes(commonFiles_ / L"Borland Shared\\BDE\\" + standin::kNodeStoreName);
        EXPECT_NE(nodes.find("\\DRIVERS\\PARADOX\\INIT\tNET DIR\t\r\n"), std::string::npos) << nodes;

        ::DeleteFileW(engineLog_.c_str());
    }
}

} // namespace
