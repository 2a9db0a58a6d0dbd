#include "cloud/r2/R2MultipartUploadIDParser.h"

#include "cloud/r2/R2ServiceError.h"
#include "model/MurlaneError.h"

namespace murlane {

QString R2MultipartUploadIDParser::uploadIDFrom(const HttpResponse& reply) {
    R2ServiceError::rejectErrorDocument(reply);
    R2MultipartUploadIDParser reader;
    runXMLParser(reply.body, reader);
    if (!reader.uploadID || reader.uploadID->isEmpty())
        throw MurlaneError::invalidResponse(QStringLiteral("R2 did not return a multipart upload ID."));
    return *reader.uploadID;
}

void R2MultipartUploadIDParser::startElement(QStringView) {
    m_currentText.clear();
}

void R2MultipartUploadIDParser::characters(QStringView text) {
    m_currentText += text;
}

void R2MultipartUploadIDParser::endElement(QStringView name) {
    if (name == QLatin1String("UploadId")) {
        const QString trimmed = m_currentText.trimmed();
        if (!trimmed.isEmpty())
            uploadID = trimmed;
    }
    m_currentText.clear();
}

} // namespace murlane
