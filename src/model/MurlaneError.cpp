#include "model/MurlaneError.h"

namespace murlane {

MurlaneError::MurlaneError(Kind kind, int status, QString message)
    : m_kind(kind)
    , m_status(status)
    , m_message(std::move(message)) {
    m_what = errorDescription().toUtf8();
}

QString MurlaneError::errorDescription() const {
    if (m_kind == Kind::requestFailed)
        return QStringLiteral("Request failed (%1): %2").arg(m_status).arg(m_message);
    return m_message;
}

} // namespace murlane
