#pragma once

#include <memory>
#include <utility>

namespace murlane {

// Counts a piece of waiting work for as long as it runs. The counter is
// shared, so work that outlives the controller counts down safely.
class PendingWork {
public:
    explicit PendingWork(std::shared_ptr<int> counter)
        : m_counter(std::move(counter)) {
        ++*m_counter;
    }
    ~PendingWork() { --*m_counter; }
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;

private:
    std::shared_ptr<int> m_counter;
};

} // namespace murlane
