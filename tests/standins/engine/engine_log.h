#pragma once
// Reading the stand-in engine's log (standin_protocol.h) in tests.

#include "support/test_support.h"

#include <string>
#include <vector>

namespace standin {

// The logged calls in order, "attach <path>" shortened to "attach" so that whole sequences compare
// as plain lists; EngineAttachPaths gives the paths.
inline std::vector<std::string> EngineCalls(const std::wstring& logPath) {
    std::vector<std::string> calls = testing_support::ReadLines(logPath);
    for (std::string& call : calls) {
        if (call.rfind("attach ", 0) == 0)
            call = "attach";
    }
    return calls;
}

inline std::vector<std::string> EngineAttachPaths(const std::wstring& logPath) {
    std::vector<std::string> paths;
    for (const std::string& line : testing_support::ReadLines(logPath)) {
        if (line.rfind("attach ", 0) == 0)
            paths.push_back(line.substr(7));
    }
    return paths;
}

} // namespace standin
