/*
 * Collects the object keys and the paging state of a bucket listing while the XML reader reports
 * its elements. Text is gathered between the callbacks and judged when an element ends, because
 * only then is it complete.
 */
#include "cloud/R2ListObjectsParser.h"

namespace murlane {

void R2ListObjectsParser::parse(const QByteArray& document) {
    runXMLParser(document, *this, QStringLiteral("R2 returned an unreadable object list."));
}

void R2ListObjectsParser::startElement(QStringView name) {
    m_currentElement = name.toString();
    m_currentText.clear();
    if (name == QLatin1String("Contents"))
        m_insideContents = true;
}

void R2ListObjectsParser::characters(QStringView text) {
    // Appended, so text reported in several pieces still ends up whole.
    m_currentText += text;
}

void R2ListObjectsParser::endElement(QStringView name) {
    const QString text = m_currentText.trimmed();
    if (name == QLatin1String("Key")) {
        // A Key counts only inside Contents; one elsewhere in the document is not an object's key.
        if (m_insideContents && !text.isEmpty())
            keys.append(text);
    } else if (name == QLatin1String("IsTruncated")) {
        isTruncated = text.toLower() == QLatin1String("true");
    } else if (name == QLatin1String("NextContinuationToken")) {
        if (!text.isEmpty())
            nextContinuationToken = text;
    } else if (name == QLatin1String("Contents")) {
        m_insideContents = false;
    }
    m_currentElement.clear();
    m_currentText.clear();
}

} // namespace murlane
