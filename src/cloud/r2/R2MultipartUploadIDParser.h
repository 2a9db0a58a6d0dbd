#pragma once

#include "cloud/r2/R2XmlReader.h"
#include "core/HttpResponse.h"

#include <optional>

namespace murlane {

// Reads the UploadId and Key of a CreateMultipartUpload reply, the children of
// its root. One reader per document.
class R2MultipartUploadIDParser : public R2XmlReader {
public:
    std::optional<QString> uploadID;
    std::optional<QString> key;

    // The upload id of a CreateMultipartUpload reply for `objectKey` that
    // passed its status check. A 2xx body that is an <Error> document throws
    // R2ServiceError (an UploadId inside it names no upload); a document whose
    // root is not InitiateMultipartUploadResult, or that names another key,
    // MurlaneError invalidResponse "R2 returned an unreadable reply to the start
    // of an upload."; XML that breaks off, the parser's error; and a reply
    // without a non-empty UploadId, MurlaneError invalidResponse "R2 did not
    // return a multipart upload ID.".
    static QString uploadIDFrom(const HttpResponse& reply, const QString& objectKey);

    void startElement(QStringView name) override;
    void characters(QStringView text) override;
    void endElement(QStringView name) override;

private:
    QString m_currentText;
    int m_depth = 0;
};

} // namespace murlane
