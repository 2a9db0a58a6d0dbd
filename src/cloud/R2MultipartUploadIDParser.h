#pragma once

#include "cloud/R2XmlReader.h"

#include <optional>

namespace murlane {

// Reads the UploadId of a CreateMultipartUpload reply. One reader per document.
class R2MultipartUploadIDParser : public R2XmlReader {
public:
    std::optional<QString> uploadID;

    void startElement(QStringView name) override;
    void characters(QStringView text) override;
    void endElement(QStringView name) override;

private:
    QString m_currentText;
};

} // namespace murlane
