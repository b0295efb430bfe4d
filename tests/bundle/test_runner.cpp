// The bundle's runner (run-tests.cmd starts it): every test of the bundle that applies to this machine,
// one program at a time, each test in a process of its own as CTest runs it, with the working folder,
// environment and time limit of its registration; one JUnit report of them all; the machine put back
// as it was after each test and at the end, and by the next run when this one is cut off (journal.h).
//
//   test_runner.exe --throwaway-machine [-R REGEX]
//
// -R runs only the tests whose names match REGEX (ECMAScript, anywhere in the name), as ctest -R does.
// Exit codes: 0 every test passed or was skipped, and one at least ran; 1 a test failed, crashed, ran
// past its time limit or left the machine changed; 2 the runner was not told that the machine may be
// changed (or was told something else it does not know); 3 it refused this machine (not elevated, an
// engine installed, another run in progress, a journal's folder that others may write); 4 the bundle
// is incomplete; 5 Ctrl+C, Ctrl+Break, the console's close or the session's end interrupted the run;
// 6 the machine could not be put back wholly, by this run or from an earlier run's journal (whatever
// else happened); 7 the runner itself failed; 8 no test ran (none matched, or each was skipped).
#include "bundle/journal.h"
#include "bundle/junit.h"
#include "bundle/machine.h"
#include "bundle/manifest.h"
#include "bundle/post_mortem.h"
#include "bundle/test_process.h"
#include "engine/process_run.h"
#include "support/folder_tree.h"
#include "support/text_io.h"
#include "toolkit/exit_code.h"
#include "toolkit/files.h"
#include "toolkit/handles.h"
#include "toolkit/paths.h"
#include "toolkit/scope_exit.h"
#include "toolkit/text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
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
constexpr int kInterrupted = 5;
constexpr int kNotPutBack = 6;
constexpr int kRunnerFailed = 7;
constexpr int kNoTestRan = 8;
// Listing a program's tests, as CTest's discovery allows it.
constexpr std::chrono::seconds kListingTimeLimit{60};
// What the report keeps of a failed test's output: its end.
constexpr std::size_t kOutputKept = 64 * 1024;

// The reasons of the test that the console's events ended: both begin with "interrupted".
constexpr char kInterruptedReason[] = "interrupted by Ctrl+C or Ctrl+Break";
constexpr char kEndedReason[] = "interrupted: the console was closed, or the session ends";

// Set by the console's events, which the system reports on a thread of its own: the test that runs is
// ended, no other starts, and the machine is put back.
std::atomic<bool> stopRequested{false};
std::atomic<bool> sessionEnds{false}; // and the runner with it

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

