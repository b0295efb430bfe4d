// An error that ends the install command early: the default error display shows it, and the
// command leaves no hook behind and its button usable.
#include "app/main_window.h"
#include "standins/standin_protocol.h"
#include "support/message_box_watcher.h"
#include "support/test_support.h"
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

const std::wstring kPayload = PayloadBesideTheTests();

class InstallError : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveTree(kPayload);
        ASSERT_TRUE(::CreateDirectoryW(kPayload.c_str(), nullptr));
        WriteFileBytes(kPayload + L"\\bdeinst.cab", "payload");
        app_.Initialize();
    }
    void TearDown() override { RemoveTree(kPayload); }

    toolkit::Application& app_ = toolkit::Application::Instance();
    // No engine anywhere, so the deployment goes ahead ...
    ScopedEngineKey engineKey_;
    // ... towards an engine folder that the folder copy rejects: it is not absolute.
    ScopedCommonProgramFiles commonFiles_{L"relative"};
};

TEST_F(InstallError, ReachesTheDefaultErrorDisplayAndLeavesNoHookBehind) {
    app_.MainFormOnTaskBar = true;
    auto& form = app_.CreateForm<TForm1>();
    form.Show();

    const std::vector<ShownMessageBox> boxes = ClickAndReadBoxes(form.Button1.Handle());
    ASSERT_EQ(boxes.size(), 1u) << "expected the error alone, no report";
    EXPECT_EQ(boxes[0].caption, L"app_engine_key_tests");
    EXPECT_EQ(boxes[0].icon, ::LoadIconW(nullptr, IDI_ERROR));
    EXPECT_FALSE(boxes[0].text.empty());
    EXPECT_TRUE(form.Button1.Enabled());
    EXPECT_TRUE(::IsWindowVisible(form.Handle()));

    // A watched dialog shown now stays unanswered while messages flow: the hook is gone.
    TempFolder folder{L"waiter"};
    const std::wstring log = folder / L"waiter.log";
    ChildProcess waiter(L"\"" + StandinPath(L"helpers\\enter_waiter.exe") + L"\" TMessageForm visible \"" +
                        log + L"\"");
    ASSERT_TRUE(WaitUntil([&] { return !ReadLines(log).empty(); }, 20s));
    PumpMessagesFor(1500ms);
    EXPECT_EQ(ReadLines(log), std::vector<std::string>{"ready TMessageForm"});
    EXPECT_FALSE(app_.Terminated());
}

} // namespace
