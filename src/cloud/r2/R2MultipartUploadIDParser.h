#pragma once

#include "cloud/r2/R2XmlReader.h"
#include "core/HttpResponse.h"

#include <optional>

namespace murlane {

// Reads the UploadId of a CreateMultipartUpload reply. One reader per document.
class R2MultipartUploadIDParser : public R2XmlReader {
public:
    std::optional<QString> uploadID;

    // The upload id of a CreateMultipartUpload reply that passed its status
    // check. A 2xx body that is an <Error> document throws R2ServiceError (an
    // UploadId inside it names no upload); unreadable XML throws the parser's
    // error, and a reply without a non-empty UploadId MurlaneError
    // invalidResponse "R2 did not return a multipart upload ID.".
    static QString uploadIDFrom(const HttpResponse& reply);

    void startElement(QStringView name) override;
    void characters(QStringView text) override;
    void endElement(QStringView name) override;

private:
    QString m_currentText;
};

} // namespace murlane
