#pragma once

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace murlane {

// Takes the capture's level reports over to the GUI thread at the rate a
// person can see. The capture reports with every audio packet, about a
// hundred times a second; each report that crossed woke the GUI thread and
// ran the panel's bindings, for levels nobody could tell apart. Here a report
// only stores the newest levels, and at most one crossing per interval hands
// them on, so the last report before a pause always arrives, at most one
// interval late.
class LevelPacer : public std::enable_shared_from_this<LevelPacer> {
public:
    using Deliver = std::function<void(float mic, float system)>;

    // Runs `deliver` on the GUI thread.
    static std::shared_ptr<LevelPacer> create(Deliver deliver,
                                              std::chrono::milliseconds interval = std::chrono::milliseconds(100));

    // From any thread.
    void report(float mic, float system);

private:
    LevelPacer(Deliver deliver, std::chrono::milliseconds interval);
    // GUI thread: now, or once the interval since the last hand-over is over.
    void handOverWhenDue();
    void handOver();

    const Deliver m_deliver;
    const std::chrono::milliseconds m_interval;
    std::mutex m_lock;
    float m_mic = 0;
    float m_system = 0;
    bool m_crossing = false; // a hand-over is on its way to the GUI thread
    QElapsedTimer m_sinceHandOver; // GUI thread only
};

} // namespace murlane
