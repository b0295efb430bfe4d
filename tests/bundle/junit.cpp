#include "bundle/junit.h"

#include "toolkit/handles.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace bundle {

namespace {

std::string Attribute(const std::string& text) {
    std::string escaped;
    for (const char c : XmlSafeText(text)) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\n':
            escaped += "&#x0A;";
            break;
        case '\r':
            escaped += "&#x0D;";
            break;
        case '\t':
            escaped += "&#x09;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string Unescaped(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"},    {"&gt;", ">"},    {"&quot;", "\""}, {"&apos;", "'"},
        {"&#x0A;", "\n"}, {"&#x0D;", "\r"}, {"&#x09;", "\t"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : kEntities) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), character);
    }
    return text;
}

std::string CData(const std::string& text) {
    std::string safe = XmlSafeText(text);
    for (std::size_t at = safe.find("]]>"); at != std::string::npos; at = safe.find("]]>", at + 1))
        safe.replace(at, 3, "]]]]><![CDATA[>");
    return "<![CDATA[" + safe + "]]>";
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The value of an attribute in an element's start tag, still escaped; npos-safe.
std::string AttributeValue(const std::string& element, const std::string& name, std::size_t* start = nullptr,
                           std::size_t* length = nullptr) {
    const std::size_t tagEnd = element.find('>');
    const std::size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos || at > tagEnd)
        return {};
    const std::size_t valueStart = at + name.size() + 3;
    const std::size_t valueEnd = element.find('"', valueStart);
    if (start)
        *start = valueStart;
    if (length)
        *length = valueEnd - valueStart;
    return element.substr(valueStart, valueEnd - valueStart);
}

// GoogleTest's element with the suite's full name and what the runner adds inside it.
std::string Rewritten(const TestResult& test, const std::string& inside) {
    std::string element = test.gtestCase;
    std::size_t start = 0, length = 0;
    if (!AttributeValue(element, "classname", &start, &length).empty())
        element.replace(start, length, Attribute(test.suite));
    if (inside.empty())
        return element;
    const std::size_t tagEnd = element.find('>');
    if (element[tagEnd - 1] == '/')
        return element.substr(0, tagEnd - 1) + ">" + inside + "</testcase>";
    const std::size_t close = element.rfind("</testcase>");
    return element.substr(0, close) + inside + element.substr(close);
}

std::string CaseElement(const TestResult& test) {
    std::string inside;
    const bool gtestSaysFailed = test.gtestCase.find("<failure") != std::string::npos;
    if (test.outcome == Outcome::Failed && !gtestSaysFailed)
        inside += "<failure message=\"" + Attribute(test.reason) + "\" type=\"runner\"/>";
    if (test.outcome == Outcome::Skipped && test.gtestCase.find("<skipped") == std::string::npos)
        inside += "<skipped message=\"" + Attribute(test.reason) + "\"/>";
    if (test.outcome == Outcome::Failed && !test.output.empty())
        inside += "<system-out>" + CData(test.output) + "</system-out>";
    if (!test.gtestCase.empty())
        return Rewritten(test, inside);
    return "<testcase name=\"" + Attribute(test.name) + "\" classname=\"" + Attribute(test.suite) +
           "\" time=\"" + Seconds(test.seconds) + "\">" + inside + "</testcase>";
}

} // namespace

std::string XmlSafeText(const std::string& text) {
    if (text.empty())
        return text;
    const int length = static_cast<int>(text.size());
    UINT codePage = CP_UTF8;
    int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed == 0) {
        codePage = CP_ACP;
        needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
    for (wchar_t& c : wide) {
        if ((c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0xFFFE || c == 0xFFFF)
            c = L'?';
    }
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), needed, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), needed, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string GtestCaseElement(const std::string& xml) {
    const std::size_t start = xml.find("<testcase ");
    if (start == std::string::npos)
        return {};
    // GoogleTest escapes '>' in attribute values: the first one ends the start tag.
    const std::size_t tagEnd = xml.find('>', start);
    if (tagEnd == std::string::npos)
        return {};
    if (xml[tagEnd - 1] == '/')
        return xml.substr(start, tagEnd + 1 - start);
    const std::size_t close = xml.find("</testcase>", tagEnd);
    if (close == std::string::npos)
        return {};
    return xml.substr(start, close + std::strlen("</testcase>") - start);
}

bool GtestCaseSkipped(const std::string& element, std::string& reason) {
    if (AttributeValue(element, "result") != "skipped")
        return false;
    const std::size_t skipped = element.find("<skipped");
    if (skipped != std::string::npos)
        reason = Unescaped(AttributeValue(element.substr(skipped), "message"));
    return true;
}

bool WriteJUnitReport(const std::wstring& path, const std::vector<ProgramResults>& programs,
                      const std::vector<std::pair<std::string, std::string>>& properties) {
    std::string propertyElements = "<properties>";
    for (const auto& [name, value] : properties)
        propertyElements += "<property name=\"" + Attribute(name) + "\" value=\"" + Attribute(value) + "\"/>";
    propertyElements += "</properties>";

    std::size_t total = 0, failed = 0, skipped = 0;
    double seconds = 0;
    std::string suites;
    for (const ProgramResults& program : programs) {
        std::size_t programFailed = 0, programSkipped = 0;
        double programSeconds = 0;
        std::string cases;
        for (const TestResult& test : program.tests) {
            programFailed += test.outcome == Outcome::Failed;
            programSkipped += test.outcome == Outcome::Skipped;
            programSeconds += test.seconds;
            cases += "    " + CaseElement(test) + "\n";
        }
        total += program.tests.size();
        failed += programFailed;
        skipped += programSkipped;
        seconds += programSeconds;
        suites += "  <testsuite name=\"" + Attribute(program.program) + "\" tests=\"" +
                  std::to_string(program.tests.size()) + "\" failures=\"" + std::to_string(programFailed) +
                  "\" errors=\"0\" skipped=\"" + std::to_string(programSkipped) + "\" time=\"" +
                  Seconds(programSeconds) + "\">\n    " + propertyElements + "\n" + cases +
                  "  </testsuite>\n";
    }
    const std::string report =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"BDEInstaller tests\" "
        "tests=\"" +
        std::to_string(total) + "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\" skipped=\"" +
        std::to_string(skipped) + "\" time=\"" + Seconds(seconds) + "\">\n" + suites + "</testsuites>\n";

    const toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file &&
           ::WriteFile(file.get(), report.data(), static_cast<DWORD>(report.size()), &written, nullptr) &&
           written == report.size();
}

} // namespace bundle
