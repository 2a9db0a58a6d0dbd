#pragma once

#include <QString>

namespace murlane {

// The titles the journeys find the program's windows by.
inline const QString controlWindowTitle = QStringLiteral("Murlane");
inline const QString libraryWindowTitle = QStringLiteral("Murlane Meetings");
inline const QString settingsWindowTitle = QStringLiteral("Murlane Settings");

} // namespace murlane
