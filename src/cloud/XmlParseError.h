#pragma once

#include <QString>

#include <exception>

namespace murlane {

// The XML reader's own error for a document it could not read to the end.
class XmlParseError : public std::exception {
public:
    XmlParseError(QString message, qint64 line, qint64 column);

    const QString& message() const { return m_message; }
    qint64 line() const { return m_line; }
    qint64 column() const { return m_column; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    qint64 m_line;
    qint64 m_column;
    QByteArray m_what;
};

} // namespace murlane
