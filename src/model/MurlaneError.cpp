/*
 * Composes the user's text for the base class first and only then moves the message into its
 * member; requestFailed with 404 and "Not found" reads "Request failed (404): Not found".
 */
#include "model/MurlaneError.h"

namespace murlane {

namespace {

QString describe(MurlaneError::Kind kind, int status, const QString& message) {
    if (kind == MurlaneError::Kind::requestFailed)
        return QStringLiteral("Request failed (%1): %2").arg(status).arg(message);
    return message;
}

} // namespace

MurlaneError::MurlaneError(Kind kind, int status, QString message)
    : UserReadableError(describe(kind, status, message))
    , m_kind(kind)
    , m_status(status)
    , m_message(std::move(message)) {}

} // namespace murlane
