/*
 * Imitates the chat completions endpoint and one model endpoint of the OpenAI API. A chat request
 * passes through a fixed chain of checks, first the key, then the JSON syntax, then the shape of
 * the body, and the first failure decides the error reply. A body that passes gets m_chatReply if
 * that is set, and otherwise a completion built from m_mode and m_content. The error replies share
 * one envelope, made by errorObject(), and the successful chat replies built here share another,
 * made by completion().
 */
#include "OpenAITestServer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace murlane {

OpenAITestServer::OpenAITestServer(QString apiKey)
    : m_apiKey(std::move(apiKey)) {
    m_server.route("POST", QStringLiteral("/v1/chat/completions"), [this](const RecordedRequest& request) {
        // Comes before the body is read, so a wrong key with a malformed body gives 401 and not
        // 400.
        if (auto refused = checkAuthorization(request))
            return *refused;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        // The second test catches JSON that parses but is no object, such as "[]".
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return TestReply::json(
                400, errorObject(QStringLiteral("We could not parse the JSON body of your request."),
                                 QStringLiteral("invalid_request_error"), QString()));
        // Stored before the shape is checked, so a body refused below is still kept. A request
        // that fails on the key or the syntax leaves the previous body in place.
        m_lastChatBody = document.object();
        const QString problem = chatBodyProblem(m_lastChatBody);
        if (!problem.isEmpty())
            return TestReply::json(400,
                                   errorObject(problem, QStringLiteral("invalid_request_error"), QString()));
        // Consulted only after the checks: even a test that wants a canned failure must send a
        // well-formed request to get it.
        if (m_chatReply)
            return *m_chatReply;
        switch (m_mode) {
        case ChatMode::content:
            return completion(QString::fromUtf8(m_content), QJsonValue(), QStringLiteral("stop"));
        case ChatMode::refusal:
            // The null QString becomes a JSON null content. The finish reason is still "stop", so
            // only the refusal field tells this reply from an ordinary one.
            return completion(QString(), QStringLiteral("I'm sorry, I can't help with that."),
                              QStringLiteral("stop"));
        case ChatMode::truncated:
            // Keeps the first half of the bytes, rounded down: 7 bytes leave 3. A JSON object such
            // as sampleContent() loses its closing brace this way and no longer parses.
            return completion(QString::fromUtf8(m_content.left(m_content.size() / 2)), QJsonValue(),
                              QStringLiteral("length"));
        case ChatMode::truncatedEmpty:
            // An empty literal is not a null QString, so the content is sent as "" here, unlike
            // the null of a refusal.
            return completion(QStringLiteral(""), QJsonValue(), QStringLiteral("length"));
        case ChatMode::contentFilter:
            return completion(QStringLiteral(""), QJsonValue(), QStringLiteral("content_filter"));
        }
        return TestReply{};
    });

    m_server.route("GET", QStringLiteral("/v1/models/gpt-5-mini"), [this](const RecordedRequest& request) {
        // The key is all that is checked on this route, so a request without a body can tell a
        // good key from a bad one.
        if (auto refused = checkAuthorization(request))
            return *refused;
        return TestReply::json(200, QJsonObject{{QStringLiteral("id"), QStringLiteral("gpt-5-mini")},
                                                {QStringLiteral("object"), QStringLiteral("model")},
                                                {QStringLiteral("created"), 1754425777},
                                                {QStringLiteral("owned_by"), QStringLiteral("system")}});
    });
}

// A null code is sent as JSON null, whereas an empty but non-null one would be sent as "". Callers
// without a code therefore pass QString().
QJsonObject OpenAITestServer::errorObject(const QString& message, const QString& type, const QString& code) {
    return QJsonObject{
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("message"), message},
                     {QStringLiteral("type"), type},
                     {QStringLiteral("param"), QJsonValue()},
                     {QStringLiteral("code"), code.isNull() ? QJsonValue() : QJsonValue(code)}}}};
}

