#include "cloud/R2ServiceError.h"

#include "cloud/R2ErrorResponseParser.h"
#include "model/HttpReplyCheck.h"
#include "model/MurlaneError.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

namespace murlane {

R2ServiceError::R2ServiceError(int status, std::optional<QString> code, QString message)
    : m_status(status)
    , m_code(std::move(code))
    , m_message(std::move(message)) {
    m_what = errorDescription().toUtf8();
}

QString R2ServiceError::errorDescription() const {
    QString text = QStringLiteral("R2 request failed (%1)").arg(m_status);
    if (m_code)
        text += QStringLiteral(" [") + *m_code + QLatin1Char(']');
    return text + QStringLiteral(": ") + m_message;
}

bool R2ServiceError::isNoSuchUpload() const {
    if (m_code)
        return *m_code == QLatin1String("NoSuchUpload");
    return m_status == 404 && m_message.contains(QLatin1String("upload"), Qt::CaseInsensitive);
}

R2ServiceError R2ServiceError::fromReply(int status, const QByteArray& body) {
    R2ErrorResponseParser reader;
    try {
        reader.parse(body);
    } catch (...) {
        // What the reader collected before the document broke off still counts.
    }
    // The message is shown to the user: never a whole body (an HTML page of a
    // proxy, a megabyte of XML), always a line of readable size.
    QString message;
    if (reader.message) {
        message = shortenedErrorText(*reader.message);
    } else if (!body.isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(body);
        message =
            decoder.hasError() ? QStringLiteral("R2 rejected the upload.") : serverErrorText(body, status);
    }
    return R2ServiceError(
        status, reader.code ? std::optional(shortenedErrorText(*reader.code)) : std::nullopt, message);
}

namespace {

// Whether the document's first element is <Error>. S3 keeps a long completion
// alive by sending white space ahead of the document, so that is skipped.
bool isErrorDocument(const QByteArray& body) {
    QXmlStreamReader reader(body.trimmed());
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return reader.name() == QLatin1StringView("Error");
    }
    return false;
}

} // namespace

void R2ServiceError::rejectErrorDocument(const HttpResponse& response) {
    if (!response.isHttp || response.statusCode < 200 || response.statusCode > 299 ||
        !isErrorDocument(response.body))
        return;
    R2ServiceError error = fromReply(response.statusCode, response.body.trimmed());
    error.m_inSuccessfulReply = true;
    throw error;
}

void R2ServiceError::validateCompletion(const HttpResponse& response) {
    validate(response);
    rejectErrorDocument(response);
}

void R2ServiceError::validate(const HttpResponse& response) {
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(QStringLiteral("R2 returned no HTTP response."));
    if (response.statusCode >= 200 && response.statusCode <= 299)
        return;
    throw fromReply(response.statusCode, response.body);
}

} // namespace murlane
