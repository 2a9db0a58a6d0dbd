#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace murlane {

// A file or folder that the program could not create, read, write, rename or
// remove. The message names what failed and why, for the user to read.
class FileSystemError : public std::exception {
public:
    explicit FileSystemError(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toUtf8()) {}

    // "<what failed> "<path>": <the system's reason>"
    static FileSystemError fromErrno(const QString& action, const QString& path, int errorNumber);

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace murlane
