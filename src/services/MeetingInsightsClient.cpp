#include "services/MeetingInsightsClient.h"

#include "model/JsonCoding.h"
#include "model/MurlaneError.h"
#include "services/HeaderValueCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace murlane {

namespace {

void requireHeaderSafeKey(const QString& key) {
    if (!isSafeHeaderValue(key))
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
    validateOpenAIResponse(response);
}

void MeetingInsightsClient::validateOpenAIResponse(const HttpResponse& response) {
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(QStringLiteral("The server returned no HTTP status."));
    const int status = response.statusCode;
    if (status >= 200 && status <= 299)
        return;

    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonValue message =
        document.object().value(QLatin1String("error")).toObject().value(QLatin1String("message"));
    if (document.isObject() && message.isString())
        throw MurlaneError::requestFailed(status, message.toString());

    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(response.body);
    if (decoder.hasError())
        throw MurlaneError::requestFailed(status, QStringLiteral("Unknown error"));
    throw MurlaneError::requestFailed(status, text);
}

MeetingInsights MeetingInsightsClient::parseInsightsReply(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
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
    for (const QJsonValue& choice : choiceList) {
        if (!choice.isObject())
            throw unreadable();
    }
    if (choiceList.isEmpty())
        throw unreadable();
    const QJsonValue message = choiceList.first().toObject().value(QLatin1String("message"));
    if (!message.isObject())
        throw unreadable();
    // A refusal arrives with a null content (and the reason under "refusal"): there is
    // no memory to read then.
    const QJsonValue content = message.toObject().value(QLatin1String("content"));
    if (!content.isString())
        throw unreadable();

    // A reply cut off at the token limit carries half a JSON document; the decoder's
    // own error names what is wrong with it.
    return MeetingInsights::fromJson(json::objectFromBytes(content.toString().toUtf8()));
}

bool isOpenAIKeyRejection(const std::exception& error) {
    const auto* murlane = dynamic_cast<const MurlaneError*>(&error);
    return murlane && murlane->kind() == MurlaneError::Kind::requestFailed &&
           (murlane->status() == 401 || murlane->status() == 403 || murlane->status() == 404);
}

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
