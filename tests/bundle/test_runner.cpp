// The bundle's runner (run-tests.cmd starts it): every test of the bundle that applies to this machine,
// one program at a time, each test in a process of its own as CTest runs it, with the working folder,
// environment and time limit of its registration; one JUnit report of them all; the machine put back
// as it was.
//
//   test_runner.exe --throwaway-machine [-R REGEX]
//
// -R runs only the tests whose names match REGEX (ECMAScript, anywhere in the name), as ctest -R does.
// Exit codes: 0 every test passed or was skipped, 1 a test failed, crashed or ran past its time limit,
// 2 the runner was not told that the machine may be changed (or was told something else it does not
// know), 3 it refused this machine, 4 the bundle is incomplete.
#include "bundle/junit.h"
#include "bundle/machine.h"
#include "bundle/manifest.h"
#include "bundle/post_mortem.h"
#include "bundle/test_process.h"
#include "support/folder_tree.h"
#include "support/text_io.h"
#include "toolkit/exit_code.h"
#include "toolkit/files.h"
#include "toolkit/handles.h"
#include "toolkit/paths.h"
#include "toolkit/text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bundle::Outcome;
using testing_support::Narrow;
using testing_support::Widen;

constexpr int kTestsFailed = 1;
constexpr int kNotTold = 2;
constexpr int kRefused = 3;
constexpr int kBundleIncomplete = 4;
// Listing a program's tests, as CTest's discovery allows it.
constexpr std::chrono::seconds kListingTimeLimit{60};
// What the report keeps of a failed test's output: its end.
constexpr std::size_t kOutputKept = 64 * 1024;

// Set by the console's Ctrl+C or Ctrl+Break, which the system reports on a thread of its own: the test
// that runs is ended, no other starts, and the machine is put back.
std::atomic<bool> stopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    stopRequested = true;
    return TRUE;
}

// The runner's output: the console, and test-output.txt beside run-tests.cmd.
class Log {
  public:
    explicit Log(const std::wstring& path)
        : file_(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    void Line(const std::string& text = {}) { Bytes(text + "\r\n"); }
    void Bytes(const std::string& bytes) {
        DWORD written = 0, mode = 0;
        const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        if (::GetConsoleMode(out, &mode)) {
            const std::wstring text = Widen(bytes);
            ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        } else {
            ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
        if (file_)
            ::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

  private:
    toolkit::UniqueFileHandle file_;
};

struct CaseInsensitiveLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    }
};
using Environment = std::map<std::wstring, std::wstring, CaseInsensitiveLess>;

Environment OwnEnvironment() {
    Environment environment;
    wchar_t* const block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Names such as "=C:" begin with the delimiter itself.
        const std::size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    if (block)
        ::FreeEnvironmentStringsW(block);
    return environment;
}

std::wstring EnvironmentBlock(const Environment& environment) {
    std::wstring block;
    for (const auto& [name, value] : environment)
        block += name + L"=" + value + L'\0';
    return block + L'\0';
}

std::wstring Quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

// GoogleTest's list of tests (--gtest_list_tests): "Suite." lines, each followed by its tests indented,
// parameters after '#'. Answers "Suite.Test" as --gtest_filter takes them.
std::vector<std::string> ParseTestList(const std::string& listing) {
    std::vector<std::string> tests;
    std::string suite;
    for (std::string line : testing_support::SplitLines(listing)) {
        const std::size_t comment = line.find("  #");
        if (comment != std::string::npos)
            line.resize(comment);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.rfind("  ", 0) == 0 && !suite.empty())
            tests.push_back(suite + line.substr(line.find_first_not_of(' ')));
        else if (line[0] != ' ' && line.back() == '.')
            suite = line;
    }
    return tests;
}

