#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QStringView>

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

// A header name is a token: letters, digits and !#$%&'*+-.^_`|~, nothing else.
inline bool isValidHeaderName(QByteArrayView name) {
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

// A header value stays on its one line: no CR, LF, NUL or other control
// character but the tab. Anything else would end the line early and let the
// rest of the value pass for headers of its own. Nor the UTF-8 of NEL
// (U+0085) or of the line and paragraph separators (U+2028, U+2029): a key or
// token that holds one was pasted with a line break, and a server or proxy
// that reads the value as text ends the line there.
inline bool isValidHeaderValue(QByteArrayView value) {
    for (qsizetype at = 0; at < value.size(); ++at) {
        const auto byte = static_cast<unsigned char>(value[at]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            return false;
        const QByteArrayView rest = value.sliced(at);
        if (rest.startsWith("\xc2\x85") || rest.startsWith("\xe2\x80\xa8") || rest.startsWith("\xe2\x80\xa9"))
            return false;
    }
    return true;
}

// Whether a text typed for a key, secret or name that goes into a header
// holds a line break, NUL or any other control character. NEL (U+0085) is a
// control character; the line and paragraph separators (U+2028, U+2029)
// count as line breaks too.
inline bool holdsControlCharacter(QStringView text) {
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

} // namespace murlane
