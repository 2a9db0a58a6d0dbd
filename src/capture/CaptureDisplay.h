#pragma once

#include <QString>

#include <cstdint>

namespace murlane {

// One monitor that can be recorded. Coordinates are in the desktop's own
// pixel space; the id is stable for the session and is what the border
// overlay uses to find the same screen again.
struct CaptureDisplay {
    std::uint32_t id = 0;
    QString name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

} // namespace murlane
