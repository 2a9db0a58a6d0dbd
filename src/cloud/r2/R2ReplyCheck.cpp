/*
 * Gives a failed R2 reply the most helpful error its body allows: advice for a known code, else
 * R2's code and message. Replies without a code, and successful ones, go on to
 * validateHTTPResponse().
 */
#include "cloud/r2/R2ReplyCheck.h"

#include "cloud/r2/R2ErrorResponseParser.h"
#include "cloud/r2/R2ServiceError.h"
#include "model/HttpReplyCheck.h"
#include "model/MurlaneError.h"

namespace murlane {

void validateR2Reply(const HttpResponse& response) {
    if (response.isHttp && (response.statusCode < 200 || response.statusCode > 299)) {
        R2ErrorResponseParser reader;
        try {
            reader.parse(response.body);
        } catch (...) {
            // A document cut short may still have named its code.
        }
        if (reader.code) {
            const QString code = shortenedErrorText(*reader.code);
            if (const std::optional<QString> advice = R2ServiceError::advice(code))
                throw MurlaneError::requestFailed(response.statusCode, *advice);
            // A missing or blank message leaves the code and a full stop, as in "R2 answered
            // SlowDown."; otherwise a colon and the shortened message follow the code.
            const QString message = reader.message && !reader.message->trimmed().isEmpty()
                                        ? QStringLiteral(": ") + shortenedErrorText(*reader.message)
                                        : QStringLiteral(".");
            throw MurlaneError::requestFailed(response.statusCode,
                                              QStringLiteral("R2 answered ") + code + message);
        }
    }
    validateHTTPResponse(response, response.body);
}

} // namespace murlane