// The runner's environment for its programs, without GoogleTest's variables (GTEST_FILTER,
// GTEST_OUTPUT, ...): what the listing and each run do is what the manifest and the runner's flags say.
Environment OwnEnvironment() {
    Environment environment;
    wchar_t* const block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Names such as "=C:" begin with the delimiter itself.
        const std::size_t equals = text.find(L'=', 1);
        if (equals == std::wstring::npos ||
            (equals >= 6 && ::CompareStringOrdinal(text.c_str(), 6, L"GTEST_", 6, TRUE) == CSTR_EQUAL))
            continue;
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

using engine::Quoted;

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

bool Interrupted(const bundle::TestResult& test) {
    return test.outcome == Outcome::Failed && test.reason.rfind("interrupted", 0) == 0;
}

// "N passed, M failed, K skipped", then ", 1 interrupted" after Ctrl+C: the closing line's words, for
// any set of tests.
std::string Counts(const std::vector<bundle::TestResult>& tests) {
    std::size_t passed = 0, failed = 0, skipped = 0, interrupted = 0;
    for (const bundle::TestResult& test : tests) {
        passed += test.outcome == Outcome::Passed;
        interrupted += Interrupted(test);
        failed += test.outcome == Outcome::Failed && !Interrupted(test);
        skipped += test.outcome == Outcome::Skipped;
    }
    return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
           std::to_string(skipped) + " skipped" +
           (interrupted ? ", " + std::to_string(interrupted) + " interrupted" : "");
}

std::string Joined(const std::vector<std::wstring>& lines, const char* between) {
    std::string joined;
    for (const std::wstring& line : lines)
        joined += (joined.empty() ? "" : between) + Narrow(line);
    return joined;
}

bool NotUndone(const std::wstring& line) {
    return line.rfind(bundle::kNotUndone, 0) == 0;
}

// What the run has taken of the machine, with its journal, which was written before anything changed:
// the post-mortem debugger set aside while it lives, the machine put back after each test, and all of
// it put back when the run ends, whichever way it ends; the journal then goes, or, where something
// could not be put back, stays for the next run. The console's handler thread may end the run while
// the main thread runs a test: one of them at a time.
class Session {
  public:
    // tell hears what the destructor's put-back changed, when it changed something.
    Session(const bundle::Journal& journal, bundle::JournalContents contents,
            void (*tell)(const std::vector<std::wstring>&))
        : journal_(journal), contents_(std::move(contents)), machine_(contents_.machine, nullptr),
          debugger_(contents_.debuggers), tell_(tell) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // On the way out of an exception too: what it put back goes to tell.
    ~Session() {
        const std::vector<std::wstring> lines = Finish();
        if (!lines.empty() && tell_)
            tell_(lines);
    }

    // After a test: what it put back (kNotUndone before what it could not).
    std::vector<std::wstring> PutBack() { return machine_.PutBack(); }
    bool LeftChanged() const { return machine_.LeftChanged(); }

    // The journal names the test that runs, so that a run cut off says where.
    void Running(const std::string& test) {
        Update([&] {
            contents_.test = Widen(test);
            contents_.programs.clear();
        });
    }
    // ... and the test's programs that no job holds, which the next run ends if this one cannot.
    void Unheld(const std::vector<bundle::ProcessIdentity>& programs) {
        Update([&] { contents_.programs = programs; });
    }

    // Puts everything back and checks it: the post-mortem debugger, the machine, the runner's own
    // folders. When all is as it was the journal is removed and the machine handed back: from then on
    // another run may take it, and this one changes nothing more. Else the journal is marked as of a run
    // that ended so, and a later call puts back what differs then. What it put back, and kNotUndone
    // before what it could not; the runner's folders only when they stay.
    std::vector<std::wstring> Finish() {
        ::AcquireSRWLockExclusive(&lock_);
        std::vector<std::wstring> lines;
        if (handedBack_) {
            ::ReleaseSRWLockExclusive(&lock_);
            return lines;
        }
        for (const std::wstring& left : debugger_.Restore())
            debuggerLeft_.push_back(left);
        for (const std::wstring& left : debuggerLeft_)
            lines.push_back(bundle::kNotUndone + left);
        for (const std::wstring& line : machine_.PutBack())
            lines.push_back(line);
        for (const std::wstring& folder : contents_.folders) {
            testing_support::RemoveTree(folder);
            if (testing_support::Exists(folder))
                lines.push_back(bundle::kNotUndone + std::wstring(L"removed: ") + folder);
        }
        if (std::none_of(lines.begin(), lines.end(), NotUndone)) {
            machine_.Release();
            handedBack_ = true;
            if (!journal_.Remove())
                lines.push_back(L"the journal could not be removed: " + journal_.Path() + L" (error " +
                                std::to_wstring(::GetLastError()) + L"); the next run removes it");
        } else {
            contents_.ended = true;
            journal_.Replace(contents_);
        }
        finished_ = true;
        ::ReleaseSRWLockExclusive(&lock_);
        return lines;
    }

  private:
    template <typename Change> void Update(Change change) {
        ::AcquireSRWLockExclusive(&lock_);
        // Once the run has ended its journal is the end's.
        if (!finished_) {
            change();
            journal_.Replace(contents_);
        }
        ::ReleaseSRWLockExclusive(&lock_);
    }

    const bundle::Journal& journal_;
    bundle::JournalContents contents_;
    bundle::TakenMachine machine_;
    bundle::PostMortemDebuggerAside debugger_;
    std::vector<std::wstring> debuggerLeft_;
    void (*tell_)(const std::vector<std::wstring>&);
    SRWLOCK lock_ = SRWLOCK_INIT;
    bool finished_ = false;
    bool handedBack_ = false;
};

struct Program {
    const bundle::Registration* registration;
    std::wstring path;
    std::wstring workingFolder;
    Environment environment;
    std::string skipReason; // the machine's facts do not fit
    std::vector<std::string> tests;
    std::string listingFailure;
    std::string listingOutput;
};

class Runner {
  public:
    Runner(std::wstring root, std::wstring work, std::wstring xmlFolder, std::wstring report,
           std::vector<std::pair<std::string, std::string>> properties, Log& log, Session& session)
        : root_(std::move(root)), work_(std::move(work)), xmlFolder_(std::move(xmlFolder)),
          report_(std::move(report)), properties_(std::move(properties)), log_(log), session_(session) {}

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
                if (stopRequested || session_.LeftChanged())
                    break;
                bool ran = false;
                bundle::TestResult& result = RunTest(program, test, results, number + 1, ran);
                // Whatever a test left, passed or not, must not spoil the tests after it; a test that
                // passed and left something changed failed.
                const std::vector<std::wstring> putBack =
                    ran ? session_.PutBack() : std::vector<std::wstring>{};
                if (!putBack.empty() && result.outcome != Outcome::Failed) {
                    result.reason = result.outcome == Outcome::Passed
                                        ? "it passed but left the machine changed"
                                        : "it skipped itself but left the machine changed";
                    result.outcome = Outcome::Failed;
                }
                if (!putBack.empty())
                    result.reason += "; after it: " + Joined(putBack, ", ");
                if (result.outcome != Outcome::Failed)
                    result.output.clear();
                Print(++number, total, result);
                // After each test a whole report: a run cut off keeps what ran.
                WriteReport();
            }
            if (!results.tests.empty())
                log_.Line(results.program + ": " + Counts(results.tests));
        }
    }

    const std::vector<bundle::ProgramResults>& Results() const { return results_; }
    bool WriteReport() const { return bundle::WriteJUnitReport(report_, results_, properties_); }
    const std::wstring& ReportPath() const { return report_; }
    void AddProperty(std::string name, std::string value) {
        properties_.emplace_back(std::move(name), std::move(value));
    }

  private:
    Program Prepare(const bundle::Registration& registration, const std::vector<bundle::Setting>& facts) {
        Program program{&registration, {}, {}, {}, {}, {}, {}, {}};
        program.path = toolkit::JoinPath(root_, registration.program);
        program.workingFolder = toolkit::JoinPath(root_, registration.workingFolder);
        ::CreateDirectoryW(program.workingFolder.c_str(), nullptr);
        program.skipReason = MissingFacts(registration, facts);
        program.environment = OwnEnvironment();
        for (const bundle::Setting& setting : registration.environment)
            program.environment[setting.name] = setting.value;
        for (const bundle::Setting& fact : facts)
            program.environment[fact.name] = fact.value;
        return program;
    }

    bundle::UnheldPrograms Unheld() {
        return [this](const std::vector<bundle::ProcessIdentity>& programs) { session_.Unheld(programs); };
    }

    void List(Program& program) {
        const std::wstring output = toolkit::JoinPath(work_, L"listing.txt");
        const bundle::ProgramRun run = bundle::RunProgram(
            Quoted(program.path) + L" --gtest_list_tests", program.workingFolder,
            EnvironmentBlock(program.environment), output, kListingTimeLimit, stopRequested, Unheld());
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
            return Widen(sessionEnds ? kEndedReason : kInterruptedReason);
        case bundle::ProgramRun::End::Exited:
            break;
        }
        if (run.exitCode == STATUS_CONTROL_C_EXIT)
            return L"it was ended as Ctrl+C, Ctrl+Break or a console's close ends a program, " +
                   toolkit::ExitCodeText(run.exitCode) + L", with no stop asked of the runner";
        if (toolkit::IsStatusExitCode(run.exitCode))
            return L"it crashed, exception " + toolkit::ExitCodeText(run.exitCode);
        return L"exit code " + std::to_wstring(run.exitCode);
    }

    // The test's result; ran says whether its program was started.
    bundle::TestResult& RunTest(const Program& program, const std::string& test,
                                bundle::ProgramResults& results, std::size_t number, bool& ran) {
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
        ran = true;
        session_.Running(result.suite + "." + result.name);
        const std::wstring xml = toolkit::JoinPath(xmlFolder_, L"test.xml");
        const std::wstring output = toolkit::JoinPath(work_, L"test.txt");
        ::DeleteFileW(xml.c_str());
        const std::wstring commandLine =
            Quoted(program.path) + L" " + Quoted(L"--gtest_filter=" + Widen(test)) +
            L" --gtest_also_run_disabled_tests " + Quoted(L"--gtest_output=xml:" + xml);
        // A temporary folder of its own, so that what a test ended at its limit leaves there goes too.
        const std::wstring temporary = toolkit::JoinPath(work_, L"temp-" + std::to_wstring(number));
        ::CreateDirectoryW(temporary.c_str(), nullptr);
        Environment environment = program.environment;
        environment[L"TEMP"] = environment[L"TMP"] = temporary;
        const bundle::ProgramRun run = bundle::RunProgram(
            commandLine, program.workingFolder, EnvironmentBlock(environment), output,
            std::chrono::seconds(program.registration->timeLimitSeconds), stopRequested, Unheld());
        testing_support::RemoveTree(temporary);
        if (testing_support::Exists(temporary))
            log_.Line("The test's temporary folder could not be removed: " + Narrow(temporary));
        result.seconds = run.seconds;
        result.gtestCase = bundle::GtestCaseElement(testing_support::ReadFileBytes(xml));
        // Kept for a failure, which the put-back after the test may still make of it.
        result.output = bundle::TextTail(testing_support::ReadFileBytes(output), kOutputKept);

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
    Session& session_;
    std::vector<bundle::ProgramResults> results_;
};

