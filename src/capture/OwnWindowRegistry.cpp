/*
 * Keeps window ids and desktop areas under one mutex. Readers get copies of both lists taken under
 * a single lock, so they can work on them while other threads add or remove entries.
 */
#include "capture/OwnWindowRegistry.h"

#include <algorithm>

namespace murlane {

void OwnWindowRegistry::addWindow(std::uint32_t windowId) {
    std::lock_guard lock(m_mutex);
    // An id added twice is kept once, so one removeWindow() drops it.
    if (std::find(m_windows.begin(), m_windows.end(), windowId) == m_windows.end())
        m_windows.push_back(windowId);
}

void OwnWindowRegistry::removeWindow(std::uint32_t windowId) {
    std::lock_guard lock(m_mutex);
    std::erase(m_windows, windowId);
}

int OwnWindowRegistry::addArea(const QRect& desktopArea) {
    std::lock_guard lock(m_mutex);
    // Handles count up and are not reused on removal, so equal rectangles stay separate entries.
    const int handle = m_nextHandle++;
    m_areas.emplace_back(handle, desktopArea);
    return handle;
}

void OwnWindowRegistry::removeArea(int handle) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_areas, [handle](const auto& entry) { return entry.first == handle; });
}

OwnWindowRegistry::Snapshot OwnWindowRegistry::snapshot() const {
    std::lock_guard lock(m_mutex);
    Snapshot result;
    result.windows = m_windows;
    result.areas.reserve(m_areas.size());
    for (const auto& [handle, area] : m_areas)
        result.areas.push_back(area);
    return result;
}

} // namespace murlane
