#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QTimer;

namespace murlane {

// Takes the capture's level reports over to the GUI thread at the rate a
// person can see. The capture reports with every audio packet, about a
// hundred times a second; each report that crossed woke the GUI thread and
// ran the panel's bindings, for levels nobody could tell apart. Here a report
// only stores the newest levels, and the first report once an interval has
// passed since the last hand-over crosses, with the newest levels: one
// wake-up of the GUI thread per hand-over. A report that comes before its
// interval is over waits for the next report; should none come (the
// capture paused), a timer that every hand-over sets again, and that never
// fires while reports flow, hands it over at most one and a half intervals
// after the last hand-over.
class LevelPacer : public std::enable_shared_from_this<LevelPacer> {
public:
    using Deliver = std::function<void(float mic, float system)>;

    // Runs `deliver` on the GUI thread; made there.
    static std::shared_ptr<LevelPacer>
    create(Deliver deliver, std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    ~LevelPacer();

    // From any thread.
    void report(float mic, float system);

private:
    using Clock = std::chrono::steady_clock;

    LevelPacer(Deliver deliver, std::chrono::milliseconds interval);
    // GUI thread: for a report that crossed, or from the timer.
    void handOver(bool crossed);

    const Deliver m_deliver;
    const std::chrono::milliseconds m_interval;
    std::mutex m_lock;
    float m_mic = 0;
    float m_system = 0;
    bool m_crossing = false; // a hand-over is on its way to the GUI thread
    bool m_waiting = false;  // levels came that no hand-over took yet
    std::optional<Clock::time_point> m_handedOverAt;
    // GUI thread: hands over what waits once reports have stopped.
    QTimer* m_tail = nullptr;
};

} // namespace murlane
