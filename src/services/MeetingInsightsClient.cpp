/*
 * Sends a transcript to OpenAI and turns the reply into a MeetingInsights, or a failed status into
 * words for the user. Both requests take the same path: refuse a key that a header cannot carry,
 * build the request, await the session, then check the status. Note generation parses the body
 * only once that check has passed. The checking and parsing helpers are static and work on the
 * reply alone, while the session is a borrowed pointer that has to outlive a call in flight.
 */
#include "services/MeetingInsightsClient.h"

#include "core/HttpHeaders.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace murlane {

namespace {

// Has to run before the builder puts the key into a header, where a line break would end the
// header line.
void requireHeaderSafeKey(const QString& key) {
    if (holdsControlCharacter(key))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The OpenAI API key must not contain line breaks."));
}

} // namespace

MeetingInsightsClient::MeetingInsightsClient(HttpClient* session, QUrl baseURL)
    : m_session(session)
    , m_builder{std::move(baseURL)} {}

QCoro::Task<MeetingInsights>
MeetingInsightsClient::generateMeetingInsights(QString transcript, std::optional<QString> suggestedTitle,
                                               QString apiKey) const {
    requireHeaderSafeKey(apiKey);
    HttpRequest request = m_builder.chatCompletionRequest(apiKey, transcript, suggestedTitle);
    // Nothing after the wait reads a member: the session is taken out here, and the two helpers
    // that handle the reply are static.
    HttpClient* session = m_session;
    const HttpResponse response = co_await session->send(std::move(request));
    validateOpenAIResponse(response);
    co_return parseInsightsReply(response.body);
}

QCoro::Task<void> MeetingInsightsClient::verifyOpenAIKey(QString key) const {
    if (key.trimmed().isEmpty())
        throw MurlaneError::invalidConfiguration(QStringLiteral("Enter an OpenAI API key first."));
    requireHeaderSafeKey(key);
    HttpRequest request = m_builder.modelCheckRequest(key);
    HttpClient* session = m_session;
    const HttpResponse response = co_await session->send(std::move(request));
    // Success is judged by the status alone. The model description in the body is not parsed, and
    // returning without a throw is the positive answer.
    validateOpenAIResponse(response);
}

void MeetingInsightsClient::validateOpenAIResponse(const HttpResponse& response) {
    // Tested first, because the status code means something only for an HTTP reply.
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(QStringLiteral("The server returned no HTTP status."));
    const int status = response.statusCode;
    if (status >= 200 && status <= 299)
        return;
    // The status travels in the error beside the text, since isOpenAIKeyRejection() later compares
    // it with 401.
    throw MurlaneError::requestFailed(status, openAIErrorText(response.body, status));
}

QString MeetingInsightsClient::openAIErrorText(const QByteArray& body, int status) {
    // OpenAI words its failures as {"error": {"message", "type", "code"}}; gateways in
    // front of it write a flat {"error": "..."}; proxies answer with a web page. Only
    // OpenAI's own words are shown as they are; everything else gets the short text.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Qt's JSON accessors give empty values for a missing key or a wrong type. A web page or a
    // flat error therefore passes through these lines without a check and leaves code and type
    // empty.
    const QJsonValue error = document.object().value(QLatin1String("error"));
    const QJsonObject details = error.toObject();
    const QString code = details.value(QLatin1String("code")).toString();
    const QString type = details.value(QLatin1String("type")).toString();
    QString message;
    // The nested message comes first. For {"error": "bad gateway"} the details object is empty, so
    // the string itself becomes the message.
    if (details.value(QLatin1String("message")).isString())
        message = details.value(QLatin1String("message")).toString();
    else if (error.isString())
        message = error.toString();
    if (message.trimmed().isEmpty())
        return serverErrorText(body, status);

    // A 403 from OpenAI is about where the request comes from, never about the key.
    if (status == 403 && code == QLatin1String("unsupported_country_region_territory"))
        return QStringLiteral("OpenAI does not serve requests from your country, region or territory, "
                              "so it cannot write notes from here.");
    // Running out of credit comes as a 429 like a rate limit, but waiting does not help.
    if (status == 429 &&
        (code == QLatin1String("insufficient_quota") || type == QLatin1String("insufficient_quota")))
        return QStringLiteral("Your OpenAI account has run out of credit (\"You exceeded your current "
                              "quota\"). Add credit in OpenAI's billing settings, then retry.");
    // The extracted message takes the body's place here, so it goes through the same shortening as
    // a raw body would.
    return serverErrorText(message.toUtf8(), status);
}

MeetingInsights MeetingInsightsClient::parseInsightsReply(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Broken JSON raises JsonDecodeError, whereas well-formed JSON of the wrong shape gets
    // invalidResponse from the checks below.
    if (parseError.error != QJsonParseError::NoError)
        throw JsonDecodeError(QString(), parseError.errorString());

    const auto unreadable = [] {
        return MurlaneError::invalidResponse(
            QStringLiteral("OpenAI returned an unreadable insights response."));
    };
    if (!document.isObject())
        throw unreadable();
    const QJsonValue choices = document.object().value(QLatin1String("choices"));
    if (!choices.isArray())
        throw unreadable();
    const QJsonArray choiceList = choices.toArray();
    // Each choice must be an object although only the first is used: [{...}, 5] is refused as a
    // whole. An empty list passes this loop and is caught after it.
    for (const QJsonValue& choice : choiceList) {
        if (!choice.isObject())
            throw unreadable();
    }
    if (choiceList.isEmpty())
        throw unreadable();
    const QJsonObject choice = choiceList.first().toObject();
    const QJsonValue message = choice.value(QLatin1String("message"));
    if (!message.isObject())
        throw unreadable();

    // A refusal or a cut-off answer carries no notes (or half a document): say what
    // happened instead of calling the reply unreadable.
    const QString refusal = message.toObject().value(QLatin1String("refusal")).toString().simplified();
    // An absent field reads as an empty string and matches none of the three tests below, so a
    // reply without a finish reason goes on to its content.
    const QString finishReason = choice.value(QLatin1String("finish_reason")).toString();
    if (!refusal.isEmpty())
        throw MurlaneError::invalidResponse(QStringLiteral("OpenAI declined to write notes for this call: ") +
                                            refusal);
    if (finishReason == QLatin1String("content_filter"))
        throw MurlaneError::invalidResponse(QStringLiteral(
            "OpenAI declined to write notes for this call: its content filter stopped the answer."));
    if (finishReason == QLatin1String("length"))
        throw MurlaneError::invalidResponse(
            QStringLiteral("OpenAI ran out of output tokens before finishing the notes."));

    const QJsonValue content = message.toObject().value(QLatin1String("content"));
    if (!content.isString())
        throw unreadable();
    // The notes are a JSON document inside a JSON string, so the content is turned back into bytes
    // and parsed a second time.
    return MeetingInsights::fromJson(json::objectFromBytes(content.toString().toUtf8()));
}

bool isOpenAIKeyRejection(const std::exception& error) {
    // The cast gives null for other exception types, and the chain then stops before kind() and
    // status() are called.
    const auto* murlane = dynamic_cast<const MurlaneError*>(&error);
    return murlane && murlane->kind() == MurlaneError::Kind::requestFailed && murlane->status() == 401;
}

// An exception_ptr cannot be inspected directly, so it is rethrown and caught by reference. Null,
// or something not derived from std::exception, counts as no rejection.
bool isOpenAIKeyRejection(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isOpenAIKeyRejection(e);
    } catch (...) {
    }
    return false;
}

} // namespace murlane
