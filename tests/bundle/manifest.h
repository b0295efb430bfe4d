#pragma once
// The bundle's list of test programs, tests.manifest, which the build writes from the registrations
// of tests/CMakeLists.txt (add_wine_test). One registration a line, its fields separated by tabs:
//   program         its path below the bundle's top
//   working folder  below the bundle's top: where CTest starts the program
//   name prefix     the text before each of its tests' names; may be empty
//   time limit      for each of its tests, in seconds
//   machine facts   NAME=value pairs, comma-separated, that the machine must have for it to run, or "-"
//   environment     NAME=value, one field each, any number: set for each of its tests
// Empty lines and lines that begin with '#' say nothing.

#include <string>
#include <vector>

namespace bundle {

struct Setting {
    std::wstring name;
    std::wstring value;
};

struct Registration {
    std::wstring program;
    std::wstring workingFolder;
    std::wstring namePrefix;
    unsigned timeLimitSeconds = 0;
    std::vector<Setting> facts;
    std::vector<Setting> environment;
};

// Throws std::runtime_error, naming the line, when the file cannot be read or a line is not as above.
std::vector<Registration> ReadManifest(const std::wstring& path);

} // namespace bundle
