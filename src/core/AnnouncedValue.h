#pragma once

#include <QObject>

namespace murlane {

// Sets a published value and announces it with the owner's change signal,
// once and only when it changed. True when it changed.
template <typename Owner, typename T, typename Signal>
bool assignAndAnnounce(Owner* owner, T& field, const T& value, Signal signal) {
    if (field == value)
        return false;
    field = value;
    Q_EMIT(owner->*signal)();
    return true;
}

} // namespace murlane
