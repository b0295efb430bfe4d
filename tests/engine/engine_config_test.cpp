#include "engine/engine_config.h"
#include "engine/engine_registry.h"
#include "standins/engine/engine_log.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;
using Lines = std::vector<std::string>;

namespace engine {
void PrintTo(const ConfigWrite& write, std::ostream* out) {
    *out << "step " << static_cast<int>(write.step) << ", status " << write.status;
}
} // namespace engine

namespace {

using Step = engine::ConfigWriteStep;
const engine::ConfigWrite kStored{};

constexpr wchar_t kParadox[] = L"\\DRIVERS\\PARADOX\\INIT";
const std::string kFailed = std::to_string(standin::kFailureStatus);
const std::string kEndOfTable = std::to_string(standin::kEndOfTableStatus);

// The first lines of every call sequence once the engine has started and bound its entries.
const Lines kStarted = {"attach", "DbiInitFn 500 null -> 0", "DLLINITFUNCTION 1 IDAPI32.DLL CJH"};
const Lines kShutDown = {"DLLEXITFUNCTION", "DbiExit -> 0", "detach"};

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The stand-in engine in a folder of its own, found through DLLPATH, with a node store the test writes.
class ConfigWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        engineKey_.SetLibraryFolder(AddStandinEngine(engine_.Path()));
        loaderHandlesPerLoad_ = LoaderHandlesPerLoad();
    }

    // Wine's loader keeps a couple of handles for every library it has loaded, also after unloading
    // it; the writer answers only for the others.
    DWORD LoaderHandlesPerLoad() {
        ScopedEnvironmentVariable quiet(standin::kEngineLogVariable, std::nullopt);
        const DWORD before = HandleCount();
        const HMODULE library =
            ::LoadLibraryExW((engine_ / engine::kLibraryName).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        EXPECT_NE(library, nullptr);
        ::FreeLibrary(library);
        return HandleCount() - before;
    }

    void WriteStore(const Lines& nodes) {
        std::string bytes;
        for (const std::string& node : nodes)
            bytes += node + "\r\n";
        WriteFileBytes(engine_ / standin::kNodeStoreName, bytes);
    }
    Lines Store() const { return ReadLines(engine_ / standin::kNodeStoreName); }
    Lines EngineCalls() const { return standin::EngineCalls(logPath_); }
    Lines CallsOf(const std::string& entry) const {
        Lines calls;
        for (const std::string& call : EngineCalls()) {
            if (call.rfind(entry + " ", 0) == 0)
                calls.push_back(call);
        }
        return calls;
    }

    // The writer must leave no handle behind, whatever happened, and no engine library unless its
    // engine refused to stop: that one stays loaded, and the test unloads it itself (unlogged) before
    // counting the handles.
    engine::ConfigWrite Set(const std::wstring& path, const std::wstring& name, const std::wstring& value,
                            bool engineStops = true) {
        const DWORD handles = HandleCount();
        const std::size_t loads = standin::EngineAttachPaths(logPath_).size();
        const engine::ConfigWrite write = engine::SetBdeConfigValue(path, name, value);
        const bool loaded = ::GetModuleHandleW(engine::kLibraryName) != nullptr;
        EXPECT_EQ(loaded, !engineStops)
            << (engineStops ? "an engine library is still loaded"
                            : "the library went although its engine did not stop");
        if (loaded) {
            ScopedEnvironmentVariable quiet(standin::kEngineLogVariable, std::nullopt);
            UnloadLibrary(engine::kLibraryName);
        }
        const DWORD newLoads = static_cast<DWORD>(standin::EngineAttachPaths(logPath_).size() - loads);
        EXPECT_EQ(HandleCount(), handles + newLoads * loaderHandlesPerLoad_) << "handles left open";
        return write;
    }

    TempFolder engine_;
    const std::wstring logPath_ = engine_ / L"engine.log";
    StandinEnvironment standins_{.engineLog = logPath_};
    ScopedEngineKey engineKey_;
    DWORD loaderHandlesPerLoad_ = 0;
};