// The facts a registration needs that this machine lacks, in words; empty when it may run here.
std::string MissingFacts(const bundle::Registration& registration,
                         const std::vector<bundle::Setting>& facts) {
    std::string missing;
    for (const bundle::Setting& wanted : registration.facts) {
        const auto found = std::find_if(facts.begin(), facts.end(), [&](const bundle::Setting& fact) {
            return fact.name == wanted.name;
        });
        const std::wstring actual = found != facts.end() ? found->value : L"(unknown)";
        if (actual == wanted.value)
            continue;
        if (!missing.empty())
            missing += "; ";
        if (wanted.name == L"BDE_TEST_ANSI_CODE_PAGE")
            missing +=
                "needs the ANSI code page " + Narrow(wanted.value) + ", this machine's is " + Narrow(actual);
        else if (wanted.name == L"BDE_TEST_WOW64")
            missing += wanted.value == L"1" ? "needs a 64-bit Windows" : "needs a 32-bit Windows";
        else
            missing += "needs " + Narrow(wanted.name + L"=" + wanted.value);
    }
    return missing;
}

// "N passed, M failed, K skipped": the closing line's words, for any set of tests.
std::string Counts(const std::vector<bundle::TestResult>& tests) {
    std::size_t passed = 0, failed = 0, skipped = 0;
    for (const bundle::TestResult& test : tests) {
        passed += test.outcome == Outcome::Passed;
        failed += test.outcome == Outcome::Failed;
        skipped += test.outcome == Outcome::Skipped;
    }
    return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
           std::to_string(skipped) + " skipped";
}

struct Program {
    const bundle::Registration* registration;
    std::wstring path;
    std::wstring workingFolder;
    std::wstring environment;
    std::string skipReason; // the machine's facts do not fit
    std::vector<std::string> tests;
    std::string listingFailure;
    std::string listingOutput;
};

class Runner {
  public:
    Runner(std::wstring root, std::wstring work, std::wstring xmlFolder, std::wstring report,
           std::vector<std::pair<std::string, std::string>> properties, Log& log)
        : root_(std::move(root)), work_(std::move(work)), xmlFolder_(std::move(xmlFolder)),
          report_(std::move(report)), properties_(std::move(properties)), log_(log) {}

    void Run(const std::vector<bundle::Registration>& registrations,
             const std::optional<std::regex>& filter) {
        const std::vector<bundle::Setting> facts = bundle::MachineFacts();
        std::vector<Program> programs;
        std::size_t total = 0;
        for (const bundle::Registration& registration : registrations) {
            if (stopRequested)
                break;
            Program& program = programs.emplace_back(Prepare(registration, facts));
            List(program);
            if (filter) {
                std::erase_if(program.tests, [&](const std::string& test) {
                    return !std::regex_search(Narrow(registration.namePrefix) + test, *filter);
                });
            }
            total += program.tests.size() + !program.listingFailure.empty();
        }
        log_.Line("Running " + std::to_string(total) + " tests of " + std::to_string(programs.size()) +
                  " programs, one at a time.");

        std::size_t number = 0;
        for (const Program& program : programs) {
            bundle::ProgramResults& results = results_.emplace_back();
            results.program = Narrow(program.registration->program);
            if (!program.listingFailure.empty()) {
                bundle::TestResult& listing = results.tests.emplace_back();
                listing.suite = results.program;
                listing.name = "--gtest_list_tests";
                listing.outcome = Outcome::Failed;
                listing.reason = program.listingFailure;
                listing.output = program.listingOutput;
                Print(++number, total, listing);
            }
            for (const std::string& test : program.tests) {
                if (stopRequested)
                    break;
                Print(++number, total, RunTest(program, test, results));
                // After each test a whole report: a run cut off keeps what ran.
                WriteReport();
            }
            if (!results.tests.empty())
                log_.Line(results.program + ": " + Counts(results.tests));
        }
    }

    const std::vector<bundle::ProgramResults>& Results() const { return results_; }
    bool WriteReport() const { return bundle::WriteJUnitReport(report_, results_, properties_); }

  private:
    Program Prepare(const bundle::Registration& registration, const std::vector<bundle::Setting>& facts) {
        Program program{&registration, {}, {}, {}, {}, {}, {}, {}};
        program.path = toolkit::JoinPath(root_, registration.program);
        program.workingFolder = toolkit::JoinPath(root_, registration.workingFolder);
        ::CreateDirectoryW(program.workingFolder.c_str(), nullptr);
        program.skipReason = MissingFacts(registration, facts);
        Environment environment = OwnEnvironment();
        for (const bundle::Setting& setting : registration.environment)
            environment[setting.name] = setting.value;
        for (const bundle::Setting& fact : facts)
            environment[fact.name] = fact.value;
        program.environment = EnvironmentBlock(environment);
        return program;
    }

