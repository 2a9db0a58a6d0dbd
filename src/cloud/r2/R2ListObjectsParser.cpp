#include "cloud/r2/R2ListObjectsParser.h"

namespace murlane {

void R2ListObjectsParser::parse(const QByteArray& document) {
    try {
        runXMLParser(document, *this, QLatin1StringView("ListBucketResult"),
                     QStringLiteral("R2 returned an unreadable object list."));
    } catch (...) {
        decodeKeys();
        throw;
    }
    decodeKeys();
}

// The page says whether it encoded its keys; one that did not (a service that
// ignores the request for it) is read as it stands.
void R2ListObjectsParser::decodeKeys() {
    if (!m_urlEncoded)
        return;
    for (QString& key : keys)
        key = decodeListedKey(key);
    m_urlEncoded = false;
}

void R2ListObjectsParser::startElement(QStringView name) {
    m_currentElement = name.toString();
    m_currentText.clear();
    if (name == QLatin1String("Contents"))
        m_insideContents = true;
}

void R2ListObjectsParser::characters(QStringView text) {
    m_currentText += text;
}

void R2ListObjectsParser::endElement(QStringView name) {
    if (name == QLatin1String("Key")) {
        // A key is taken as it stands: blanks at either end are part of it.
        if (m_insideContents && !m_currentText.isEmpty())
            keys.append(m_currentText);
        m_currentElement.clear();
        m_currentText.clear();
        return;
    }
    const QString text = m_currentText.trimmed();
    if (name == QLatin1String("IsTruncated")) {
        isTruncated = text.toLower() == QLatin1String("true");
    } else if (name == QLatin1String("NextContinuationToken")) {
        if (!text.isEmpty())
            nextContinuationToken = text;
    } else if (name == QLatin1String("EncodingType")) {
        m_urlEncoded = text == QLatin1String("url");
    } else if (name == QLatin1String("Contents")) {
        m_insideContents = false;
    }
    m_currentElement.clear();
    m_currentText.clear();
}

} // namespace murlane
