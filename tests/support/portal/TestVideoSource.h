#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct pw_thread_loop;

namespace murlane::testing {

// A PipeWire video source node that paints the whole picture in one colour,
// BGRx in shared memory, 30 times a second; in damage-only mode it sends a
// picture only when the colour changed, as a compositor does on a still
// screen. With a cursor it draws a white 16 × 16 square at (8, 8), the way a
// compositor embeds the pointer.
class TestVideoSource {
public:
    TestVideoSource(int width, int height, bool embedsCursor);
    ~TestVideoSource();
    TestVideoSource(const TestVideoSource&) = delete;
    TestVideoSource& operator=(const TestVideoSource&) = delete;

    // Connects to PipeWire and waits for the node; its id, 0 on failure.
    std::uint32_t start();
    void setColour(std::uint32_t rgb);
    void setDamageOnly(bool damageOnly);
    std::uint32_t framesSent() const { return m_framesSent.load(); }

    struct State;

private:
    std::unique_ptr<State> m_state;
    std::atomic<std::uint32_t> m_framesSent{0};
};

} // namespace murlane::testing
