#pragma once

#include <QString>
#include <QUuid>

namespace murlane {

// The R2 account the upload suites sign for.
inline const QString accountID = QStringLiteral("0123456789abcdef0123456789abcdef");

// A recording's id as the storage keys spell it.
inline QString lowerID(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toLower();
}

} // namespace murlane
