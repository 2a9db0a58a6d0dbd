#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace murlane {

// Receives the events of one XML document, in order: element starts with the
// name exactly as written (no namespace processing), runs of character data
// with entities decoded (one element's text may come in several runs), and
// element ends. Each reader of an R2 document implements it.
class R2XmlReader {
public:
    virtual ~R2XmlReader() = default;
    virtual void startElement(QStringView name) = 0;
    virtual void characters(QStringView text) = 0;
    virtual void endElement(QStringView name) = 0;
};

// Runs the whole document through the reader. Events up to a failure are
// delivered; then the parser's own error is thrown (XmlParseError), or
// MurlaneError invalidResponse with fallbackMessage when it gives none. A
// document with a DOCTYPE is refused before its first element (MurlaneError
// invalidResponse).
void runXMLParser(const QByteArray& document, R2XmlReader& reader,
                  const QString& fallbackMessage = QStringLiteral("R2 returned unreadable multipart XML."));

// As runXMLParser(), for an S3 reply whose root element must be `root` (its
// name as written). Any other document (an S3 <Error> that came with a 2xx, a
// proxy's HTML page, the reply to another request, no element at all) throws
// MurlaneError invalidResponse with unreadableMessage before the reader hears
// of it. A document that breaks off after its root throws the parser's error.
void runXMLParser(const QByteArray& document, R2XmlReader& reader, QLatin1StringView root,
                  const QString& unreadableMessage);

// A key of a listing asked for with encoding-type=url. S3 writes such keys as
// form values are written, "+" for a space and "%2B" for a plus, and botocore
// reads them back the same way; "%20" for a space reads back too.
QString decodeListedKey(const QString& text);

} // namespace murlane
