#pragma once

#include "PictureLog.h"
#include "SyncMarks.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct pw_thread_loop;

namespace murlane::testing {

// A PipeWire video source node that paints the whole picture in one colour,
// BGRx in shared memory, 30 times a second; in damage-only mode it sends a
// picture only when the picture changed, as a compositor does on a still
// screen. With a cursor it draws a white 16 × 16 square at (8, 8), the way a
// compositor embeds the pointer.
//
// What a test may ask of it besides: to date each picture in its header
// with the moment it shows (CLOCK_MONOTONIC, as compositors do) and to hand
// it over only some time later, as a compositor busy drawing in software
// does (one at a time, each once PipeWire has carried the one before to the
// consumer; of the pictures that fell due meanwhile only the newest goes, as
// a compositor's newest picture replaces the older ones); to show
// the sync marks (SyncMarks.h), each flash dated exactly when it begins; and
// to send nothing at all. What became of every picture it painted goes into
// `log`.
class TestVideoSource {
public:
    TestVideoSource(int width, int height, bool embedsCursor, std::shared_ptr<PictureLog> log);
    ~TestVideoSource();
    TestVideoSource(const TestVideoSource&) = delete;
    TestVideoSource& operator=(const TestVideoSource&) = delete;

    // Connects to PipeWire and waits for the node; its id, 0 on failure.
    std::uint32_t start();
    void setColour(std::uint32_t rgb);
    void setDamageOnly(bool damageOnly);
    void setSending(bool sending);
    // `dated`: presentation times in the pictures' headers; `delayNanos`:
    // how long after that each picture is handed over.
    void setTiming(bool dated, std::int64_t delayNanos);
    void setMarks(const SyncMarks& marks);
    std::uint32_t framesSent() const { return m_framesSent.load(); }

    struct State;

private:
    std::unique_ptr<State> m_state;
    std::atomic<std::uint32_t> m_framesSent{0};
};

} // namespace murlane::testing
