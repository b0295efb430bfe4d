#include "bundle/manifest.h"

#include "support/text_io.h"

#include <cwchar>
#include <stdexcept>

namespace bundle {

namespace {

std::vector<std::wstring> Split(const std::wstring& text, wchar_t delimiter) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(delimiter, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            return parts;
        start = end + 1;
    }
}

bool ParseSetting(const std::wstring& field, Setting& setting) {
    const std::size_t equals = field.find(L'=');
    if (equals == 0 || equals == std::wstring::npos)
        return false;
    setting = {field.substr(0, equals), field.substr(equals + 1)};
    return true;
}

} // namespace

std::vector<Registration> ReadManifest(const std::wstring& path) {
    using testing_support::Narrow;
    const std::string bytes = testing_support::ReadFileBytes(path);
    if (bytes.empty())
        throw std::runtime_error("cannot read the manifest " + Narrow(path));
    std::vector<Registration> registrations;
    unsigned number = 0;
    for (const std::string& line : testing_support::SplitLines(bytes)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        const auto malformed = [&](const char* what) {
            return std::runtime_error(Narrow(path) + ", line " + std::to_string(number) + ": " + what);
        };
        const std::vector<std::wstring> fields = Split(testing_support::Widen(line), L'\t');
        if (fields.size() < 5)
            throw malformed("fewer than five fields");
        Registration registration{fields[0], fields[1], fields[2], 0, {}, {}};
        wchar_t* end = nullptr;
        registration.timeLimitSeconds = static_cast<unsigned>(std::wcstoul(fields[3].c_str(), &end, 10));
        if (registration.program.empty() || registration.timeLimitSeconds == 0 || *end != L'\0')
            throw malformed("no program or no time limit");
        if (fields[4] != L"-") {
            for (const std::wstring& fact : Split(fields[4], L',')) {
                if (!ParseSetting(fact, registration.facts.emplace_back()))
                    throw malformed("a machine fact that is not NAME=value");
            }
        }
        for (std::size_t field = 5; field < fields.size(); ++field) {
            if (!ParseSetting(fields[field], registration.environment.emplace_back()))
                throw malformed("an environment field that is not NAME=value");
        }
        registrations.push_back(std::move(registration));
    }
    return registrations;
}

} // namespace bundle
