#pragma once

#include "core/UserReadableError.h"

#include "core/HttpResponse.h"

#include <QString>

#include <exception>
#include <optional>

namespace murlane {

// The error of an R2 reply with a status outside 200...299, read from the S3
// XML error document that came with it.
class R2ServiceError : public UserReadableError {
public:
    R2ServiceError(int status, std::optional<QString> code, QString message);

    int status() const { return m_status; }
    const std::optional<QString>& code() const { return m_code; }
    const QString& message() const { return m_message; }

    // "R2 request failed (500) [InternalError]: message"; the code part only
    // when there is a code. A code that means the user's R2 settings are
    // wrong reads as its advice() instead: "R2 request failed (403): " and
    // what to fix.
    const QString& errorDescription() const { return userText(); }

    // What to fix for the S3 error codes that come from wrong R2 settings
    // (wrong keys, bucket or clock), naming the code: "R2 refused the secret
    // access key (SignatureDoesNotMatch). Check ...". Nothing for a code that
    // another attempt may cure. S3's own message for these is about request
    // signing and means nothing to someone who pasted a key.
    static std::optional<QString> advice(const QString& code);

    // The upload is gone: the code "NoSuchUpload", or without a code a 404
    // whose message mentions an upload.
    bool isNoSuchUpload() const;

    // The error came in the body of a 2xx reply (see rejectErrorDocument()).
    // Such a failure is worth another attempt, as a server error is.
    bool isInSuccessfulReply() const { return m_inSuccessfulReply; }

    bool operator==(const R2ServiceError& other) const {
        return m_status == other.m_status && m_code == other.m_code && m_message == other.m_message;
    }

    // The reply check of the own-R2 backend: a reply without HTTP status fails
    // with invalidResponse "R2 returned no HTTP response.", 2xx passes, and any
    // other status throws R2ServiceError built from the error document.
    static void validate(const HttpResponse& response);
    static R2ServiceError fromReply(int status, const QByteArray& body);
    // S3 may answer a CompleteMultipartUpload with 200 before it has finished,
    // and then report a failure as an <Error> document in that body; the
    // object does not exist then. Throws R2ServiceError (isInSuccessfulReply())
    // when a 2xx body is such a document; any other reply passes.
    static void rejectErrorDocument(const HttpResponse& response);
    // validate(), then rejectErrorDocument(): the check of a completion reply.
    static void validateCompletion(const HttpResponse& response);

private:
    int m_status;
    std::optional<QString> m_code;
    QString m_message;
    bool m_inSuccessfulReply = false;
};

} // namespace murlane