// The runner's own folder below the temporary folder; made once the journal names it.
std::wstring WorkFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    return toolkit::JoinPath(std::wstring(buffer, length),
                             L"bde-test-runner-" + std::to_wstring(::GetCurrentProcessId()));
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
    log.Line(
        "The runner puts these back after each test and when it ends, as far as it can; a run cut off is");
    log.Line(
        "put right by the next one, from the journal the runner keeps in %ProgramData%. Run it only on a");
    log.Line("machine that can be thrown away (a virtual machine, a CI runner), from an elevated command");
    log.Line("prompt:");
    log.Line();
    log.Line("  run-tests.cmd --throwaway-machine [-R REGEX]");
}

// The runner's log, for the console's handler thread and the destructor of the session.
Log* runnerLog = nullptr;
std::atomic<bool> leftChanged{false};

void TellPutBack(const std::vector<std::wstring>& lines) {
    for (const std::wstring& line : lines)
        leftChanged = leftChanged || NotUndone(line);
    if (!runnerLog)
        return;
    runnerLog->Line("Put back:");
    for (const std::wstring& line : lines)
        runnerLog->Line("  " + Narrow(line));
}

// While it lives, the console's events reach the runner. Ctrl+C and Ctrl+Break (the test programs have
// consoles of their own, so they reach the runner alone) end the running test and start no other: the
// main thread then puts the machine back and writes the report. A closed console, a logoff or a
// shutdown end the process as soon as the handler returns, within a few seconds in any case: the
// handler ends the run and puts the machine back itself, on its own thread, before it returns. A console
// program that uses windows hears of a logoff or shutdown only through a window: a hidden one on a
// thread of its own does the same there.
class ConsoleWatch {
  public:
    explicit ConsoleWatch(Session& session) {
        ::AcquireSRWLockExclusive(&lock_);
        session_ = &session;
        ::ReleaseSRWLockExclusive(&lock_);
        ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        windowThread_.reset(::CreateThread(nullptr, 0, WindowThread, nullptr, 0, &windowThreadId_));
    }
    ConsoleWatch(const ConsoleWatch&) = delete;
    ConsoleWatch& operator=(const ConsoleWatch&) = delete;
    ~ConsoleWatch() {
        ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        if (windowThread_) {
            ::PostThreadMessageW(windowThreadId_, WM_QUIT, 0, 0);
            ::WaitForSingleObject(windowThread_.get(), 5000);
        }
        // A handler that runs still holds the session: it is gone only after the handler's put-back.
        ::AcquireSRWLockExclusive(&lock_);
        session_ = nullptr;
        ::ReleaseSRWLockExclusive(&lock_);
    }

