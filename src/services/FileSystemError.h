#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace murlane {

// A file the program writes or reads could not be used; the text names the file
// and the system's reason, and is what the user reads.
class FileSystemError : public std::exception {
public:
    explicit FileSystemError(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toUtf8()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace murlane
