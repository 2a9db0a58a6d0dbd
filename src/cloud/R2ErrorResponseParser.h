#pragma once

#include "cloud/R2XmlReader.h"

#include <optional>

namespace murlane {

// Reads the Code and Message of an S3 XML error document. One reader per document.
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
};

} // namespace murlane
