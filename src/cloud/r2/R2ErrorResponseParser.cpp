/*
 * Collects the code and message of an error document through callbacks that track depth and gather
 * text, which is judged when its element closes.
 */
#include "cloud/r2/R2ErrorResponseParser.h"

namespace murlane {

void R2ErrorResponseParser::parse(const QByteArray& document) {
    runXMLParser(document, *this, QStringLiteral("R2 returned unreadable error XML."));
}

void R2ErrorResponseParser::startElement(QStringView name) {
    ++m_depth;
    if (m_depth == 1)
        m_rootIsError = name == QLatin1String("Error");
    m_currentText.clear();
}

void R2ErrorResponseParser::characters(QStringView text) {
    m_currentText += text;
}

void R2ErrorResponseParser::endElement(QStringView name) {
    const QString trimmed = m_currentText.trimmed();
    // The root has depth 1, so its direct children close at depth 2. Blank values leave the
    // optionals unset.
    if (m_depth == 2 && m_rootIsError && !trimmed.isEmpty()) {
        if (name == QLatin1String("Code"))
            code = trimmed;
        else if (name == QLatin1String("Message"))
            message = trimmed;
    }
    m_currentText.clear();
    --m_depth;
}

} // namespace murlane
