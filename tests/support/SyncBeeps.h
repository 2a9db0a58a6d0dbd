#pragma once

#include "SyncMarks.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace murlane::testing {

// Plays the beeps of the sync marks into a sink of the test sound server,
// from a thread of its own, until stopped: silence with a beep in every
// mark, written 5 ms at a time into a buffer of a quarter of a second.
//
// When a beep was heard is measured, not predicted. A prediction made as
// the beep is written (now, plus how long the server says what is buffered
// takes to play) strayed by up to 20 ms from one run to the next on a
// loaded machine, while the recording's own dating held still. So, every
// 20 ms, the server says which sample it is playing and how long that sample
// still takes to leave the sink, and once a beep has played, the earliest of
// the reports of the next half second dates its first sample (a report errs
// late, if at all: the server stamps it after it took it). A beep that
// played just before the buffer ran dry (a thread so starved it missed its
// turn) may go undated: the reports after the pause say nothing of it.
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
    // CLOCK_MONOTONIC; 0 until settled(), and when the buffer ran dry
    // before any report dated it.
    std::int64_t beepTime(int index) const;
    // Whether the reports that date mark `index`'s beep are all in (half a
    // second after it played, or once stopped).
    bool settled(int index) const;

private:
    struct Beep {
        std::atomic<std::int64_t> written{-1}; // sample index of its first sample
        std::int64_t heard = 0;                // the earliest report so far
        std::atomic<std::int64_t> dated{0};
        std::atomic<bool> settled{false};
    };

    void play();
    bool connect();
    void disconnect();
    void timingUpdated();
    void underflowed();
    // Under the main loop's lock.
    void settle(int index);
    Beep& beep(int index) { return m_beeps[std::size_t(index) % m_beeps.size()]; }

    std::string m_sink;
    SyncMarks m_marks;
    std::vector<Beep> m_beeps;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    // On the server thread, under the main loop's lock.
    std::int64_t m_writeIndex = 0; // samples written
    bool m_timingPending = false;
    // The first and the last mark written whose beep is not yet dated.
    int m_firstOpen = 0;
    int m_lastWritten = -1;
    std::int64_t m_playAt = 0;    // when the next sample written plays, as last reported
    std::int64_t m_wallAhead = 0; // CLOCK_REALTIME less CLOCK_MONOTONIC
    std::thread m_thread;
};

} // namespace murlane::testing
