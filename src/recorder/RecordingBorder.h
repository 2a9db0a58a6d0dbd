#pragma once

#include <cstdint>
#include <optional>

namespace murlane {

// The red border drawn around the display being recorded. The recorder shows
// it when capture starts (when the user wants it) and hides it whenever the
// recording stops, fails or is reset; hiding a border that is not shown does
// nothing.
class RecordingBorder {
public:
    static constexpr double borderWidth = 2;
    static constexpr double cornerRadius = 18;

    virtual ~RecordingBorder() = default;
    // Shows the border, or moves it, around the display with this id; around
    // the primary display when no display has it.
    virtual void show(std::optional<std::uint32_t> displayID) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;
};

// A border that draws nothing but remembers whether it would be shown: the
// recorder's border until the overlay window exists, and the border of
// headless runs.
class NullRecordingBorder : public RecordingBorder {
public:
    void show(std::optional<std::uint32_t> displayID) override {
        m_shown = true;
        m_displayID = displayID;
    }
    void hide() override { m_shown = false; }
    bool isShown() const override { return m_shown; }
    std::optional<std::uint32_t> displayID() const { return m_displayID; }

private:
    bool m_shown = false;
    std::optional<std::uint32_t> m_displayID;
};

} // namespace murlane
