/*
 * A flag that moves with the callable decides whether the destructor runs it, so the action runs
 * at most once however often the guard is moved.
 */
#pragma once
// Runs a callable when the scope ends, errors included, unless released first.

#include <utility>

namespace toolkit {

template <typename F> class [[nodiscard]] ScopeExit {
  public:
    explicit ScopeExit(F action) : action_(std::move(action)) {}
    ScopeExit(ScopeExit&& other) noexcept
        : action_(std::move(other.action_)), armed_(std::exchange(other.armed_, false)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;
    // The destructor is implicitly noexcept, so an action that throws ends in std::terminate.
    ~ScopeExit() {
        if (armed_)
            action_();
    }
    void release() { armed_ = false; }

  private:
    F action_;
    bool armed_ = true;
};

template <typename F> ScopeExit<F> MakeScopeExit(F action) {
    return ScopeExit<F>(std::move(action));
}

} // namespace toolkit
