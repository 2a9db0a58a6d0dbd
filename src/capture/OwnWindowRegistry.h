#pragma once

#include <QRect>

#include <cstdint>
#include <mutex>
#include <vector>

namespace murlane {

// The program's own top-level windows (control panel, call prompt, border
// strips). A desktop grab cannot leave a window out, so every frame paints
// over the places these windows cover before it is encoded. Windows are
// registered by their native id and followed as they move; fixed areas are
// given in desktop coordinates. Safe to use from any thread.
class OwnWindowRegistry {
public:
    void addWindow(std::uint32_t windowId);
    void removeWindow(std::uint32_t windowId);

    // Returns a handle for removeArea().
    int addArea(const QRect& desktopArea);
    void removeArea(int handle);

    struct Snapshot {
        std::vector<std::uint32_t> windows;
        std::vector<QRect> areas;
    };
    Snapshot snapshot() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint32_t> m_windows;
    std::vector<std::pair<int, QRect>> m_areas;
    int m_nextHandle = 1;
};

} // namespace murlane
