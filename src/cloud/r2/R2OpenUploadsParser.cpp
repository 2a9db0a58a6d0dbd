/*
 * Collects one page of open multipart uploads. The base reader calls the entry and field hooks
 * during runXMLParser(), and parse() decodes the keys once the whole document has been read. The
 * results stay in the public members, which are not reset between documents.
 */
#include "cloud/r2/R2OpenUploadsParser.h"

#include "cloud/CloudLogging.h"
#include "model/MurlaneError.h"

namespace murlane {

QString R2OpenUploadsParser::unreadableMessage() {
    return QStringLiteral("R2 returned an unreadable list of open multipart uploads.");
}

void R2OpenUploadsParser::refuse(const char* reason) {
    qCWarning(lcCloud) << "A list of open multipart uploads was refused:" << reason;
    throw MurlaneError::invalidResponse(unreadableMessage());
}

void R2OpenUploadsParser::parse(const QByteArray& document) {
    runXMLParser(document, *this, QLatin1StringView("ListMultipartUploadsResult"), unreadableMessage());
    // The reply may state its encoding after the keys it applies to.
    if (!m_urlEncoded)
        return;
    // Upload IDs and their marker are not decoded, just the keys and the key marker.
    for (auto& upload : uploads)
        upload.first = decodeListedKey(upload.first);
    nextKeyMarker = decodeListedKey(nextKeyMarker);
}

void R2OpenUploadsParser::entryStarted() {
    // Starts each upload blank, so one that lacks a field cannot inherit it from the upload
    // before.
    m_current = {};
}

void R2OpenUploadsParser::entryField(QStringView name, const QString& text) {
    // A key is taken as it stands: blanks at either end are part of it.
    if (name == QLatin1String("Key"))
        m_current.first = text;
    else if (name == QLatin1String("UploadId"))
        m_current.second = text.trimmed();
}

void R2OpenUploadsParser::entryEnded() {
    // An upload is listed even if a field was missing; that half of the pair is then empty.
    uploads.append(m_current);
}

void R2OpenUploadsParser::topField(QStringView name, const QString& text) {
    // Any text other than "true" reads as the last page.
    if (name == QLatin1String("IsTruncated"))
        isTruncated = text.trimmed() == QLatin1String("true");
    else if (name == QLatin1String("NextKeyMarker"))
        nextKeyMarker = text;
    else if (name == QLatin1String("NextUploadIdMarker"))
        nextUploadIDMarker = text.trimmed();
    else if (name == QLatin1String("EncodingType"))
        m_urlEncoded = text.trimmed() == QLatin1String("url");
}

} // namespace murlane
