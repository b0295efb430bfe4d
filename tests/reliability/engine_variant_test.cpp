// Engines that lack one of their optional entries, driven through the routines the install command
// runs after a fresh installation. The installer stand-in always installs the complete engine, so
// these run in-process against the variant under the engine's registry key.
#include "engine/engine_config.h"
#include "engine/engine_install.h"
#include "engine/engine_registry.h"
#include "engine/engine_version.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct VariantCase {
    const char* name;
    const wchar_t* variant;
    bool announced;       // the library hears of its client when its entries are bound
    const char* shutdown; // the log line of the exit function the library is told through
};
void PrintTo(const VariantCase& c, std::ostream* out) {
    *out << c.name;
}

class EngineVariant : public ::testing::TestWithParam<VariantCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(::CreateDirectoryW(payload_.c_str(), nullptr));
        key_.SetLibraryFolder(AddStandinEngine(engineFolder_, GetParam().variant));
        WriteSeedNodes(engineFolder_);
    }

    std::size_t Logged(const std::string& line) const {
        const auto lines = ReadLines(log_);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    TempFolder root_{L"bde variant"};
    const std::wstring engineFolder_ = root_ / L"engine";
    const std::wstring payload_ = root_ / L"BDE_Temp";
    const std::wstring log_ = root_ / L"engine.log";
    ScopedEngineKey key_;
    StandinEnvironment standins_{.engineLog = log_};
    ScopedCommonProgramFiles commonFiles_{root_ / L"Common Files"};
};

TEST_P(EngineVariant, IsFoundConfiguredAndShutDown) {
    const VariantCase& c = GetParam();
    EXPECT_FALSE(engine::InstallBdeFiles(payload_)) << "the engine was not found working";
    EXPECT_TRUE(engine::SetBdeConfigValue(L"\\DRIVERS\\PARADOX\\INIT", L"NET DIR", L"C:\\Shared").Stored());
    EXPECT_TRUE(engine::SetBdeConfigValue(L"\\SYSTEM\\INIT", L"SHAREDMEMLOCATION", L"3BDE").Stored());
    EXPECT_TRUE(engine::SetBdeConfigValue(L"\\SYSTEM\\INIT", L"SHAREDMEMSIZE", L"2048").Stored());
    EXPECT_EQ(engine::GetBdeVersion(), L"5.2.0.2");

    const auto store = ReadLines(engineFolder_ + L"\\" + standin::kNodeStoreName);
    for (const char* line :
         {"\\DRIVERS\\PARADOX\\INIT\tNET DIR\tC:\\Shared", "\\SYSTEM\\INIT\tSHAREDMEMLOCATION\t3BDE",
          "\\SYSTEM\\INIT\tSHAREDMEMSIZE\t2048"}) {
        EXPECT_NE(std::find(store.begin(), store.end(), line), store.end()) << "not stored: " << line;
    }
    // One binding and one shutdown notice per setting; the probe binds nothing.
    EXPECT_EQ(Logged("DLLINITFUNCTION 1 IDAPI32.DLL CJH"), c.announced ? 3u : 0u);
    EXPECT_EQ(Logged(c.shutdown), 3u);
    EXPECT_EQ(Logged("DbiExit -> 0"), 4u);
    const auto lines = ReadLines(log_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "detach");
    EXPECT_EQ(::GetModuleHandleW(engine::kLibraryName), nullptr) << "the engine library is still loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Variants, EngineVariant,
    ::testing::Values(VariantCase{"Complete", L"engine", true, "DLLEXITFUNCTION"},
                      VariantCase{"WithoutInitFunction", L"engine-noinit", false, "DLLEXITFUNCTION"},
                      VariantCase{"WithoutExitFunction", L"engine-exit2", true, "DLLEXITFUNCTION2 CJH"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
