// The install command's refusals: missing rights and a missing archive, each reported alone.
#include "app/main_window.h"
#include "support/message_box_watcher.h"
#include "support/test_support.h"
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace testing_support;

constexpr wchar_t kCaption[] = L"BDE インストール";

// The payload folder is shared by all the cases, so the fixture clears it on both sides of each
// test and every case builds its own state from nothing.
const std::wstring kPayload = PayloadBesideTheTests();

struct Refusal {
    const char* name;
    bool admin;
    std::function<void()> preparePayload;
    const wchar_t* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal;
// failures then print the case's name instead of raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class InstallRefusal : public ::testing::TestWithParam<Refusal> {
  protected:
    void SetUp() override {
        // A folder left by an interrupted run would make the CreateDirectoryW calls of the cases
        // fail.
        RemoveTree(kPayload);
        toolkit::Application::Instance().Initialize();
    }
    void TearDown() override { RemoveTree(kPayload); }

    // The deployment would create the engine folder here.
    TempFolder commonFiles_{L"common files"};
    // Must stay below commonFiles_: members are built in order, and this one takes the folder's
    // path.
    ScopedCommonProgramFiles commonFilesVariable_{commonFiles_.Path()};
};

TEST_P(InstallRefusal, ShowsOneWarningAndLeavesEverythingAsItWas) {
    const Refusal& refusal = GetParam();
    refusal.preparePayload();
    TForm1 form;
    // Answers the rights question from the table, so the result does not depend on the account
    // running the tests.
    form.UserIsAdmin = [&] { return refusal.admin; };
    form.Show();

    const std::vector<ShownMessageBox> boxes = ClickAndReadBoxes(form.Button1.Handle());
    // Fatal, because the lines below index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].text, refusal.text);
    EXPECT_EQ(boxes[0].icon, ::LoadIconW(nullptr, IDI_WARNING));
    EXPECT_EQ(boxes[0].owner, form.Handle());

    // Idle again: nothing disabled, nothing closed, no engine folder made.
    EXPECT_TRUE(form.Button1.Enabled());
    EXPECT_TRUE(form.Button2.Enabled());
    EXPECT_TRUE(::IsWindowVisible(form.Handle()));
    // Lets messages still queued take effect before Terminated is read.
    toolkit::Application::Instance().ProcessMessages();
    EXPECT_FALSE(toolkit::Application::Instance().Terminated());
    EXPECT_FALSE(Exists(commonFiles_ / L"Borland Shared"));
}

// A failed ASSERT_TRUE returns from this helper only, so the test body still goes on.
void WithArchive() {
    ASSERT_TRUE(::CreateDirectoryW(kPayload.c_str(), nullptr));
    WriteFileBytes(kPayload + L"\\bdeinst.cab", "not looked at");
}

INSTANTIATE_TEST_SUITE_P(
    Preconditions, InstallRefusal,
    ::testing::Values(
        // Without rights nothing else is checked: the archive is there and would pass.
        Refusal{"NotAnAdministrator", false, WithArchive, L"管理者権限で実行してください"},
        Refusal{"ArchiveMissing", true, [] { ASSERT_TRUE(::CreateDirectoryW(kPayload.c_str(), nullptr)); },
                L"bdeinst.cab ファイルがありません"},
        Refusal{"FolderNamedLikeTheArchive", true,
                [] {
                    ASSERT_TRUE(::CreateDirectoryW(kPayload.c_str(), nullptr));
                    // A check for the bare name would accept this directory; the expected text is
                    // that of a missing archive.
                    ASSERT_TRUE(::CreateDirectoryW((kPayload + L"\\bdeinst.cab").c_str(), nullptr));
                },
                L"bdeinst.cab ファイルがありません"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
