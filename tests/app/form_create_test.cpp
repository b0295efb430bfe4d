// FormCreate, which the window's description leaves unbound: what it would do if it ran.
#include "app/main_window.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace testing_support;

class FormCreate : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { toolkit::Application::Instance().Initialize(); }

    TempFolder folder_{L"formcreate"};
    const std::wstring log_ = folder_ / L"engine.log";
    ScopedEngineKey engineKey_;
    StandinEnvironment standins_{.engineLog = log_};
};

TEST_P(FormCreate, EnablesTheAdministratorButtonExactlyWhenTheEngineStarts) {
    const bool engineInstalled = GetParam();
    if (engineInstalled) {
        engineKey_.SetLibraryFolder(AddStandinEngine(folder_.Path()));
    }
    TForm1 form;
    // Unbound: creating the window did not run it.
    EXPECT_TRUE(form.Button2.Enabled());
    EXPECT_TRUE(ReadLines(log_).empty());

    form.FormCreate();
    EXPECT_EQ(form.Button2.Enabled(), engineInstalled);
    if (engineInstalled) {
        // Exit follows Init; the library's exit entry (ReleaseLibrary) is not called.
        const auto lines = ReadLines(log_);
        const auto starts = [&](const std::string& prefix) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(starts("DbiInitFn "), 1);
        EXPECT_EQ(starts("DbiExit "), 1);
        EXPECT_EQ(starts("DLLEXITFUNCTION"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, FormCreate, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Installed" : "Missing"; });

} // namespace