  private:
    static BOOL WINAPI OnConsoleEvent(DWORD event) {
        switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            stopRequested = true;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            PutBackBeforeTheEnd();
            return TRUE;
        default:
            return FALSE;
        }
    }

    static void PutBackBeforeTheEnd() {
        sessionEnds = true;
        stopRequested = true;
        // The running test is ended within RunProgram's tenth of a second, and the main thread may put
        // the machine back itself meanwhile; this put-back waits for that one, and then finds the rest.
        ::Sleep(500);
        ::AcquireSRWLockExclusive(&lock_);
        if (session_) {
            const std::vector<std::wstring> lines = session_->Finish();
            if (!lines.empty())
                TellPutBack(lines);
        }
        ::ReleaseSRWLockExclusive(&lock_);
        if (runnerLog)
            runnerLog->Line(
                "Ended with the session or the console: the tests after the one that ran were not run.");
    }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_QUERYENDSESSION)
            return TRUE;
        if (message == WM_ENDSESSION) {
            if (wParam)
                PutBackBeforeTheEnd();
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    static DWORD WINAPI WindowThread(void*) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"BdeTestRunnerSession";
        ::RegisterClassW(&windowClass);
        // Top-level and hidden: a message-only window hears no end of the session.
        const toolkit::UniqueWindow window(::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0,
                                                             0, 0, 0, nullptr, nullptr, windowClass.hInstance,
                                                             nullptr));
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0)
            ::DispatchMessageW(&message);
        return 0;
    }

    static inline SRWLOCK lock_ = SRWLOCK_INIT;
    static inline Session* session_ = nullptr;
    toolkit::UniqueHandle windowThread_;
    DWORD windowThreadId_ = 0;
};

