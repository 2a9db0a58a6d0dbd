/*
 * Gets the upload ID out of the reply that starts a multipart upload. uploadIDFrom() screens the
 * body, runs it through the XML reader, whose callbacks fill uploadID and key, and then checks
 * both.
 */
#include "cloud/r2/R2MultipartUploadIDParser.h"

#include "cloud/r2/R2ServiceError.h"
#include "model/MurlaneError.h"

namespace murlane {

QString R2MultipartUploadIDParser::uploadIDFrom(const HttpResponse& reply, const QString& objectKey) {
    // Must come before the parse: an <Error> root would otherwise fail the root check and lose
    // R2's own code and message.
    R2ServiceError::rejectErrorDocument(reply);
    const QString unreadable = QStringLiteral("R2 returned an unreadable reply to the start of an upload.");
    R2MultipartUploadIDParser reader;
    runXMLParser(reply.body, reader, QLatin1StringView("InitiateMultipartUploadResult"), unreadable);
    // A reply that names no key is accepted; one that names a different key is not.
    if (reader.key && *reader.key != objectKey)
        throw MurlaneError::invalidResponse(unreadable);
    if (!reader.uploadID || reader.uploadID->isEmpty())
        throw MurlaneError::invalidResponse(QStringLiteral("R2 did not return a multipart upload ID."));
    return *reader.uploadID;
}

void R2MultipartUploadIDParser::startElement(QStringView) {
    ++m_depth;
    m_currentText.clear();
}

void R2MultipartUploadIDParser::characters(QStringView text) {
    m_currentText += text;
}

void R2MultipartUploadIDParser::endElement(QStringView name) {
    // The depth still counts the closing element, so 2 means a direct child of the root.
    if (m_depth == 2 && name == QLatin1String("UploadId")) {
        const QString trimmed = m_currentText.trimmed();
        if (!trimmed.isEmpty())
            uploadID = trimmed;
    } else if (m_depth == 2 && name == QLatin1String("Key")) {
        // A key is taken as it stands: blanks at either end are part of it.
        key = m_currentText;
    }
    m_currentText.clear();
    --m_depth;
}

} // namespace murlane
