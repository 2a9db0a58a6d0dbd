#pragma once

#include <QString>
#include <QUuid>

namespace murlane {

// A UUID as 36 hyphenated hexadecimal characters in lower case, the form of
// meeting file names, R2 object keys and Murlane Cloud URL paths. (Records
// and request bodies write the upper-case form, json::uuidText.)
QString lowerCaseUuidText(const QUuid& id);

} // namespace murlane