    void List(Program& program) {
        const std::wstring output = toolkit::JoinPath(work_, L"listing.txt");
        const bundle::ProgramRun run =
            bundle::RunProgram(Quoted(program.path) + L" --gtest_list_tests", program.workingFolder,
                               program.environment, output, kListingTimeLimit, stopRequested);
        const std::string listing = testing_support::ReadFileBytes(output);
        if (run.end == bundle::ProgramRun::End::Exited && run.exitCode == 0) {
            program.tests = ParseTestList(listing);
            return;
        }
        program.listingFailure = "its tests could not be listed: " + Narrow(Ending(run));
        program.listingOutput = listing;
    }

    static std::wstring Ending(const bundle::ProgramRun& run) {
        switch (run.end) {
        case bundle::ProgramRun::End::NotStarted:
            return L"it could not be started (error " + std::to_wstring(run.exitCode) + L")";
        case bundle::ProgramRun::End::TimedOut:
            return L"it ran past its time limit and was ended, with the programs it started";
        case bundle::ProgramRun::End::Stopped:
            return L"it was stopped by Ctrl+C";
        case bundle::ProgramRun::End::Exited:
            break;
        }
        if (toolkit::IsStatusExitCode(run.exitCode))
            return L"it crashed, exception " + toolkit::ExitCodeText(run.exitCode);
        return L"exit code " + std::to_wstring(run.exitCode);
    }

    bundle::TestResult RunTest(const Program& program, const std::string& test,
                               bundle::ProgramResults& results) {
        bundle::TestResult& result = results.tests.emplace_back();
        const std::size_t dot = test.find('.');
        result.suite = Narrow(program.registration->namePrefix) + test.substr(0, dot);
        result.name = test.substr(dot + 1);
        if (!program.skipReason.empty()) {
            result.outcome = Outcome::Skipped;
            result.reason = program.skipReason;
            return result;
        }
        // CTest registers disabled tests but does not run them.
        if (result.suite.find("DISABLED_") != std::string::npos || result.name.rfind("DISABLED_", 0) == 0) {
            result.outcome = Outcome::Skipped;
            result.reason = "disabled";
            return result;
        }
        const std::wstring xml = toolkit::JoinPath(xmlFolder_, L"test.xml");
        const std::wstring output = toolkit::JoinPath(work_, L"test.txt");
        ::DeleteFileW(xml.c_str());
        const std::wstring commandLine =
            Quoted(program.path) + L" " + Quoted(L"--gtest_filter=" + Widen(test)) +
            L" --gtest_also_run_disabled_tests " + Quoted(L"--gtest_output=xml:" + xml);
        const bundle::ProgramRun run =
            bundle::RunProgram(commandLine, program.workingFolder, program.environment, output,
                               std::chrono::seconds(program.registration->timeLimitSeconds), stopRequested);
        result.seconds = run.seconds;
        result.gtestCase = bundle::GtestCaseElement(testing_support::ReadFileBytes(xml));
        const std::string printed = testing_support::ReadFileBytes(output);

        std::string skipReason;
        const bool exited = run.end == bundle::ProgramRun::End::Exited;
        if (exited && run.exitCode == 0 && !result.gtestCase.empty()) {
            // GoogleTest's result, not its printed words, which a passing test may print too.
            const bool skipped = bundle::GtestCaseSkipped(result.gtestCase, skipReason);
            result.outcome = skipped ? Outcome::Skipped : Outcome::Passed;
            result.reason = skipReason;
            return result;
        }
        result.outcome = Outcome::Failed;
        if (exited && run.exitCode == 0)
            result.reason = "the program ran no such test";
        else if (run.end == bundle::ProgramRun::End::TimedOut)
            result.reason = "ran past its time limit of " +
                            std::to_string(program.registration->timeLimitSeconds) +
                            " s and was ended, with the programs it started";
        else
            result.reason = Narrow(Ending(run));
        result.output = bundle::TextTail(printed, kOutputKept);
        return result;
    }