struct Arguments {
    std::optional<std::regex> filter;
};

// The arguments, or the exit code when the runner is not to run.
std::optional<int> ReadArguments(int argc, wchar_t** argv, Log& log, Arguments& arguments) {
    bool throwaway = false;
    for (int index = 1; index < argc; ++index) {
        const std::wstring argument = argv[index];
        if (argument == L"--throwaway-machine") {
            throwaway = true;
        } else if (argument == L"-R" && index + 1 < argc) {
            try {
                arguments.filter.emplace(Narrow(argv[++index]));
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
    return std::nullopt;
}

// The zone that the file's mark of where it came from names (its Zone.Identifier stream, which a
// browser writes on a download and the unzipping of a marked zip on each file); 0 for a file without
// one.
int DownloadZone(const std::wstring& file) {
    const std::string mark = testing_support::ReadFileBytes(file + L":Zone.Identifier");
    const std::size_t at = mark.find("ZoneId=");
    return at == std::string::npos ? 0 : std::atoi(mark.c_str() + at + 7);
}

// A note when the bundle came from the Internet: a program started from one of its files meets the
// attachment check, which may ask before it runs or refuse it.
void NoteInternetMark(const std::wstring& runnerFolder, Log& log) {
    constexpr int kInternetZone = 3; // URLZONE_INTERNET; 4 is the zone of restricted sites
    if (DownloadZone(toolkit::JoinPath(runnerFolder, L"test_runner.exe")) < kInternetZone)
        return;
    log.Line(
        "Note: the bundle's files are marked as downloaded from the Internet, and Windows may ask before");
    log.Line(
        "it starts a program of theirs, or refuse it. Unblock the zip before unzipping it (its Properties,");
    log.Line("\"Unblock\"), or the unzipped files, in PowerShell in the bundle's folder:");
    log.Line("  Get-ChildItem -Recurse | Unblock-File");
}

bool Elevated(Log& log) {
    if (bundle::RunsElevated())
        return true;
    log.Line("Not run: the tests need the administrators' rights. Start run-tests.cmd from a command prompt");
    log.Line("opened with \"Run as administrator\".");
    return false;
}

bool NoEngineHere(Log& log) {
    const std::vector<std::wstring> traces = bundle::InstalledEngineTraces();
    if (traces.empty())
        return true;
    log.Line("Not run: an engine is installed on this machine, or has left its files, and the tests would");
    log.Line("overwrite or delete them:");
    for (const std::wstring& trace : traces)
        log.Line("  " + Narrow(trace));
    log.Line("Run the tests on a machine without the engine and with no engine folder, or an empty one.");
    return false;
}

std::string RunnerText(const bundle::ProcessIdentity& runner) {
    return "the runner started at " + Narrow(bundle::LocalTimeText(runner.created)) + " (process " +
           std::to_string(runner.id) + ")";
}

// An earlier run's journal: said first, the machine put back from it before anything else is looked at,
// the journal removed. The exit code when the runner is not to go on.
std::optional<int> PutRightAnEarlierRun(const bundle::Journal& journal, Log& log) {
    const std::wstring unsafe = journal.Secure();
    if (!unsafe.empty()) {
        log.Line(
            "Not run: the runner's journal, which lets a later run put back what a run cut off left, cannot");
        log.Line("be kept where only the administrators may write: " + Narrow(unsafe) + ".");
        return kRefused;
    }
    if (!journal.Exists())
        return std::nullopt;
    const std::optional<bundle::JournalContents> contents = journal.Read();
    if (!contents) {
        log.Line(
            "Not run: an earlier run's journal cannot be read, and the machine may still be as that run");
        log.Line("left it: " + Narrow(journal.Path()) +
                 ". Put back what it names, remove it, and run again.");
        return kNotPutBack;
    }
    if (bundle::StillRuns(contents->runner)) {
        log.Line("Not run: another run of the tests is in progress on this machine, " +
                 RunnerText(contents->runner) + ";");
        log.Line("its journal is " + Narrow(journal.Path()) + ". Wait for it to end.");
        return kRefused;
    }
    if (contents->ended)
        log.Line("The run of " + RunnerText(contents->runner) +
                 " ended without putting the machine back wholly.");
    else
        log.Line("A run cut off at " + (contents->test.empty() ? "its start" : Narrow(contents->test)) +
                 ": " + RunnerText(contents->runner) + " ended before it put the machine back.");
    log.Line("Put back from its journal, " + Narrow(journal.Path()) + ":");

    std::vector<std::wstring> lines;
    for (const bundle::ProcessIdentity& program : bundle::EndProcessTrees(contents->programs))
        lines.push_back(L"ended: process " + std::to_wstring(program.id) + L", left running by its test");
    for (const std::wstring& debugger : bundle::PostMortemDebuggersChanged(contents->debuggers))
        lines.push_back(L"put back as it was: " + debugger);
    for (const std::wstring& left : bundle::RestorePostMortemDebuggers(contents->debuggers))
        lines.push_back(bundle::kNotUndone + left);
    {
        bundle::TakenMachine machine(contents->machine, nullptr);
        for (const std::wstring& line : machine.PutBack())
            lines.push_back(line);
    }
    for (const std::wstring& folder : contents->folders) {
        if (!testing_support::Exists(folder))
            continue;
        testing_support::RemoveTree(folder);
        lines.push_back((testing_support::Exists(folder) ? bundle::kNotUndone : L"") +
                        std::wstring(L"removed: ") + folder);
    }
    for (const std::wstring& line : lines)
        log.Line("  " + Narrow(line));
    if (lines.empty())
        log.Line("  nothing: the machine was as it was before that run");
    if (std::any_of(lines.begin(), lines.end(), NotUndone)) {
        log.Line(
            "The machine could not be put back wholly: the lines \"" + Narrow(bundle::kNotUndone) +
            "\" above say what stays as that run left it. The journal stays, for the next run to try again.");
        return kNotPutBack;
    }
    if (!journal.Remove()) {
        log.Line("The journal could not be removed: " + Narrow(journal.Path()) + " (error " +
                 std::to_string(::GetLastError()) + ").");
        return kRunnerFailed;
    }
    log.Line("The machine is as it was before that run.");
    return std::nullopt;
}

// The closing lines and the report; answers whether it could be written.
bool Close(const Runner& runner, Log& log, std::vector<bundle::TestResult>& all) {
    for (const bundle::ProgramResults& program : runner.Results())
        all.insert(all.end(), program.tests.begin(), program.tests.end());
    if (std::any_of(all.begin(), all.end(),
                    [](const auto& test) { return test.outcome == Outcome::Failed; })) {
        log.Line("Failed:");
        for (const bundle::TestResult& test : all) {
            if (test.outcome == Outcome::Failed)
                log.Line("  " + test.suite + "." + test.name);
        }
    }
    const bool written = runner.WriteReport();
    log.Line(written ? "Report: " + Narrow(runner.ReportPath())
                     : "The report could not be written: " + Narrow(runner.ReportPath()));
    return written;
}

std::vector<std::pair<std::string, std::string>> ReportProperties() {
    std::vector<std::pair<std::string, std::string>> properties;
    for (const bundle::Setting& fact : bundle::MachineFacts())
        properties.emplace_back(Narrow(fact.name), Narrow(fact.value));
    properties.emplace_back("machine", Narrow(bundle::DescribeMachine()));
    return properties;
}

// Takes the machine, runs the tests, puts the machine back and reports: the exit code.
int RunOnThisMachine(const std::wstring& root, const std::vector<bundle::Registration>& registrations,
                     const Arguments& arguments, const bundle::Journal& journal, Log& log) {
    if (!bundle::JobsHoldPrograms()) {
        log.Line(
            "No job can hold the tests' programs here (Windows 7 in a job that lets no program leave it):");
        log.Line("the runner ends each test's programs itself, found by their parents, and were the runner "
                 "ended,");
        log.Line("the next run ends those that still run.");
    }
    const std::wstring work = WorkFolder();
    // Written and flushed before the first change: everything the runner puts back, as it is now.
    bundle::JournalContents contents;
    contents.runner = bundle::ThisProcess();
    contents.debuggers = bundle::ReadPostMortemDebuggers();
    contents.machine = bundle::ReadMachine();
    contents.folders = {work, BundleXmlFolder(root)};
    DWORD error = 0;
    if (!journal.Create(contents, error)) {
        if (error == ERROR_ALREADY_EXISTS) {
            log.Line("Not run: another run of the tests began on this machine meanwhile; its journal is " +
                     Narrow(journal.Path()) + ".");
            return kRefused;
        }
        log.Line("The runner failed: its journal could not be written: " + Narrow(journal.Path()) +
                 " (error " + std::to_string(error) + "). Nothing was changed.");
        return kRunnerFailed;
    }
    Session session(journal, std::move(contents), TellPutBack);
    ::CreateDirectoryW(work.c_str(), nullptr);
    const std::wstring xmlFolder = XmlFolder(work, root);
    const ConsoleWatch watch(session);
    Runner runner(root, work, xmlFolder, toolkit::JoinPath(root, L"test-report.xml"), ReportProperties(), log,
                  session);
    runner.Run(registrations, arguments.filter);

    const std::vector<std::wstring> lines = session.Finish();
    if (!lines.empty())
        TellPutBack(lines);
    leftChanged = leftChanged || session.LeftChanged();
    // The report says it too, for whoever reads only the report.
    std::vector<std::wstring> notUndone;
    for (const std::wstring& line : lines) {
        if (NotUndone(line))
            notUndone.push_back(line.substr(std::wcslen(bundle::kNotUndone)));
    }
    if (!notUndone.empty())
        runner.AddProperty("could not be undone", Joined(notUndone, "; "));
    if (leftChanged)
        log.Line(
            "The machine could not be put back wholly: the lines \"" + Narrow(bundle::kNotUndone) +
            "\" above say what stays as the tests made it; the tests after it were not run. The journal " +
            Narrow(journal.Path()) + " stays, for the next run to try again.");
    if (stopRequested && !sessionEnds)
        log.Line("Interrupted by Ctrl+C or Ctrl+Break: the tests after the one that ran were not run.");
    std::vector<bundle::TestResult> all;
    const bool written = Close(runner, log, all);
    const bool noneRan = std::none_of(all.begin(), all.end(),
                                      [](const auto& test) { return test.outcome != Outcome::Skipped; });
    if (noneRan && !stopRequested && !leftChanged)
        log.Line(all.empty() ? (arguments.filter ? "No test ran: -R matched no test."
                                                 : "No test ran: the bundle has none.")
                             : "No test ran: each test that matched was skipped.");
    log.Line(Counts(all));
    if (leftChanged)
        return kNotPutBack;
    if (stopRequested)
        return kInterrupted;
    const bool anyFailed =
        std::any_of(all.begin(), all.end(), [](const auto& test) { return test.outcome == Outcome::Failed; });
    if (anyFailed || !written)
        return kTestsFailed;
    return noneRan ? kNoTestRan : 0;
}

int Main(int argc, wchar_t** argv) {
    const std::wstring runnerFolder = toolkit::ExecutableFolder();
    // The bundle's top, where run-tests.cmd lies: the runner is in tests\bundle below it.
    const std::wstring root = toolkit::FullPath(runnerFolder + L"..\\..");
    Log log(toolkit::JoinPath(root, L"test-output.txt"));
    Arguments arguments;
    if (const std::optional<int> notRun = ReadArguments(argc, argv, log, arguments))
        return *notRun;
    log.Line("This machine: " + Narrow(bundle::DescribeMachine()));
    NoteInternetMark(runnerFolder, log);
    if (!Elevated(log))
        return kRefused;
    const bundle::Journal journal(bundle::Journal::MachineFolder());
    if (const std::optional<int> notRun = PutRightAnEarlierRun(journal, log))
        return *notRun;
    if (!NoEngineHere(log))
        return kRefused;
    std::vector<bundle::Registration> registrations;
    try {
        registrations = bundle::ReadManifest(toolkit::JoinPath(runnerFolder, L"tests.manifest"));
    } catch (const std::exception& error) {
        log.Line(std::string("Not run: the bundle is incomplete: ") + error.what());
        return kBundleIncomplete;
    }
    runnerLog = &log;
    const auto forgetLog = toolkit::MakeScopeExit([] { runnerLog = nullptr; });
    try {
        return RunOnThisMachine(root, registrations, arguments, journal, log);
    } catch (const std::exception& error) {
        // The session has put the machine back on the way out, and said so above: the exit code is
        // what it found.
        log.Line(std::string("The runner failed: ") + error.what());
        return leftChanged ? kNotPutBack : kRunnerFailed;
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    return Main(argc, argv);
}
