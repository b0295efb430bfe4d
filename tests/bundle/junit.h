#pragma once
// The runner's report: GoogleTest's own XML for each test, gathered into one JUnit file, with the
// runner's word where a test left none (it hung, crashed, or did not run on this machine).

#include <string>
#include <vector>

namespace bundle {

enum class Outcome { Passed, Failed, Skipped };

struct TestResult {
    std::string suite; // the name prefix and GoogleTest's suite, "app.MainWindow"
    std::string name;  // GoogleTest's test name
    Outcome outcome = Outcome::Passed;
    double seconds = 0;
    std::string reason;    // the runner's, for a failure or a skip; empty when GoogleTest's says it
    std::string gtestCase; // GoogleTest's <testcase> element; empty when it wrote none
    std::string output;    // what the program printed, kept for a failure
};

struct ProgramResults {
    std::string program; // as the manifest names it
    std::vector<TestResult> tests;
};

// The <testcase> element of a GoogleTest XML report that ran one test; empty when there is none.
std::string GtestCaseElement(const std::string& xml);
// Whether GoogleTest's element says that the test skipped itself; its message, if any, into reason.
bool GtestCaseSkipped(const std::string& element, std::string& reason);

// Writes the JUnit file (UTF-8); false when it cannot be written. properties go on every suite.
bool WriteJUnitReport(const std::wstring& path, const std::vector<ProgramResults>& programs,
                      const std::vector<std::pair<std::string, std::string>>& properties);

// text as XML takes it inside UTF-8: bytes that are no UTF-8 read in the ANSI code page, characters
// that XML 1.0 does not allow as '?'.
std::string XmlSafeText(const std::string& text);

} // namespace bundle
