#pragma once
// A file or library held by another program, as one that has it in use holds it: file_holder.exe and
// library_holder.exe.

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A helper program that holds something until it is ended, started and waited for until it is ready.
class Holder {
  public:
    DWORD ProcessId() const { return process_->Id(); }
    // Ends the program, so that what it held is free again.
    void Release() { process_.reset(); }

  protected:
    // helper's arguments before its log; what it holds, for the message when it does not get hold of it.
    Holder(const wchar_t* helper, const std::wstring& arguments, const std::wstring& held)
        : process_(std::in_place, L"\"" + StandinPath(std::wstring(L"helpers\\") + helper) + L"\" " +
                                      arguments + L" \"" + log_ + L"\"") {
        EXPECT_TRUE(WaitUntil(
            [&] { return !ReadLines(log_).empty() || process_->WaitForExit(std::chrono::milliseconds(0)); },
            std::chrono::seconds(20)));
        EXPECT_EQ(ReadLines(log_), std::vector<std::string>{"ready"})
            << Narrow(helper) << " did not get hold of " << Narrow(held);
    }

  private:
    TempFolder folder_{L"holder"};
    std::wstring log_ = folder_ / L"holder.log";
    std::optional<ChildProcess> process_;
};

class FileHolder : public Holder {
  public:
    // sharing as file_holder.exe takes it: "read-write" or "none"; never deletion.
    FileHolder(const std::wstring& file, const std::wstring& sharing)
        : Holder(L"file_holder.exe", L"\"" + file + L"\" " + sharing, file) {}
};

class LibraryHolder : public Holder {
  public:
    explicit LibraryHolder(const std::wstring& library)
        : Holder(L"library_holder.exe", L"\"" + library + L"\"", library) {}
};

} // namespace testing_support
