#pragma once

#include "cloud/r2/R2XmlReader.h"

#include <optional>

namespace murlane {

// Reads the Code and Message of an S3 XML error document: the elements
// directly inside a root <Error> only, so a nested element of the same name
// (inside a resource, a key or any extension) is never taken for them. One
// reader per document.
class R2ErrorResponseParser : public R2XmlReader {
public:
    std::optional<QString> code;
    std::optional<QString> message;

    // Throws the XML parser's error, or invalidResponse "R2 returned unreadable error XML.".
    void parse(const QByteArray& document);

    void startElement(QStringView name) override;
    void characters(QStringView text) override;
    void endElement(QStringView name) override;

private:
    QString m_currentText;
    int m_depth = 0;
    bool m_rootIsError = false;
};

} // namespace murlane
