#pragma once

#include "cloud/r2/R2RequestSigner.h"
#include "model/StorageMode.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace murlane {

// The storage target of one operation. Built by
// CloudStorageManager::recordingContext(): a managed context carries the
// validated base URL and a non-empty session token, an own-R2 context a signer
// with all four values. Users still check the fields they need.
struct CloudStorageContext {
    StorageMode mode = StorageMode::managed;
    std::optional<QUrl> managedBaseURL;
    std::optional<QString> managedToken;
    std::optional<R2RequestSigner> r2Signer;
};

} // namespace murlane
