/*
 * Turns a failed HTTP reply into an error the user can read. The status decides first; a JSON
 * body's "error" string is then preferred, and any other body goes through strict decoding, a web
 * page test and shortening to become the message.
 */
#include "model/HttpReplyCheck.h"

#include "model/MurlaneError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace murlane {

namespace {

constexpr qsizetype maxErrorTextLength = 240;

// QString::fromUtf8 silently replaces broken sequences; a stateless decoder
// reports them, including a sequence cut off at the end of the body.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work only on conversion to QString, so hasError() has to be asked after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The text cut after `limit` grapheme clusters (what the user sees as
// characters), or nullopt when it is not longer than that.
std::optional<QString> cutAfterGraphemes(const QString& text, qsizetype limit) {
    // A cluster takes at least one UTF-16 unit, so a text of at most limit units cannot hold more
    // clusters than that.
    if (text.size() <= limit)
        return std::nullopt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    while (finder.toNextBoundary() != -1) {
        ++clusters;
        if (clusters == limit) {
            const qsizetype end = finder.position();
            // With limit 240, 240 letters of which the last carries a combining accent make 241
            // units, yet the 240th boundary is the end of the text: nothing is cut and no ellipsis
            // is added.
            if (end >= text.size())
                return std::nullopt;
            return text.left(end);
        }
    }
    return std::nullopt;
}

} // namespace

void validateHTTPResponse(const HttpResponse& response, const QByteArray& body) {
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(QStringLiteral("No HTTP response was received."));
    const int status = response.statusCode;
    if (status >= 200 && status <= 299)
        return;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonValue error = document.object().value(QLatin1StringView("error"));
        if (error.isString())
            throw MurlaneError::requestFailed(status, error.toString());
    }
    // A JSON body without a string under "error" also arrives here and is shown as plain text.
    throw MurlaneError::requestFailed(status, serverErrorText(body, status));
}

QString serverErrorText(const QByteArray& body, int statusCode) {
    const QString unknown = QStringLiteral("Unknown error (HTTP %1)").arg(statusCode);
    const std::optional<QString> decoded = strictUtf8(body);
    if (!decoded)
        return unknown;
    QString text = decoded->trimmed();
    if (text.isEmpty())
        return unknown;
    // Tested after trimming, so blank lines before the first tag do not hide it.
    if (text.startsWith(u'<') || text.toLower().contains(QLatin1StringView("<html")))
        return QStringLiteral("The server returned an unexpected web page (HTTP %1). Try again in a moment.")
            .arg(statusCode);
    return shortenedErrorText(text);
}

QString shortenedErrorText(const QString& message) {
    QString text = message.trimmed();
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    if (const std::optional<QString> cut = cutAfterGraphemes(text, maxErrorTextLength))
        return *cut + QChar(0x2026);
    return text;
}

} // namespace murlane
