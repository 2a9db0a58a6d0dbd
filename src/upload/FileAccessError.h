#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace murlane {

// A local file that could not be opened, read, written, renamed or removed.
// The message names the file and the system's reason, for the user to read.
class FileAccessError : public std::exception {
public:
    explicit FileAccessError(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toUtf8()) {}

    // "<what failed> "<path>": <system reason>"
    static FileAccessError fromErrno(const QString& action, const QString& path, int errorNumber);

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace murlane
