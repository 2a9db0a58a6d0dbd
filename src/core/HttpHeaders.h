#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace murlane {

// Header fields in the order they were given or received. Names keep the
// spelling they came with; HTTP compares them without regard to case.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

inline std::optional<QByteArray> findHeader(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// The first field of that name, or empty when there is none.
inline QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name) {
    return findHeader(headers, name).value_or(QByteArray());
}

inline bool hasHeader(const HttpHeaders& headers, const QByteArray& name) {
    return findHeader(headers, name).has_value();
}

} // namespace murlane
