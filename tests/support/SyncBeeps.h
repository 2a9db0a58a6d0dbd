#pragma once

#include "SyncMarks.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

namespace murlane::testing {

// Plays the beeps of the sync marks into a sink of the test sound server,
// from a thread of its own, until stopped: silence with a beep in every
// mark, written 5 ms at a time into a buffer of a quarter of a second.
// Before each block the sound server says how long what was written already
// takes to play, which dates the block's first sample, so each beep leaves
// the server at its mark's time (as the benchmark of the X11 path does it).
//
// On a machine so busy that this thread misses its turn until the buffer
// runs dry, the server waits for the buffer to fill again before it plays
// on: a beep written then leaves it late, by an amount nobody measures. Such
// a beep is not dated (beepTime() 0): it says nothing about the recording.
class SyncBeeps {
public:
    SyncBeeps(std::string sink, SyncMarks marks);
    ~SyncBeeps();
    SyncBeeps(const SyncBeeps&) = delete;
    SyncBeeps& operator=(const SyncBeeps&) = delete;

    // False when the sound server refused the stream.
    bool start();
    void stop();
    bool failed() const { return m_failed.load(); }
    // When the first sample of mark `index`'s beep left the server, on
    // CLOCK_MONOTONIC; 0 while it has not been written, or when the buffer
    // ran dry around it.
    std::int64_t beepTime(int index) const;

private:
    void play();

    std::string m_sink;
    SyncMarks m_marks;
    std::vector<std::atomic<std::int64_t>> m_beeps;
    std::vector<std::atomic<bool>> m_late;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
};

} // namespace murlane::testing
