/*
 * Picks out the upload ID by gathering the text since the last tag and keeping it, trimmed, when
 * UploadId ends; a blank one changes nothing.
 */
#include "cloud/R2MultipartUploadIDParser.h"

namespace murlane {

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
