#include "bundle/junit.h"

#include "toolkit/handles.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace bundle {

namespace {

// Line breaks and tabs become character references because an XML parser turns raw ones in an
// attribute value into spaces. The text is made valid UTF-8 first, so the loop can go byte by
// byte: none of the escaped characters occurs inside a longer sequence.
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

// The ampersand entity comes last in the table. Replaced earlier, it could form a new entity with
// the text behind it, and an escaped ampersand followed by "lt;" would wrongly end as a less-than
// sign.
std::string Unescaped(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"},    {"&gt;", ">"},    {"&quot;", "\""}, {"&apos;", "'"},
        {"&#x0A;", "\n"}, {"&#x0D;", "\r"}, {"&#x09;", "\t"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : kEntities) {
        // The search resumes behind the character just put in, so a replaced ampersand is not read
        // again as the start of an entity.
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), character);
    }
    return text;
}

// Three decimals, as in 1.5 giving 1.500; snprintf cuts the text to the buffer if a value is too
// long for it.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The value of an attribute in an element's start tag, still escaped; npos-safe.
std::string AttributeValue(const std::string& element, const std::string& name, std::size_t* start = nullptr,
                           std::size_t* length = nullptr) {
    const std::size_t tagEnd = element.find('>');
    // The leading space keeps a search for "name" from matching the end of "classname". A match
    // behind the start tag's end belongs to the element's content and is refused below.
    const std::size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos || at > tagEnd)
        return {};
    // The 3 stands for the space, the equals sign and the opening quote around the name.
    const std::size_t valueStart = at + name.size() + 3;
    const std::size_t valueEnd = element.find('"', valueStart);
    if (start)
        *start = valueStart;
    if (length)
        *length = valueEnd - valueStart;
    return element.substr(valueStart, valueEnd - valueStart);
}

// GoogleTest's element without its word that the test skipped itself: a test that the runner fails
// after that (its program then ended with an error, or it left the machine changed) has one result.
std::string WithoutSkip(std::string element) {
    std::size_t start = 0, length = 0;
    if (AttributeValue(element, "result", &start, &length) == "skipped")
        element.replace(start, length, "completed");
    for (std::size_t at = element.find("<skipped"); at != std::string::npos;
         at = element.find("<skipped", at)) {
        const std::size_t tagEnd = element.find('>', at);
        if (tagEnd == std::string::npos)
            break;
        const std::size_t close = element[tagEnd - 1] == '/' ? tagEnd : element.find("</skipped>", tagEnd);
        if (close == std::string::npos)
            break;
        element.erase(at, (close == tagEnd ? tagEnd + 1 : close + std::strlen("</skipped>")) - at);
    }
    return element;
}

// GoogleTest's element with the suite's full name and what the runner adds inside it.
std::string Rewritten(const TestResult& test, const std::string& inside) {
    std::string element = test.outcome == Outcome::Failed ? WithoutSkip(test.gtestCase) : test.gtestCase;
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

// The runner's verdict can differ from GoogleTest's. A failure or skip that GoogleTest's element
// does not mention is added with the runner's reason, while one already there is not repeated.
// Output is attached to failed tests only.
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
    // With no element from GoogleTest, the case is described from the runner's own name, suite and
    // time.
    return "<testcase name=\"" + Attribute(test.name) + "\" classname=\"" + Attribute(test.suite) +
           "\" time=\"" + Seconds(test.seconds) + "\">" + inside + "</testcase>";
}

} // namespace

namespace {

// The length of the UTF-8 sequence at text[at], 0 where none begins there: a lone or missing
// continuation byte, an overlong form, a surrogate or a code point past U+10FFFF.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at, char32_t& codePoint) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the
    // comparisons below.
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // The smallest code point that needs this length; anything lower is an overlong form. The
    // bytes C0 AF decode to 0x2F, below 0x80, and are refused.
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Written as a subtraction so that a sequence cut off by the end of the text is refused before
    // any byte past it is read.
    if (text.size() - at < length)
        return 0;
    for (std::size_t index = at + 1; index < at + length; ++index) {
        if ((byte(index) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E3 81 82 goes from 0x3 over 0xC1 to U+3042.
        codePoint = (codePoint << 6) | (byte(index) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Whether text reads as UTF-8 rather than in the ANSI code page: it holds more characters of several
// bytes that are UTF-8 than bytes that are not. Text in code page 932 seldom makes a UTF-8 sequence,
// and a few stray bytes in a UTF-8 text (a message's) leave the rest of it as it is.
bool ReadsAsUtf8(const std::string& text) {
    std::size_t sequences = 0, strays = 0;
    char32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at, codePoint);
        sequences += length > 1;
        strays += length == 0;
        // After a stray byte the scan moves on by one only, so a valid sequence starting right
        // behind it is still counted.
        at += length == 0 ? 1 : length;
    }
    // Plain ASCII and empty text have no strays and count as UTF-8. With strays, a tie goes to the
    // ANSI code page.
    return strays == 0 || sequences > strays;
}

// Each conversion runs twice, first to learn the size and then to fill the buffer. Lengths are
// passed explicitly, so no terminator is counted and embedded zeros survive.
std::string AnsiToUtf8(const std::string& text) {
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), needed, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), needed, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

} // namespace

// Two replacements keep the causes apart: a byte that is not UTF-8 becomes U+FFFD, and a valid
// character that XML 1.0 forbids becomes a question mark. Valid input without forbidden characters
// comes back unchanged.
std::string XmlSafeUtf8(const std::string& utf8) {
    std::string safe;
    safe.reserve(utf8.size());
    char32_t codePoint = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = Utf8SequenceLength(utf8, at, codePoint);
        if (length == 0) {
            safe += "\xEF\xBF\xBD"; // U+FFFD, the replacement character
            ++at;
            continue;
        }
        // Surrogates need no test here, as Utf8SequenceLength has already refused them.
        const bool allowed =
            (codePoint >= 0x20 || codePoint == '\t' || codePoint == '\n' || codePoint == '\r') &&
            codePoint != 0xFFFE && codePoint != 0xFFFF;
        if (allowed)
            safe.append(utf8, at, length);
        else
            safe += '?';
        at += length;
    }
    return safe;
}

