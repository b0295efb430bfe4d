#pragma once
// A security descriptor as SDDL text, for tests and the test runner that compare or keep owners and
// access lists. Header-only, like the other helpers the runner shares.

#include <windows.h>

#include <sddl.h>

#include <string>

namespace testing_support {

// The parts of descriptor that what names, as text; empty when the system cannot write them.
inline std::wstring SecurityText(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION what) {
    wchar_t* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what, &text,
                                                                nullptr))
        return {};
    std::wstring security(text);
    ::LocalFree(text);
    return security;
}

} // namespace testing_support
