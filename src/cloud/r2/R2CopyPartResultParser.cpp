/*
 * Extracts the ETag from the reply to a part copy. etagFrom rules out an error document first,
 * then runs the XML callbacks, which track the depth and gather text until an element closes.
 */
#include "cloud/r2/R2CopyPartResultParser.h"

#include "cloud/r2/R2ServiceError.h"
#include "model/MurlaneError.h"

namespace murlane {

QString R2CopyPartResultParser::etagFrom(const HttpResponse& reply) {
    R2ServiceError::rejectErrorDocument(reply);
    const QString unreadable = QStringLiteral("R2 returned an unreadable reply to the copy of a part.");
    R2CopyPartResultParser reader;
    runXMLParser(reply.body, reader, QLatin1StringView("CopyPartResult"), unreadable);
    if (!reader.etag)
        throw MurlaneError::invalidResponse(unreadable);
    return *reader.etag;
}

void R2CopyPartResultParser::startElement(QStringView) {
    ++m_depth;
    m_currentText.clear();
}

void R2CopyPartResultParser::characters(QStringView text) {
    m_currentText += text;
}

void R2CopyPartResultParser::endElement(QStringView name) {
    if (m_depth == 2 && name == QLatin1String("ETag")) {
        const QString trimmed = m_currentText.trimmed();
        // A blank ETag leaves the field unset, so etagFrom throws instead of returning an empty
        // tag.
        if (!trimmed.isEmpty())
            etag = trimmed;
    }
    m_currentText.clear();
    --m_depth;
}

} // namespace murlane