TEST_F(ConfigWriter, RewritesTheFirstNodeOfThatNameBelowThePath) {
    WriteStore({"\\SYSTEM\\INIT\tNET DIR\tsystem", "\\DRIVERS\\PARADOX\\INIT\tVERSION\t4.0",
                "\\DRIVERS\\PARADOX\\INIT\tNET DIR\told", "\\DRIVERS\\PARADOX\\INIT\tNET DIR\tsecond"});
    EXPECT_EQ(Set(kParadox, L"NET DIR", L"C:\\shared data"), kStored);

    EXPECT_EQ(EngineCalls(), Join({kStarted,
                                   {"OpenConfigList \\DRIVERS\\PARADOX\\INIT -> 0", "SetToBegin -> 0",
                                    "GetNextRecord 1 VERSION -> 0", "GetNextRecord 1 NET DIR -> 0",
                                    "ModifyRecord NET DIR=C:\\shared data own-bytes intact -> 0"},
                                   kShutDown}));
    EXPECT_EQ(Store(), (Lines{"\\SYSTEM\\INIT\tNET DIR\tsystem", "\\DRIVERS\\PARADOX\\INIT\tVERSION\t4.0",
                              "\\DRIVERS\\PARADOX\\INIT\tNET DIR\tC:\\shared data",
                              "\\DRIVERS\\PARADOX\\INIT\tNET DIR\tsecond"}));
}

TEST_F(ConfigWriter, MissingEngineIsNoErrorButNoValueStored) {
    ScopedEngineKey::Remove();
    const engine::ConfigWrite write = Set(kParadox, L"NET DIR", L"C:\\data");
    EXPECT_EQ(write.step, Step::EngineNotStarted);
    EXPECT_NE(write.status, engine::kDbiOk);
    EXPECT_EQ(EngineCalls(), Lines{});
}

struct NameCase {
    const char* label;
    std::string stored;
    std::wstring wanted;
    bool matches;
};
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.label;
}

class NodeName : public ConfigWriter, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NodeName, MatchesOnlyWithoutSurroundingBlanks) {
    const std::string& stored = GetParam().stored;
    WriteStore({"\\DRIVERS\\PARADOX\\INIT\tVERSION\t4.0", "\\DRIVERS\\PARADOX\\INIT\t" + stored + "\told",
                "\\DRIVERS\\PARADOX\\INIT\tLANGDRIVER\tascii"});
    const Lines before = Store();
    const engine::ConfigWrite write = Set(kParadox, GetParam().wanted, L"new");

