#pragma once

#include "cloud/r2/R2XmlReader.h"

#include <QStringList>

#include <optional>

namespace murlane {

// Reads one ListObjectsV2 page: its object keys, whether it is truncated and
// the token of the next page. A new parser for every page. Keys are kept
// exactly (never trimmed); a page that says it url-encoded them (the listing
// request asks for that, so that a key with a control character, which XML
// cannot carry, does not break the page) has them decoded.
class R2ListObjectsParser : public R2XmlReader {
public:
    QStringList keys;
    bool isTruncated = false;
    std::optional<QString> nextContinuationToken;

    // Does not look at the HTTP status: check the reply before parsing. A
    // document whose root is not ListBucketResult (an S3 error, a proxy's
    // page) throws invalidResponse "R2 returned an unreadable object list.";
    // one that breaks off after its root, the XML parser's error.
    void parse(const QByteArray& document);

    void startElement(QStringView name) override;
    void characters(QStringView text) override;
    void endElement(QStringView name) override;

private:
    void decodeKeys();

    QString m_currentElement;
    QString m_currentText;
    bool m_insideContents = false;
    bool m_urlEncoded = false;
};

} // namespace murlane
