#pragma once

#include "cloud/r2/R2XmlReader.h"
#include "core/HttpResponse.h"

#include <optional>

namespace murlane {

// Reads the ETag of an UploadPartCopy reply (CopyPartResult), a child of its
// root. One reader per document.
class R2CopyPartResultParser : public R2XmlReader {
public:
    std::optional<QString> etag;

    // The entity tag of the copied part, from a reply that passed its status
    // check. A 2xx body that is an <Error> document throws R2ServiceError (S3
    // may report a copy that failed after its status line so); a document
    // whose root is not CopyPartResult, or without an ETag, MurlaneError
    // invalidResponse "R2 returned an unreadable reply to the copy of a part.".
    static QString etagFrom(const HttpResponse& reply);

    void startElement(QStringView name) override;
    void characters(QStringView text) override;
    void endElement(QStringView name) override;

private:
    QString m_currentText;
    int m_depth = 0;
};

} // namespace murlane
