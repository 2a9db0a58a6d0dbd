/*
 * Builds the two requests for OpenAI without sending them: one that asks for notes on a transcript
 * and one that looks up the model. The chat request is assembled from the inside out: prompts and
 * schema go into the body, and the body goes onto a bearer request for a checked endpoint. The
 * base URL is the only state, so requests do not depend on each other.
 */
#include "services/OpenAIRequestBuilder.h"

#include "core/BearerRequest.h"
#include "model/MurlaneError.h"
#include "services/UrlPaths.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace murlane {

using namespace std::chrono_literals;

namespace {

// Joins the path to the base and refuses a result that cannot be requested. Scheme and host need
// their own tests because QUrl accepts relative references: "localhost" alone is valid, yet has
// neither.
QUrl endpoint(const QUrl& baseURL, const QString& path) {
    const QUrl url = appendingPath(baseURL, path);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw MurlaneError::invalidConfiguration(QStringLiteral("Invalid OpenAI endpoint."));
    return url;
}

// The smallest schema node: typed("string") gives {"type": "string"}.
QJsonObject typed(const char* type) {
    return QJsonObject{{QLatin1String("type"), QLatin1String(type)}};
}

// Wraps the schema of one element, so arrayOf(typed("string")) gives {"type": "array", "items":
// {"type": "string"}}.
QJsonObject arrayOf(const QJsonObject& items) {
    return QJsonObject{{QLatin1String("type"), QLatin1String("array")}, {QLatin1String("items"), items}};
}

} // namespace

QString OpenAIRequestBuilder::systemText() {
    return QStringLiteral(
        "You take meeting notes like an excellent human note-taker, and extract participants, "
        "decisions, and concrete next steps.");
}

QString OpenAIRequestBuilder::userPrompt(const QString& transcript,
                                         const std::optional<QString>& suggestedTitle) {
    // This text ends where the title goes, and the second one opens with the full stop after it,
    // so the characters at both joints matter. Without a title the sentence ends in "call window:
    // none."
    static const QString first =
        QStringLiteral("Turn this meeting transcript into concise, factual meeting memory. Infer participant "
                       "names only when the "
                       "transcript explicitly supports them. Never invent names, owners, dates, or "
                       "decisions. Return JSON matching "
                       "the provided schema. Suggested title from the call window: ");
    // The quoted names "aiNotes" and "summary" must match the properties in responseSchema();
    // renaming one there means renaming it here.
    static const QString second = QStringLiteral(
        ".\n\n"
        "For \"aiNotes\", write markdown notes the way a sharp human note-taker would capture the call as it "
        "happened: short \"## \" section headers that follow the conversation's actual topics, tight \"- \" "
        "bullet "
        "fragments underneath (not full prose sentences), with concrete specifics preserved \u2014 names, "
        "numbers, "
        "prices, tools, dates, and memorable quotes worth keeping. Bold the load-bearing terms. Keep it "
        "scannable; "
        "no filler, no meta commentary about the transcript.\n\n"
        "For \"summary\", write 2-3 plain sentences of what the call was about and where it landed.\n\n"
        "Transcript:\n");
    // Only a missing title becomes "none". A title that is present but empty leaves nothing
    // between the colon and the full stop.
    return first + suggestedTitle.value_or(QStringLiteral("none")) + second + transcript;
}

QJsonObject OpenAIRequestBuilder::responseSchema() {
    // The schema of one action item. Strict mode wants each property listed as required, so an
    // unknown due date cannot be left out; its type list admits null instead.
    const QJsonObject actionItem{
        {QLatin1String("type"), QLatin1String("object")},
        {QLatin1String("properties"),
         QJsonObject{
             {QLatin1String("owner"), typed("string")},
             {QLatin1String("task"), typed("string")},
             {QLatin1String("dueDate"),
              QJsonObject{
                  {QLatin1String("type"), QJsonArray{QLatin1String("string"), QLatin1String("null")}}}},
         }},
        {QLatin1String("required"),
         QJsonArray{QLatin1String("owner"), QLatin1String("task"), QLatin1String("dueDate")}},
        {QLatin1String("additionalProperties"), false},
    };
    // A new property has to go into both "properties" and "required", as strict mode rejects a
    // schema in which the two differ. The reply in this shape is what parseInsightsReply() hands
    // to MeetingInsights::fromJson().
    return QJsonObject{
        {QLatin1String("type"), QLatin1String("object")},
        {QLatin1String("properties"),
         QJsonObject{
             {QLatin1String("title"), typed("string")},
             {QLatin1String("summary"), typed("string")},
             {QLatin1String("aiNotes"), typed("string")},
             {QLatin1String("participants"), arrayOf(typed("string"))},
             {QLatin1String("actionItems"), arrayOf(actionItem)},
             {QLatin1String("decisions"), arrayOf(typed("string"))},
         }},
        {QLatin1String("required"),
         QJsonArray{QLatin1String("title"), QLatin1String("summary"), QLatin1String("aiNotes"),
                    QLatin1String("participants"), QLatin1String("actionItems"), QLatin1String("decisions")}},
        {QLatin1String("additionalProperties"), false},
    };
}

QJsonObject OpenAIRequestBuilder::chatCompletionBody(const QString& transcript,
                                                     const std::optional<QString>& suggestedTitle) {
    // The system message holds only the general role. The detailed instructions, the title and the
    // transcript all share the user message.
    const QJsonArray messages{
        QJsonObject{{QLatin1String("role"), QLatin1String("system")},
                    {QLatin1String("content"), systemText()}},
        QJsonObject{{QLatin1String("role"), QLatin1String("user")},
                    {QLatin1String("content"), userPrompt(transcript, suggestedTitle)}},
    };
    // With this format the answer's message content is itself JSON text, which is why
    // parseInsightsReply() decodes it separately from the reply around it.
    const QJsonObject responseFormat{
        {QLatin1String("type"), QLatin1String("json_schema")},
        {QLatin1String("json_schema"), QJsonObject{{QLatin1String("name"), QLatin1String("meeting_insights")},
                                                   {QLatin1String("strict"), true},
                                                   {QLatin1String("schema"), responseSchema()}}},
    };
    // The same model() forms the path of the key check, so that check asks about the very model
    // that writes the notes.
    return QJsonObject{
        {QLatin1String("model"), model()},
        {QLatin1String("messages"), messages},
        {QLatin1String("response_format"), responseFormat},
    };
}

HttpRequest OpenAIRequestBuilder::chatCompletionRequest(const QString& apiKey, const QString& transcript,
                                                        const std::optional<QString>& suggestedTitle) const {
    // The endpoint is checked first, so a bad base URL throws before the body is built.
    HttpRequest request =
        bearerRequest("POST", endpoint(baseURL, QStringLiteral("v1/chat/completions")), apiKey, 300s);
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    // toJson() writes UTF-8, so a transcript in any script needs no further conversion.
    request.body =
        QJsonDocument(chatCompletionBody(transcript, suggestedTitle)).toJson(QJsonDocument::Compact);
    return request;
}

HttpRequest OpenAIRequestBuilder::modelCheckRequest(const QString& apiKey) const {
    // Asks for one model instead of the whole list, so the status tells both whether the key is
    // accepted and whether it can reach this model.
    HttpRequest request =
        bearerRequest("GET", endpoint(baseURL, QStringLiteral("v1/models/") + model()), apiKey, 20s);
    // One model's description: a key check needs no more.
    request.maxReplyBytes = 1024 * 1024;
    return request;
}

} // namespace murlane