TestReply OpenAITestServer::regionNotSupported() {
    return TestReply::json(403, errorObject(QStringLiteral("Country, region, or territory not supported"),
                                            QStringLiteral("request_forbidden"),
                                            QStringLiteral("unsupported_country_region_territory")));
}

// Shares status 429 with rateLimited(). The type and code in the body differ, and this reply
// carries no retry header, so a client has to look past the status to know that waiting will not
// help.
TestReply OpenAITestServer::quotaExceeded() {
    return TestReply::json(
        429, errorObject(QStringLiteral("You exceeded your current quota, please check your plan and billing "
                                        "details. For more information on this error, read the docs: "
                                        "https://platform.openai.com/docs/guides/error-codes/api-errors."),
                         QStringLiteral("insufficient_quota"), QStringLiteral("insufficient_quota")));
}

// The numbers agree with one another: 199000 used plus 4000 requested is 3000 over the limit, and
// at 200000 tokens a minute 3000 take 0.9 s, the 900 ms given in both the text and the header.
// Change them together.
TestReply OpenAITestServer::rateLimited() {
    return TestReply::json(
               429,
               errorObject(QStringLiteral("Rate limit reached for gpt-5-mini in organization org-test on "
                                          "tokens per min (TPM): Limit 200000, Used 199000, Requested "
                                          "4000. Please try again in 900ms."),
                           QStringLiteral("tokens"), QStringLiteral("rate_limit_exceeded")))
        .withHeader("retry-after-ms", "900");
}

// One action item has a due date and the other a null one, so a parser meets both cases in a
// single reply.
QByteArray OpenAITestServer::sampleContent() {
    return QJsonDocument(
               QJsonObject{
                   {QStringLiteral("title"), QStringLiteral("Pricing sync")},
                   {QStringLiteral("summary"), QStringLiteral("The team agreed on the new price.")},
                   {QStringLiteral("aiNotes"), QStringLiteral("## Pricing\n- **$49** per seat")},
                   {QStringLiteral("participants"), QJsonArray{QStringLiteral("Ana"), QStringLiteral("Ben")}},
                   {QStringLiteral("actionItems"),
                    QJsonArray{
                        QJsonObject{{QStringLiteral("owner"), QStringLiteral("Ana")},
                                    {QStringLiteral("task"), QStringLiteral("Update the pricing page")},
                                    {QStringLiteral("dueDate"), QStringLiteral("Friday")}},
                        QJsonObject{{QStringLiteral("owner"), QStringLiteral("Ben")},
                                    {QStringLiteral("task"), QStringLiteral("Tell sales")},
                                    {QStringLiteral("dueDate"), QJsonValue()}}}},
                   {QStringLiteral("decisions"), QJsonArray{QStringLiteral("Price is $49 per seat")}},
               })
        .toJson(QJsonDocument::Compact);
}