    void Print(std::size_t number, std::size_t total, const bundle::TestResult& result) {
        const char* word = result.outcome == Outcome::Passed    ? "Passed "
                           : result.outcome == Outcome::Skipped ? "Skipped"
                                                                : "FAILED ";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%7.2f s", result.seconds);
        if (result.outcome == Outcome::Failed && !result.output.empty())
            log_.Bytes(result.output + (result.output.back() == '\n' ? "" : "\r\n"));
        const std::string of = std::to_string(total);
        std::string line = std::to_string(number);
        line.insert(0, of.size() > line.size() ? of.size() - line.size() : 0, ' ');
        line += "/" + of + " " + word + " " + seconds + "  " + result.suite + "." + result.name;
        // GoogleTest's reasons begin with the file and line on a line of their own.
        if (!result.reason.empty()) {
            std::string reason = result.reason.substr(0, result.reason.find('\r'));
            if (reason.find('\n') != std::string::npos)
                reason = reason.substr(reason.rfind('\n') + 1);
            line += "  (" + reason + ")";
        }
        log_.Line(line);
    }

    std::wstring root_;
    std::wstring work_;
    std::wstring xmlFolder_;
    std::wstring report_;
    std::vector<std::pair<std::string, std::string>> properties_;
    Log& log_;
    std::vector<bundle::ProgramResults> results_;
};

std::wstring TemporaryFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    const std::wstring folder = toolkit::JoinPath(
        std::wstring(buffer, length), L"bde-test-runner-" + std::to_wstring(::GetCurrentProcessId()));
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Whether a test program gets path through its ANSI arguments unchanged, as GoogleTest takes
// --gtest_output: a character that the code page lacks would turn into another one.
bool AnsiHolds(const std::wstring& path) {
    return toolkit::FromAnsi(toolkit::ToAnsi(path)) == path;
}

std::wstring BundleXmlFolder(const std::wstring& root) {
    return toolkit::JoinPath(root, L"tests\\bundle\\xml");
}

// Where the test programs write their XML: the temporary folder where the ANSI code page holds its
// path, as it mostly does; else its short name, which 8.3 names give where the volume keeps them; else
// a folder of the bundle, whose path the user chose.
std::wstring XmlFolder(const std::wstring& work, const std::wstring& root) {
    if (AnsiHolds(work))
        return work;
    wchar_t shortName[MAX_PATH] = {};
    const DWORD length = ::GetShortPathNameW(work.c_str(), shortName, MAX_PATH);
    if (length > 0 && length < MAX_PATH && AnsiHolds(shortName))
        return shortName;
    const std::wstring inBundle = BundleXmlFolder(root);
    ::CreateDirectoryW(inBundle.c_str(), nullptr);
    return inBundle;
}

void ExplainTheFlag(Log& log) {
    log.Line("run-tests.cmd runs the tests of BDEInstaller on this machine, and they change it:");
    log.Line(
        "  - they write the engine's registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland\\Database Engine");
    log.Line("    (below WOW6432Node on a 64-bit Windows);");
    log.Line("  - they put stand-in engines into %CommonProgramFiles%\\Borland Shared\\BDE and into the");
    log.Line("    system folder (SysWOW64 on a 64-bit Windows);");
    log.Line("  - they register a stand-in command as the \"runas\" verb of control-panel items;");
    log.Line("  - they show windows and press keys, so do not use the machine meanwhile.");
    log.Line("The runner puts these back when it ends, as far as it can. Run it only on a machine that can");
    log.Line("be thrown away (a virtual machine, a CI runner), from an elevated command prompt:");
    log.Line();
    log.Line("  run-tests.cmd --throwaway-machine [-R REGEX]");
}

