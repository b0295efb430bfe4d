// The program of the release zip carries the project's version where Windows reads one: the
// version resource (Explorer's Properties) and the manifest's assembly identity.

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// The CMake project version, handed over by the build: "1.2.3" or "1.2.3.4".
const std::wstring kProjectVersion = Widen(PROJECT_VERSION_TEXT);

// Splits at the dots and always returns four numbers, so that results compare equal whether or not
// a trailing zero was written. A part that does not start with a number makes stoul throw, and the
// cast to WORD keeps only the low 16 bits.
std::vector<WORD> Numbers(const std::wstring& version) {
    std::vector<WORD> numbers;
    // For "1.2.3", of size 5, start runs 0, 2, 4 and then 6, which ends the loop. The min turns
    // npos into the size for the last part, and without it end + 1 would wrap to 0 and the loop
    // would start over.
    for (std::size_t start = 0; start <= version.size();) {
        const std::size_t end = std::min(version.find(L'.', start), version.size());
        numbers.push_back(static_cast<WORD>(std::stoul(version.substr(start, end - start))));
        start = end + 1;
    }
    // Pads 1, 2, 3 to 1, 2, 3, 0 and drops anything after a fourth number.
    numbers.resize(4, 0);
    return numbers;
}

// Windows writes file and assembly versions in four numbers: "1.2.3" is "1.2.3.0".
std::wstring FourNumbers(const std::wstring& version) {
    const auto numbers = Numbers(version);
    return std::to_wstring(numbers[0]) + L"." + std::to_wstring(numbers[1]) + L"." +
           std::to_wstring(numbers[2]) + L"." + std::to_wstring(numbers[3]);
}

// BDE_RELEASE_PROGRAM names the executable taken out of the release zip.
std::wstring ReleaseProgram() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"BDE_RELEASE_PROGRAM", path, MAX_PATH);
    // The call returns 0 for an unset variable and the needed size, above MAX_PATH, for a value
    // that does not fit. Both become an empty path, which SetUp reports.
    return length > 0 && length < MAX_PATH ? path : L"";
}

// SetUp loads the whole version resource into information_, and a failed assertion there keeps the
// test body from running. VerQueryValueW returns pointers into that buffer, so it must not be
// resized while they are in use.
class ReleaseVersion : public ::testing::Test {
  protected:
    std::wstring program_ = ReleaseProgram();
    std::vector<BYTE> information_;

    void SetUp() override {
        ASSERT_FALSE(program_.empty()) << "BDE_RELEASE_PROGRAM is not set";
        const DWORD size = ::GetFileVersionInfoSizeW(program_.c_str(), nullptr);
        ASSERT_NE(size, 0u) << "no version resource in " << Narrow(program_);
        information_.resize(size);
        ASSERT_TRUE(::GetFileVersionInfoW(program_.c_str(), 0, size, information_.data()));
    }

    // A string of the first (the only) language block, as Explorer shows it.
    std::wstring StringValue(const wchar_t* name) {
        struct Translation {
            WORD language;
            WORD codePage;
        };
        void* block = nullptr;
        UINT length = 0;
        // Failures come back as text in brackets, so the caller's comparison fails and prints the
        // reason. The length is in bytes here, but in characters for the string queried below.
        if (!::VerQueryValueW(information_.data(), L"\\VarFileInfo\\Translation", &block, &length) ||
            length < sizeof(Translation))
            return L"(no translation)";
        const auto* translation = static_cast<const Translation*>(block);
        // The fixed part takes 25 characters, which leaves 38 for the name and one for the
        // terminator. Language 0x0409 with code page 0x04b0 gives
        // \StringFileInfo\040904b0\FileVersion.
        wchar_t query[64] = {};
        ::wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->codePage,
                    name);
        if (!::VerQueryValueW(information_.data(), query, &block, &length) || length == 0)
            return L"(missing)";
        return static_cast<const wchar_t*>(block);
    }
};

TEST_F(ReleaseVersion, FixedFileAndProductVersionsAreTheProjectVersion) {
    void* block = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(information_.data(), L"\\", &block, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    const auto expected = Numbers(kProjectVersion);
    const std::vector<WORD> file{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                 HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    const std::vector<WORD> product{HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                                    HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
    EXPECT_EQ(file, expected);
    EXPECT_EQ(product, expected);
}

TEST_F(ReleaseVersion, VersionTextsAreTheProjectVersion) {
    EXPECT_EQ(StringValue(L"FileVersion"), FourNumbers(kProjectVersion));
    EXPECT_EQ(StringValue(L"ProductVersion"), kProjectVersion);
    EXPECT_EQ(StringValue(L"OriginalFilename"), L"BDEInstaller.exe");
}

TEST_F(ReleaseVersion, ManifestIdentityCarriesTheProjectVersion) {
    // Mapped for its resources only: none of the program's code runs, and its bitness need not
    // match the test's.
    const toolkit::UniqueModule module(::LoadLibraryExW(
        program_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(module);
    // Type 24 is RT_MANIFEST, and id 1 is the one Windows reads for an executable's own manifest.
    const HRSRC resource = ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr) << "no manifest (type 24, id 1)";
    const HGLOBAL loaded = ::LoadResource(module.get(), resource);
    ASSERT_NE(loaded, nullptr);
    // The resource has no terminating NUL, so the length must come from SizeofResource.
    const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                               ::SizeofResource(module.get(), resource));

    // The program's own identity is the first; the dependency on the common controls comes later.
    const std::size_t begin = manifest.find("<assemblyIdentity");
    ASSERT_NE(begin, std::string::npos) << manifest;
    // Cutting at the first "/>" keeps the attributes of later identities out of the two searches
    // below, which accept the attributes in any order.
    const std::string identity = manifest.substr(begin, manifest.find("/>", begin) - begin);
    EXPECT_NE(identity.find("name=\"BdeInstaller\""), std::string::npos) << identity;
    EXPECT_NE(identity.find("version=\"" + Narrow(FourNumbers(kProjectVersion)) + "\""), std::string::npos)
        << identity;
}

} // namespace
