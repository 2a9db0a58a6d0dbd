#pragma once

#include <QString>

namespace murlane {

// A secret pasted with a line break would let its tail become a header line of its
// own; such values are refused before any request is built.
inline bool isSafeHeaderValue(const QString& value) {
    for (const QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    }
    return true;
}

} // namespace murlane