int Main(int argc, wchar_t** argv) {
    const std::wstring runnerFolder = toolkit::ExecutableFolder();
    // The bundle's top, where run-tests.cmd lies: the runner is in tests\bundle below it.
    const std::wstring root = toolkit::FullPath(runnerFolder + L"..\\..");
    Log log(toolkit::JoinPath(root, L"test-output.txt"));

    bool throwaway = false;
    std::optional<std::regex> filter;
    for (int index = 1; index < argc; ++index) {
        const std::wstring argument = argv[index];
        if (argument == L"--throwaway-machine") {
            throwaway = true;
        } else if (argument == L"-R" && index + 1 < argc) {
            try {
                filter.emplace(Narrow(argv[++index]));
            } catch (const std::regex_error&) {
                log.Line("Not a regular expression: " + Narrow(argv[index]));
                return kNotTold;
            }
        } else {
            log.Line("Unknown argument: " + Narrow(argument));
            log.Line();
            ExplainTheFlag(log);
            return kNotTold;
        }
    }
    if (!throwaway) {
        ExplainTheFlag(log);
        log.Line();
        log.Line("Not run: --throwaway-machine was not given.");
        return kNotTold;
    }

    log.Line("This machine: " + Narrow(bundle::DescribeMachine()));
    if (!bundle::RunsElevated()) {
        log.Line(
            "Not run: the tests need the administrators' rights. Start run-tests.cmd from a command prompt");
        log.Line("opened with \"Run as administrator\".");
        return kRefused;
    }
    const std::vector<std::wstring> traces = bundle::InstalledEngineTraces();
    if (!traces.empty()) {
        log.Line(
            "Not run: an engine is installed on this machine, and the tests would overwrite or delete it:");
        for (const std::wstring& trace : traces)
            log.Line("  " + Narrow(trace));
        log.Line("Run the tests on a machine without the engine.");
        return kRefused;
    }

    std::vector<bundle::Registration> registrations;
    try {
        registrations = bundle::ReadManifest(toolkit::JoinPath(runnerFolder, L"tests.manifest"));
    } catch (const std::exception& error) {
        log.Line(std::string("Not run: the bundle is incomplete: ") + error.what());
        return kBundleIncomplete;
    }

    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    const std::wstring work = TemporaryFolder();
    const std::wstring xmlFolder = XmlFolder(work, root);
    const bundle::MachineState before;
    std::vector<std::pair<std::string, std::string>> properties;
    for (const bundle::Setting& fact : bundle::MachineFacts())
        properties.emplace_back(Narrow(fact.name), Narrow(fact.value));
    properties.emplace_back("machine", Narrow(bundle::DescribeMachine()));
    const std::wstring report = toolkit::JoinPath(root, L"test-report.xml");
    Runner runner(root, work, xmlFolder, report, properties, log);
    {
        bundle::PostMortemDebuggerAside debuggerAside;
        runner.Run(registrations, filter);
        for (const std::wstring& left : debuggerAside.Restore())
            log.Line("Could not put back " + Narrow(left));
    }
    testing_support::RemoveTree(work);
    if (xmlFolder == BundleXmlFolder(root))
        testing_support::RemoveTree(xmlFolder);

    const std::vector<std::wstring> undone = before.Restore();
    if (!undone.empty()) {
        log.Line("Put back after the tests:");
        for (const std::wstring& change : undone)
            log.Line("  " + Narrow(change));
    }

    std::vector<bundle::TestResult> all;
    for (const bundle::ProgramResults& program : runner.Results())
        all.insert(all.end(), program.tests.begin(), program.tests.end());
    const bool anyFailed =
        std::any_of(all.begin(), all.end(), [](const auto& test) { return test.outcome == Outcome::Failed; });
    if (anyFailed) {
        log.Line("Failed:");
        for (const bundle::TestResult& test : all) {
            if (test.outcome == Outcome::Failed)
                log.Line("  " + test.suite + "." + test.name);
        }
    }
    if (stopRequested)
        log.Line("Stopped by Ctrl+C: the tests after the one that ran were not run.");
    const bool written = runner.WriteReport();
    log.Line(written ? "Report: " + Narrow(report) : "The report could not be written: " + Narrow(report));
    log.Line(Counts(all));
    return anyFailed || !written || stopRequested ? kTestsFailed : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    return Main(argc, argv);
}
