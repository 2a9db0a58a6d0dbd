/*
 * Formats a UUID without braces, with its letters in lower case.
 */
#include "core/UuidText.h"

namespace murlane {

QString lowerCaseUuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toLower();
}

} // namespace murlane
