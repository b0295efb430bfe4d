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

// Writes the JUnit file (UTF-8) under a temporary name beside it and puts it in place of the last,
// so that it is never seen half written; false when it cannot be written. properties go on every
// suite.
bool WriteJUnitReport(const std::wstring& path, const std::vector<ProgramResults>& programs,
                      const std::vector<std::pair<std::string, std::string>>& properties);

// utf8 as XML takes it: each byte that begins no UTF-8 character as U+FFFD, each character that
// XML 1.0 does not allow (controls but tab and line ends, U+FFFE, U+FFFF) as '?'.
std::string XmlSafeUtf8(const std::string& utf8);
// A program's printed text as XML takes it: UTF-8 when it reads as UTF-8 (a few stray bytes in it
// allowed), else read in the ANSI code page (a program that prints in it), then as XmlSafeUtf8.
std::string XmlSafeText(const std::string& text);
// The end of text in at most maxBytes bytes, begun at a character: a UTF-8 sequence is not cut.
std::string TextTail(const std::string& text, std::size_t maxBytes);
// text inside a CDATA section: each "]]>" split across two sections.
std::string CData(const std::string& text);

} // namespace bundle
