#pragma once

#include "core/UserReadableError.h"

#include <QString>

namespace murlane {

// The XML reader's own error for a document it could not read to the end.
class XmlParseError : public UserReadableError {
public:
    XmlParseError(QString message, qint64 line, qint64 column);

    const QString& message() const { return m_message; }
    qint64 line() const { return m_line; }
    qint64 column() const { return m_column; }

private:
    QString m_message;
    qint64 m_line;
    qint64 m_column;
};

} // namespace murlane
