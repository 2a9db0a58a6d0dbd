/*
 * The base class is initialised first, so the text is formatted before the message is moved away.
 */
#include "cloud/r2/XmlParseError.h"

namespace murlane {

XmlParseError::XmlParseError(QString message, qint64 line, qint64 column)
    : UserReadableError(
          QStringLiteral("XML error at line %1, column %2: %3").arg(line).arg(column).arg(message))
    , m_message(std::move(message))
    , m_line(line)
    , m_column(column) {}

} // namespace murlane
