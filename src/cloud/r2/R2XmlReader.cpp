#include "cloud/r2/R2XmlReader.h"

#include "cloud/r2/XmlParseError.h"
#include "model/MurlaneError.h"

#include <QXmlStreamReader>

#include <optional>

namespace murlane {

QString decodeListedKey(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

namespace {

void parse(const QByteArray& document, R2XmlReader& reader, std::optional<QLatin1StringView> root,
           const QString& fallbackMessage) {
    QXmlStreamReader xml(document);
    xml.setNamespaceProcessing(false);
    bool rootRead = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (root && !rootRead && xml.qualifiedName() != *root)
                throw MurlaneError::invalidResponse(fallbackMessage);
            rootRead = true;
            reader.startElement(xml.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            reader.characters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            reader.endElement(xml.qualifiedName());
            break;
        case QXmlStreamReader::DTD:
            // R2 never declares a document type. A declaration can only bring
            // entities, and the reader leaves those it does not resolve out of
            // the text: a key or a message would silently read as another.
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 returned XML with a document type declaration, which is not accepted."));
        default:
            break;
        }
    }
    if (xml.hasError()) {
        // Whatever it was, it was not the document asked for.
        if (root && !rootRead)
            throw MurlaneError::invalidResponse(fallbackMessage);
        if (xml.errorString().isEmpty())
            throw MurlaneError::invalidResponse(fallbackMessage);
        throw XmlParseError(xml.errorString(), xml.lineNumber(), xml.columnNumber());
    }
}

} // namespace

void runXMLParser(const QByteArray& document, R2XmlReader& reader, const QString& fallbackMessage) {
    parse(document, reader, std::nullopt, fallbackMessage);
}

void runXMLParser(const QByteArray& document, R2XmlReader& reader, QLatin1StringView root,
                  const QString& unreadableMessage) {
    parse(document, reader, root, unreadableMessage);
}

} // namespace murlane
