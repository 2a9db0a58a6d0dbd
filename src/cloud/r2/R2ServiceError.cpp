/*
 * Turns failed R2 replies into one error that keeps the status, code and message and carries a
 * text for the user. validate() judges the status, and rejectErrorDocument() finds errors sent
 * inside a 2xx reply; validateCompletion() runs both. They build the error through fromReply(),
 * which reads what it can from the body, and the constructor lets describe() word it.
 */
#include "cloud/r2/R2ServiceError.h"

#include "cloud/r2/R2ErrorResponseParser.h"
#include "model/HttpReplyCheck.h"
#include "model/MurlaneError.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

namespace murlane {

namespace {

// "R2 request failed (500) [InternalError]: message", or the advice of a code
// that needs the user to change a setting.
QString describe(int status, const std::optional<QString>& code, const QString& message) {
    QString text = QStringLiteral("R2 request failed (%1)").arg(status);
    if (code) {
        // Advice takes the place of R2's message: NoSuchBucket with 404 begins "R2 request failed
        // (404): The R2 bucket does not exist (NoSuchBucket)." The original message stays in
        // m_message.
        if (const std::optional<QString> advice = R2ServiceError::advice(*code))
            return text + QStringLiteral(": ") + *advice;
    }
    if (code)
        text += QStringLiteral(" [") + *code + QLatin1Char(']');
    return text + QStringLiteral(": ") + message;
}

} // namespace

// The base is initialised first, so describe() reads code and message before they are moved into
// the members.
R2ServiceError::R2ServiceError(int status, std::optional<QString> code, QString message)
    : UserReadableError(describe(status, code, message))
    , m_status(status)
    , m_code(std::move(code))
    , m_message(std::move(message)) {}

std::optional<QString> R2ServiceError::advice(const QString& code) {
    struct Advice {
        QLatin1StringView code;
        const char* problem;
        const char* fix;
    };
    static const Advice table[] = {
        {QLatin1StringView("SignatureDoesNotMatch"), "R2 refused the secret access key",
         "Check the R2 Secret Access Key in Settings; it must belong to the Access Key ID."},
        {QLatin1StringView("InvalidAccessKeyId"), "R2 does not know the access key ID",
         "Check the R2 Access Key ID in Settings."},
        {QLatin1StringView("AccessDenied"), "R2 denied these keys access to the bucket",
         "Check the bucket name in Settings, and that the R2 API token may read and write this bucket."},
        {QLatin1StringView("NoSuchBucket"), "The R2 bucket does not exist",
         "Check the bucket name and the Account ID in Settings."},
        {QLatin1StringView("InvalidBucketName"), "R2 does not accept the bucket name",
         "Check the bucket name in Settings."},
        {QLatin1StringView("RequestTimeTooSkewed"),
         "R2 refused the request because this computer's clock is off",
         "Set the system clock to the right time, then try again."},
    };
    // The match is exact and case-sensitive. No match returns nullopt, which tells callers to show
    // R2's own code and message.
    for (const Advice& entry : table) {
        if (entry.code == code)
            return QString::fromUtf8(entry.problem) + QStringLiteral(" (") + code + QStringLiteral("). ") +
                   QString::fromUtf8(entry.fix);
    }
    return std::nullopt;
}

bool R2ServiceError::isNoSuchUpload() const {
    // A code decides alone: a 404 with NoSuchKey is not a lost upload, even if its message
    // mentions one. The wording is consulted when there is no code.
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
        // Stateless makes a character cut off at the end of the body count as an error. The
        // conversion runs when the result is assigned to a QString, so hasError() must be asked
        // after that.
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
    // Trimmed because an XML declaration is allowed just at the very start; blanks before it would
    // make the reader fail.
    QXmlStreamReader reader(body.trimmed());
    // The first element settles it. A body that is not XML puts the reader in an error state,
    // which also ends the loop, and counts as no error document.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return reader.name() == QLatin1StringView("Error");
    }
    return false;
}

} // namespace

void R2ServiceError::rejectErrorDocument(const HttpResponse& response) {
    // Other statuses pass through untouched, since validate() handles them.
    if (!response.isHttp || response.statusCode < 200 || response.statusCode > 299 ||
        !isErrorDocument(response.body))
        return;
    R2ServiceError error = fromReply(response.statusCode, response.body.trimmed());
    // The status is a 2xx here, so this flag is what marks the failure as one found in the body.
    error.m_inSuccessfulReply = true;
    throw error;
}

void R2ServiceError::validateCompletion(const HttpResponse& response) {
    // Runs first so that a failed status is reported as such; what remains for the next call is a
    // 2xx reply.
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
