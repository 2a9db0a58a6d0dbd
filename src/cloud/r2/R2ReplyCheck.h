#pragma once

#include "core/HttpResponse.h"

namespace murlane {

// The reply check of the R2 requests outside a streamed upload: the library's
// listing, manifests and deletes, the connection test and the uploads of
// whole recording files. It passes and fails as validateHTTPResponse() does,
// but an S3 error document is read for its code first, so a wrong key or
// bucket says which setting to fix (R2ServiceError::advice()) instead of
// passing for "an unexpected web page", and any other S3 error gives its own
// message and code. Failures stay MurlaneError requestFailed with the reply's
// status, so the retry rules read them as before.
void validateR2Reply(const HttpResponse& response);

} // namespace murlane
