#pragma once
// Counts, from another process, every synthesised Enter press on the desktop: the presses a dialog
// never saw because they went elsewhere are counted too. Tests that use it take "desktop_input".

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace testing_support {

class EnterCounter {
  public:
    EnterCounter() {
        EXPECT_TRUE(WaitUntil([&] { return !ReadLines(log_).empty(); }, std::chrono::seconds(20)))
            << "enter_counter did not start";
    }

    // The presses so far, once none has arrived for half a second (a key takes a moment to reach
    // the hook), or after ten seconds of presses.
    std::size_t Presses() const {
        std::size_t count = Count();
        for (int round = 0; round < 20; ++round) {
            ::Sleep(500);
            const std::size_t now = Count();
            if (now == count)
                break;
            count = now;
        }
        return count;
    }

  private:
    std::size_t Count() const {
        std::size_t count = 0;
        for (const std::string& line : ReadLines(log_)) {
            if (line.rfind("enter ", 0) == 0)
                ++count;
        }
        return count;
    }

    TempFolder folder_{L"enter counter"};
    std::wstring log_ = folder_ / L"enter.log";
    ChildProcess process_{L"\"" + StandinPath(L"helpers\\enter_counter.exe") + L"\" \"" + log_ + L"\""};
};

} // namespace testing_support
