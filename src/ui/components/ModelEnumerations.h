#pragma once

#include "model/Enumerations.h"

#include <QtQml/qqmlregistration.h>

namespace murlane {

// The meeting model's persisted enumerations as QML sees them, by name:
// Murlane.StorageMode.ownR2, Murlane.MeetingSaveStatus.failed.
namespace ModelEnumerationsForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(murlane)
QML_NAMED_ELEMENT(Murlane)
} // namespace ModelEnumerationsForeign

} // namespace murlane
