#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace murlane {

// The base of every error this program throws: it carries the sentence the
// user reads, and what() gives the same sentence. Secrets, tokens and whole
// reply bodies never go into it.
class UserReadableError : public std::exception {
public:
    const QString& userText() const { return m_text; }
    const char* what() const noexcept override { return m_what.constData(); }

protected:
    explicit UserReadableError(QString text)
        : m_text(std::move(text))
        , m_what(m_text.toUtf8()) {}

private:
    QString m_text;
    QByteArray m_what;
};

// The text the windows show for any failure: the sentence of one of this
// program's errors, what() of any other exception, and a general sentence
// for anything else (and for no error at all).
QString userReadableText(const std::exception_ptr& error);

} // namespace murlane
