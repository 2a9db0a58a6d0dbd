#pragma once

#include "core/HttpResponse.h"

#include <QByteArray>
#include <QString>

namespace murlane {

// The check that the cloud account, the meetings store and the file uploads
// run on a reply before they read its body. Returns when the reply is HTTP
// with a 2xx status; throws MurlaneError otherwise: invalidResponse for a
// reply that carried no HTTP status, requestFailed with the service's own
// "error" text when the body is a JSON object holding one as a string, else
// with serverErrorText(). Never retries; the caller decides that.
void validateHTTPResponse(const HttpResponse& response, const QByteArray& body);

// A short readable message from an error body, for the user to read. Never
// fails: a body that is not UTF-8 or blank, or that is a web page, gets a
// fixed sentence naming the status; any other text is trimmed, put on one
// line and cut to 240 user-perceived characters plus an ellipsis.
QString serverErrorText(const QByteArray& body, int statusCode);

// A service's own message made fit for one line of an error: trimmed, line
// breaks turned into spaces and cut to 240 user-perceived characters plus an
// ellipsis, so a hostile or broken reply cannot fill the window.
QString shortenedErrorText(const QString& text);

} // namespace murlane