// For text of unknown encoding; the guess is made once for the whole text, not line by line. Text
// known to be UTF-8 goes to XmlSafeUtf8 directly.
std::string XmlSafeText(const std::string& text) {
    return XmlSafeUtf8(ReadsAsUtf8(text) ? text : AnsiToUtf8(text));
}

// The limit is an upper bound: the cut moves forward to a character's start, so up to three bytes
// fewer may come back. For the bytes 61 E3 81 82 and a limit of 2, the start moves from 2 to 4 and
// the result is empty.
std::string TextTail(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t start = text.size() - maxBytes;
    // At most three continuation bytes follow a lead byte; text that is no UTF-8 is cut where it is.
    for (int skipped = 0;
         skipped < 3 && start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++skipped)
        ++start;
    return text.substr(start);
}

std::string CData(const std::string& text) {
    // Each "]]>" ends one section after its "]]" and begins the next with its ">"; the search goes on
    // after the replacement, which holds "]]>" itself.
    static constexpr std::string_view kSplit = "]]]]><![CDATA[>";
    std::string safe = XmlSafeText(text);
    // Left whole, the end marker would close the section early and the rest would be parsed as
    // markup. The replacement holds the marker again at offset 2, so resuming any earlier than its
    // end would split it without end.
    for (std::size_t at = safe.find("]]>"); at != std::string::npos;
         at = safe.find("]]>", at + kSplit.size()))
        safe.replace(at, 3, kSplit);
    return "<![CDATA[" + safe + "]]>";
}

// Takes the first test case in the report only. An empty result means that there is none or that
// the XML breaks off inside it, and CaseElement then builds an element of its own.
std::string GtestCaseElement(const std::string& xml) {
    const std::size_t start = xml.find("<testcase ");
    if (start == std::string::npos)
        return {};
    // GoogleTest escapes '>' in attribute values: the first one ends the start tag.
    const std::size_t tagEnd = xml.find('>', start);
    if (tagEnd == std::string::npos)
        return {};
    if (xml[tagEnd - 1] == '/')
        return XmlSafeUtf8(xml.substr(start, tagEnd + 1 - start));
    const std::size_t close = xml.find("</testcase>", tagEnd);
    if (close == std::string::npos)
        return {};
    // GoogleTest copies a message's bytes as they are: a message that is no UTF-8, or holds a control
    // character, would make the whole report unreadable.
    return XmlSafeUtf8(xml.substr(start, close + std::strlen("</testcase>") - start));
}

// The reason is written only if the skipped child is present, so the caller's value otherwise
// stays. The message is unescaped here because Attribute escapes it again on output.
bool GtestCaseSkipped(const std::string& element, std::string& reason) {
    if (AttributeValue(element, "result") != "skipped")
        return false;
    const std::size_t skipped = element.find("<skipped");
    // Cutting the text at the child makes its tag the first one, which is the only tag
    // AttributeValue looks at.
    if (skipped != std::string::npos)
        reason = Unescaped(AttributeValue(element.substr(skipped), "message"));
    return true;
}

// The properties are repeated in every suite, one suite for each program. Returns true only once
// the finished report stands at path.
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
            // The comparison adds 1 or 0, so a result that is neither failed nor skipped raises
            // only the test count.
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
    // The totals stand in the opening tag, ahead of the suites, so the report is put together only
    // after the loop has counted everything.
    const std::string report =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"BDEInstaller tests\" "
        "tests=\"" +
        std::to_string(total) + "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\" skipped=\"" +
        std::to_string(skipped) + "\" time=\"" + Seconds(seconds) + "\">\n" + suites + "</testsuites>\n";

    // The report is written beside its destination and then renamed over it, so a reader of path
    // does not meet a half-written file.
    const std::wstring partial = path + L".partial";
    {
        // The file is opened without sharing, so the handle has to be closed by the end of this
        // block before the file can be moved.
        const toolkit::UniqueFileHandle file(::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file ||
            !::WriteFile(file.get(), report.data(), static_cast<DWORD>(report.size()), &written, nullptr) ||
            written != report.size()) {
            ::DeleteFileW(partial.c_str());
            return false;
        }
    }
    if (::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    ::DeleteFileW(partial.c_str());
    return false;
}

} // namespace bundle