// Returns nothing when the key matches, so a handler can pass on whatever it gets as the refusal.
// The whole header is compared, which makes "bearer" in lower case or an extra space a mismatch.
std::optional<TestReply> OpenAITestServer::checkAuthorization(const RecordedRequest& request) const {
    if (request.header("Authorization") == QByteArrayLiteral("Bearer ") + m_apiKey.toUtf8())
        return std::nullopt;
    return TestReply::json(
        401, errorObject(QStringLiteral("Incorrect API key provided. You can find your API key at "
                                        "https://platform.openai.com/account/api-keys."),
                         QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key")));
}

// Returns the text of the first problem found, or an empty string for an accepted body. Missing
// fields need no tests of their own: they read as undefined or as empty objects and fail the
// comparisons.
QString OpenAITestServer::chatBodyProblem(const QJsonObject& body) {
    if (body.value(QStringLiteral("model")).toString() != QStringLiteral("gpt-5-mini"))
        return QStringLiteral("The model does not exist or you do not have access to it.");
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    if (messages.size() != 2 ||
        messages.at(0).toObject().value(QStringLiteral("role")) != QStringLiteral("system") ||
        messages.at(1).toObject().value(QStringLiteral("role")) != QStringLiteral("user"))
        return QStringLiteral("Invalid 'messages': expected a system message then a user message.");
    for (const QJsonValue& message : messages) {
        if (!message.toObject().value(QStringLiteral("content")).isString())
            return QStringLiteral("Invalid type for 'messages[].content': expected a string.");
    }
    const QJsonObject format = body.value(QStringLiteral("response_format")).toObject();
    const QJsonObject schema = format.value(QStringLiteral("json_schema")).toObject();
    // Compared as JSON values, so a "strict" given as the string "true" is refused just like a
    // missing one.
    if (format.value(QStringLiteral("type")) != QStringLiteral("json_schema") ||
        schema.value(QStringLiteral("name")) != QStringLiteral("meeting_insights") ||
        schema.value(QStringLiteral("strict")) != QJsonValue(true) ||
        !schema.value(QStringLiteral("schema")).isObject())
        return QStringLiteral(
            "Invalid 'response_format': a strict json_schema named meeting_insights is required.");
    // Strict mode demands that every object schema lists all its properties as
    // required and forbids others.
    const QJsonObject top = schema.value(QStringLiteral("schema")).toObject();
    // The schema of a single action item. If any step of this path is missing the result is an
    // empty object, which fails the additionalProperties test below, so a schema without
    // actionItems is refused too.
    const QJsonObject item = top.value(QStringLiteral("properties"))
                                 .toObject()
                                 .value(QStringLiteral("actionItems"))
                                 .toObject()
                                 .value(QStringLiteral("items"))
                                 .toObject();
    // Compares the number of required names with the number of properties: six properties with
    // five required names are refused. A property added to the client's schema must therefore be
    // added to its required list as well.
    for (const QJsonObject& object : {top, item}) {
        if (object.value(QStringLiteral("additionalProperties")) != QJsonValue(false) ||
            object.value(QStringLiteral("required")).toArray().size() !=
                object.value(QStringLiteral("properties")).toObject().size())
            return QStringLiteral("Invalid schema for response_format 'meeting_insights': In context=(), "
                                  "'additionalProperties' is required to be supplied and to be false.");
    }
    // The model, messages and response_format fields are known to be present by now, so a size of
    // three means there is nothing else. A body that also sets "temperature" has four and is
    // refused; a new request field needs a change here.
    if (body.size() != 3)
        return QStringLiteral("Unrecognized request argument supplied.");
    return {};
}

// Content and refusal are both written in every reply, as null when unused, so a client sees the
// keys whichever case it is.
TestReply OpenAITestServer::completion(const QString& content, const QJsonValue& refusal,
                                       const QString& finishReason) const {
    const QJsonObject message{
        {QStringLiteral("role"), QStringLiteral("assistant")},
        {QStringLiteral("content"), content.isNull() ? QJsonValue() : QJsonValue(content)},
        {QStringLiteral("refusal"), refusal},
        {QStringLiteral("annotations"), QJsonArray{}}};
    // The usage figures are fixed whatever the content and add up, 812 + 240 = 1052. The model is
    // reported under a dated name, not the "gpt-5-mini" of the request, so a client that expects
    // the two to be equal fails here.
    return TestReply::json(
        200, QJsonObject{{QStringLiteral("id"), QStringLiteral("chatcmpl-test")},
                         {QStringLiteral("object"), QStringLiteral("chat.completion")},
                         {QStringLiteral("created"), 1754425777},
                         {QStringLiteral("model"), QStringLiteral("gpt-5-mini-2025-08-07")},
                         {QStringLiteral("choices"),
                          QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                 {QStringLiteral("message"), message},
                                                 {QStringLiteral("finish_reason"), finishReason}}}},
                         {QStringLiteral("usage"), QJsonObject{{QStringLiteral("prompt_tokens"), 812},
                                                               {QStringLiteral("completion_tokens"), 240},
                                                               {QStringLiteral("total_tokens"), 1052}}}});
}

} // namespace murlane