    const std::string stored32 = stored.substr(0, 32);
    const engine::ConfigWrite notFound{Step::NoSuchNode, standin::kEndOfTableStatus};
    EXPECT_EQ(write, GetParam().matches ? kStored : notFound);
    if (GetParam().matches) {
        // Reading stops at the match; the record goes back with its name as the engine gave it.
        EXPECT_EQ(CallsOf("GetNextRecord"),
                  (Lines{"GetNextRecord 1 VERSION -> 0", "GetNextRecord 1 " + stored + " -> 0"}));
        EXPECT_EQ(CallsOf("ModifyRecord"),
                  (Lines{"ModifyRecord " + stored32 + "=new own-bytes intact -> 0"}));
        EXPECT_EQ(Store()[1], "\\DRIVERS\\PARADOX\\INIT\t" + stored32 + "\tnew");
    } else {
        // Every node read once, none changed.
        EXPECT_EQ(CallsOf("GetNextRecord"),
                  (Lines{"GetNextRecord 1 VERSION -> 0", "GetNextRecord 1 " + stored + " -> 0",
                         "GetNextRecord 1 LANGDRIVER -> 0", "GetNextRecord 1 end -> " + kEndOfTable}));
        EXPECT_EQ(CallsOf("ModifyRecord"), Lines{});
        EXPECT_EQ(Store(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeName,
                         ::testing::Values(NameCase{"TrailingBlanks", "NET DIR   ", L"NET DIR", true},
                                           NameCase{"BlanksAndControlCharacters", "\x01 NET DIR \x1f",
                                                    L"NET DIR", true},
                                           NameCase{"AllThirtyTwoBytes", "NETWORK DIRECTORY OF THE ENGINES",
                                                    L"NETWORK DIRECTORY OF THE ENGINES", true},
                                           NameCase{"LowerCase", "net dir", L"NET DIR", false},
                                           NameCase{"WantedWithTrailingBlank", "NET DIR", L"NET DIR ", false},
                                           NameCase{"OtherNode", "NET DIRECTORY", L"NET DIR", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// What the engine would read from the field and the path buffer: nothing is written unless it is the
// text asked for.
const Lines kLeftAlone = {"attach", "DbiInitFn 500 null -> 0", "DbiExit -> 0", "detach"};

struct ValueCase {
    const char* label;
    std::wstring value;
    std::optional<std::string> stored; // nothing: too long, left alone
};
void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.label;
}

class NodeValue : public ConfigWriter, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(NodeValue, FillsTheValueFieldAndNothingElseOrIsLeftAlone) {
    WriteStore({"\\DRIVERS\\PARADOX\\INIT\tNET DIR\tC:\\old"});
    const std::optional<std::string>& stored = GetParam().stored;
    EXPECT_EQ(Set(kParadox, L"NET DIR", GetParam().value),
              stored ? kStored : engine::ConfigWrite{Step::ValueTooLong});

    if (stored) {
        EXPECT_EQ(CallsOf("ModifyRecord"),
                  (Lines{"ModifyRecord NET DIR=" + *stored + " own-bytes intact -> 0"}));
    } else {
        EXPECT_EQ(EngineCalls(), kLeftAlone);
    }
    EXPECT_EQ(Store(), (Lines{"\\DRIVERS\\PARADOX\\INIT\tNET DIR\t" + stored.value_or("C:\\old")}));
}

// The field holds 127 bytes and the NUL: a value cut to it would be another folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeValue,
    ::testing::Values(ValueCase{"Empty", L"", ""},
                      ValueCase{"FillsTheField", std::wstring(127, L'v'), std::string(127, 'v')},
                      ValueCase{"OneByteTooLong", std::wstring(128, L'v'), std::nullopt},
                      ValueCase{"LongPath", L"C:\\" + std::wstring(300, L'p'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// The program registered for the Japanese code page says so, so that a lost locale fails
// instead of skipping.
bool WantsJapaneseCodePage() {
    wchar_t wanted[8] = {};
    return ::GetEnvironmentVariableW(L"BDE_TEST_ANSI_CODE_PAGE", wanted, 8) > 0 &&
           std::wstring(wanted) == L"932";
}

// In code page 932 the field's bytes are counted with the double-byte characters at two each.
TEST_F(ConfigWriter, JapaneseValueFillsTheFieldOrIsLeftAlone) {
    if (WantsJapaneseCodePage()) {
        ASSERT_EQ(::GetACP(), 932u) << "LC_ALL=ja_JP.UTF-8 did not give the Japanese ANSI code page";
    } else if (::GetACP() != 932) {
        GTEST_SKIP() << "needs the ANSI code page 932";
    }
    const auto japanese = [](std::size_t single, std::size_t doubles) {
        std::wstring value(single, L'x');
        for (std::size_t i = 0; i < doubles; ++i)
            value += L"日本"[i % 2];
        return value;
    };
    const struct {
        const char* label;
        std::wstring value;
        bool stored;
    } cases[] = {
        {"FillsTheField", japanese(1, 63), true}, // 127 bytes
        // 62 single bytes, then double-byte characters: byte 128 is the trail byte of the 33rd.
        {"OneByteTooLong", japanese(62, 33), false},
        {"LongerStill", japanese(62, 40), false},
    };
    const std::string old = "\\DRIVERS\\PARADOX\\INIT\tNET DIR\t" + toolkit::ToAnsi(L"旧");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(logPath_, "");
        WriteStore({old});
        EXPECT_EQ(Set(kParadox, L"NET DIR", c.value),
                  c.stored ? kStored : engine::ConfigWrite{Step::ValueTooLong});
        const Lines store = Store();
        ASSERT_EQ(store.size(), 1u);
        if (c.stored) {
            ASSERT_EQ(toolkit::ToAnsi(c.value).size(), 127u);
            EXPECT_EQ(CallsOf("ModifyRecord"),
                      (Lines{"ModifyRecord NET DIR=" + toolkit::ToAnsi(c.value) + " own-bytes intact -> 0"}));
            EXPECT_EQ(toolkit::FromAnsi(store[0]), L"\\DRIVERS\\PARADOX\\INIT\tNET DIR\t" + c.value);
        } else {
            EXPECT_EQ(CallsOf("ModifyRecord"), Lines{});
            EXPECT_EQ(store[0], old);
        }
    }
}

// Texts that the engine's code page holds or not: the code page's default character (or a look-alike)
// in place of a character would name another path or store another folder. Nothing is written then,
// and the answer says which text.
struct CodePageCase {
    const char* label;
    std::wstring path;
    std::wstring node;
    std::wstring value;
    Step under1252; // Stored, or why not
    Step under932;
};
void PrintTo(const CodePageCase& c, std::ostream* out) {
    *out << c.label;
}

class CodePage : public ConfigWriter, public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(CodePage, TextIsWrittenOnlyAsAsked) {
    const CodePageCase& c = GetParam();
    ASSERT_TRUE(::GetACP() == 1252 || ::GetACP() == 932) << ::GetACP();
    if (WantsJapaneseCodePage()) {
        ASSERT_EQ(::GetACP(), 932u) << "LC_ALL=ja_JP.UTF-8 did not give the Japanese ANSI code page";
    }
    const Step expected = ::GetACP() == 932 ? c.under932 : c.under1252;
    const std::string old = "\\DRIVERS\\PARADOX\\INIT\tNET DIR\told";
    WriteStore({old});

    EXPECT_EQ(Set(c.path, c.node, c.value), engine::ConfigWrite{expected});
    if (expected == Step::Stored) {
        const std::string ansi = toolkit::ToAnsi(c.value);
        EXPECT_EQ(CallsOf("ModifyRecord"),
                  (Lines{"ModifyRecord NET DIR=" + ansi + " own-bytes intact -> 0"}));
        EXPECT_EQ(Store(), (Lines{"\\DRIVERS\\PARADOX\\INIT\tNET DIR\t" + ansi}));
    } else {
        EXPECT_EQ(EngineCalls(), kLeftAlone);
        EXPECT_EQ(Store(), Lines{old});
    }
}

// "ก" (Thai) is in neither code page; "é" only in 1252; "¥" too, which 932's best fit would make a
// backslash; Japanese only in 932.
INSTANTIATE_TEST_SUITE_P(
    Texts, CodePage,
    ::testing::Values(CodePageCase{"ValueInNeither", kParadox, L"NET DIR", L"C:\\Data\\\u0E01",
                                   Step::ValueNotInCodePage, Step::ValueNotInCodePage},
                      CodePageCase{"ValueWithAnAccent", kParadox, L"NET DIR", L"C:\\Donn\u00E9es",
                                   Step::Stored, Step::ValueNotInCodePage},
                      CodePageCase{"ValueWithAYenSign", kParadox, L"NET DIR", L"C:\\\u00A5Data", Step::Stored,
                                   Step::ValueNotInCodePage},
                      CodePageCase{"JapaneseValue", kParadox, L"NET DIR", L"C:\\共有データ",
                                   Step::ValueNotInCodePage, Step::Stored},
                      // The default character itself is a character like any other.
                      CodePageCase{"ValueWithAQuestionMark", kParadox, L"NET DIR", L"what?", Step::Stored,
                                   Step::Stored},
                      // The engine would read it up to the NUL.
                      CodePageCase{"ValueWithANul", kParadox, L"NET DIR", std::wstring(L"C:\\a\0b", 6),
                                   Step::ValueNotInCodePage, Step::ValueNotInCodePage},
                      CodePageCase{"PathInNeither", L"\\DRIVERS\\PARADOX\u0E01\\INIT", L"NET DIR", L"new",
                                   Step::PathNotInCodePage, Step::PathNotInCodePage},
                      CodePageCase{"NodeInNeither", kParadox, L"NET DIR\u0E01", L"new",
                                   Step::NodeNotInCodePage, Step::NodeNotInCodePage}),
    [](const auto& info) { return std::string(info.param.label); });

struct FailureCase {
    const char* entry;
    Lines expected;
    engine::ConfigWrite answer; // where the writer says it stopped
    bool engineStops = true;
};
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.entry;
}

class EngineFailure : public ConfigWriter, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EngineFailure, EndsWithTheEngineShutDownAndSaysWhere) {
    WriteStore({"\\DRIVERS\\PARADOX\\INIT\tVERSION\t4.0", "\\DRIVERS\\PARADOX\\INIT\tNET DIR\told"});
    ScopedEnvironmentVariable fail(standin::kEngineFailVariable, Widen(GetParam().entry));
    EXPECT_EQ(Set(kParadox, L"NET DIR", L"new", GetParam().engineStops), GetParam().answer);
    EXPECT_EQ(EngineCalls(), GetParam().expected);
}

constexpr engine::DBIResult kFailure = standin::kFailureStatus;

const Lines kOpened = {"OpenConfigList \\DRIVERS\\PARADOX\\INIT -> 0", "SetToBegin -> 0"};
const Lines kNodeFound = {"GetNextRecord 1 VERSION -> 0", "GetNextRecord 1 NET DIR -> 0"};

INSTANTIATE_TEST_SUITE_P(
    Entries, EngineFailure,
    ::testing::Values(
        // A failed start is the one case that shuts nothing down.
        FailureCase{"DbiInitFn",
                    {"attach", "DbiInitFn 500 null -> " + kFailed, "detach"},
                    {Step::EngineNotStarted, kFailure}},
        FailureCase{"OpenConfigList",
                    Join({kStarted, {"OpenConfigList \\DRIVERS\\PARADOX\\INIT -> " + kFailed}, kShutDown}),
                    {Step::OpenConfigList, kFailure}},
        FailureCase{"SetToBegin",
                    Join({kStarted,
                          {"OpenConfigList \\DRIVERS\\PARADOX\\INIT -> 0", "SetToBegin -> " + kFailed},
                          kShutDown}),
                    {Step::SetToBegin, kFailure}},
        // Which status ends the walk is the engine's business: the node was not found, and the
        // answer keeps that status.
        FailureCase{"GetNextRecord",
                    Join({kStarted, kOpened, {"GetNextRecord 1 end -> " + kFailed}, kShutDown}),
                    {Step::NoSuchNode, kFailure}},
        FailureCase{"ModifyRecord",
                    Join({kStarted,
                          kOpened,
                          kNodeFound,
                          {"ModifyRecord NET DIR=new own-bytes intact -> " + kFailed},
                          kShutDown}),
                    {Step::ModifyRecord, kFailure}},
        // The library stays loaded when its engine refuses to stop: the engine may still run.
        FailureCase{"DbiExit",
                    Join({kStarted,
                          kOpened,
                          kNodeFound,
                          {"ModifyRecord NET DIR=new own-bytes intact -> 0", "DLLEXITFUNCTION",
                           "DbiExit -> " + kFailed}}),
                    kStored, false}),
    [](const auto& info) { return std::string(info.param.entry); });

struct PathCase {
    const char* label;
    std::size_t ansiLength;
    bool opened;
};
void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.label;
}

class ConfigPath : public ConfigWriter, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ConfigPath, IsOpenedOnlyWhenItFitsWhole) {
    const std::string path = "\\" + std::string(GetParam().ansiLength - 1, 'P');
    WriteStore({path + "\tNET DIR\told"});
    const engine::ConfigWrite write = Set(Widen(path), L"NET DIR", L"new");

    EXPECT_EQ(write, GetParam().opened ? kStored : engine::ConfigWrite{Step::PathTooLong});
    if (GetParam().opened) {
        EXPECT_EQ(CallsOf("OpenConfigList"), (Lines{"OpenConfigList " + path + " -> 0"}));
        EXPECT_EQ(Store(), (Lines{path + "\tNET DIR\tnew"}));
    } else {
        // Nothing bound, so there is nothing to release; the engine is still shut down.
        EXPECT_EQ(EngineCalls(), kLeftAlone);
        EXPECT_EQ(Store(), (Lines{path + "\tNET DIR\told"}));
    }
}

// The engine's path buffer holds 260 bytes and the NUL.
INSTANTIATE_TEST_SUITE_P(Lengths, ConfigPath,
                         ::testing::Values(PathCase{"FillsTheBuffer", 260, true},
                                           PathCase{"OneByteTooLong", 261, false}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
