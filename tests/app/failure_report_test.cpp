// The failure report from a deployment's account, in-process: the whole-program runs show each cause
// as a real installation meets it; here the report's own rules.
#include "app/failure_report.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

// The report's lines, without their breaks.
std::vector<std::wstring> Lines(const std::wstring& report) {
    std::vector<std::wstring> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t end = report.find(L"\r\n", begin);
        lines.push_back(report.substr(begin, end - begin));
        if (end == std::wstring::npos)
            return lines;
        begin = end + 2;
    }
}

// A deployment in which everything went well: only the engine did not start.
engine::DeploymentAccount GoodDeployment() {
    engine::DeploymentAccount deployment;
    deployment.engineFolder = L"C:\\Program Files\\Common Files\\Borland Shared\\BDE";
    deployment.engineFolderMade = true;
    deployment.expander = {true, ERROR_SUCCESS, 0};
    deployment.installerLibraryExtracted = true;
    deployment.registration = {true, ERROR_SUCCESS, 0};
    return deployment;
}

const engine::EngineProbe kEngineThatDidNotStart{L"C:\\BDE\\IDAPI32.DLL", ERROR_SUCCESS, 0x2101};

TEST(FailureReport, CausesInTheOrderTheyHappenedAndWhatToDoAboutTheFirst) {
    engine::DeploymentAccount deployment = GoodDeployment();
    deployment.skipped = {{L"IDAPI32.DLL", ERROR_SHARING_VIOLATION}};
    deployment.registration.exitCode = 5;

    const auto lines = Lines(FailureReport(deployment, kEngineThatDidNotStart));

    ASSERT_EQ(lines.size(), 7u) << Narrow(FailureReport(deployment, kEngineThatDidNotStart));
    EXPECT_EQ(lines[0], L"BDE のインストールに失敗しました");
    EXPECT_EQ(lines[1], L"");
    EXPECT_EQ(lines[2].rfind(L"コピーできませんでした: BDE_Temp\\IDAPI32.DLL (エラー 32: " +
                                 SystemMessage(ERROR_SHARING_VIOLATION) + L")",
                             0),
              0u)
        << Narrow(lines[2]);
    EXPECT_NE(lines[3].find(L"regsvr32.exe の終了コード 5"), std::wstring::npos) << Narrow(lines[3]);
    EXPECT_EQ(lines[4], L"IDAPI32.DLL を初期化できませんでした: C:\\BDE\\IDAPI32.DLL (状態 0x2101)");
    EXPECT_EQ(lines[5], L"");
    EXPECT_EQ(lines[6],
              L"そのファイルを使っているプログラムを終了してから、もう一度「BDE インストール」を押して"
              L"ください。");
}

// Five entries by name, then how many others: a box taller than the screen would hide its OK button.
TEST(FailureReport, NamesAtMostFiveEntriesThenCountsTheOthers) {
    engine::DeploymentAccount deployment = GoodDeployment();
    for (int i = 1; i <= 8; ++i)
        deployment.skipped.push_back({L"file" + std::to_wstring(i) + L".dll", ERROR_ACCESS_DENIED});

    const auto lines = Lines(FailureReport(deployment, kEngineThatDidNotStart));

    ASSERT_EQ(lines.size(), 11u);
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(lines[1 + i].find(L"BDE_Temp\\file" + std::to_wstring(i) + L".dll"), std::wstring::npos);
    EXPECT_EQ(lines[7], L"ほかに 3 個のファイルやフォルダをコピーできませんでした");
}

// What to do about an entry the copy left out, by its error: the report's last line.
TEST(FailureReport, RemedyForAnEntryNotCopiedByItsError) {
    const struct {
        const char* name;
        DWORD error;
        std::wstring remedy; // before "、もう一度「BDE インストール」を押してください。"
    } cases[] = {
        {"held by a program", ERROR_SHARING_VIOLATION, L"そのファイルを使っているプログラムを終了してから"},
        {"disk full", ERROR_DISK_FULL, L"ディスクの空きを増やしてから"},
        {"refused", ERROR_ACCESS_DENIED, L"ウイルス対策ソフトなどがそのファイルを止めていないか確かめてから"},
        {"a link in the payload", engine::kLinkError,
         L"BDE_Temp のリンクを、リンク先のファイルやフォルダと置き換えてから"},
        {"unreadable", ERROR_CRC, L"BDE_Temp のファイルを読めるか確かめてから"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::DeploymentAccount deployment = GoodDeployment();
        deployment.skipped = {{L"drivers\\loop", c.error}};

        const auto lines = Lines(FailureReport(deployment, kEngineThatDidNotStart));

        EXPECT_EQ(lines.back(), c.remedy + L"、もう一度「BDE インストール」を押してください。");
    }
}

// The system's text comes on one line, in the user's language, without the break it ends with.
TEST(FailureReport, SystemMessageIsOneLine) {
    for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_BAD_EXE_FORMAT}) {
        SCOPED_TRACE(error);
        const std::wstring message = SystemMessage(error);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find_first_of(L"\r\n"), std::wstring::npos) << Narrow(message);
        EXPECT_NE(message.back(), L' ');
    }
    EXPECT_EQ(SystemMessage(0x2101CAFE), L"") << "a code the system does not know";
}

} // namespace
