#pragma once
// A file held open by another program, as one that has it in use holds it: file_holder.exe.

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class FileHolder {
  public:
    // sharing as file_holder.exe takes it: "read-write" or "none"; never deletion.
    FileHolder(const std::wstring& file, const std::wstring& sharing)
        : process_(std::in_place, L"\"" + StandinPath(L"helpers\\file_holder.exe") + L"\" \"" + file +
                                      L"\" " + sharing + L" \"" + log_ + L"\"") {
        EXPECT_TRUE(WaitUntil(
            [&] { return !ReadLines(log_).empty() || process_->WaitForExit(std::chrono::milliseconds(0)); },
            std::chrono::seconds(20)));
        EXPECT_EQ(ReadLines(log_), std::vector<std::string>{"ready"})
            << "file_holder did not open " << Narrow(file);
    }

    // Ends the program, so that the file is free again.
    void Release() { process_.reset(); }

  private:
    TempFolder folder_{L"file holder"};
    std::wstring log_ = folder_ / L"holder.log";
    std::optional<ChildProcess> process_;
};

} // namespace testing_support
