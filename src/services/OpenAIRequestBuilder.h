#pragma once

#include "core/HttpClient.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace murlane {

// Owns OpenAI's endpoints, the meeting-memory prompts and the response schema.
struct OpenAIRequestBuilder {
    QUrl baseURL = defaultBaseURL();

    static QUrl defaultBaseURL() { return QUrl(QStringLiteral("https://api.openai.com")); }
    static QString model() { return QStringLiteral("gpt-5-mini"); }

    static QString systemText();
    // The first fixed text, the suggested title (or "none" when there is none), the
    // second fixed text and the transcript, with nothing between them.
    static QString userPrompt(const QString& transcript, const std::optional<QString>& suggestedTitle);
    // The "meeting_insights" schema: every property required, nothing else allowed.
    static QJsonObject responseSchema();
    static QJsonObject chatCompletionBody(const QString& transcript,
                                          const std::optional<QString>& suggestedTitle);

    // POST v1/chat/completions with the body above as compact JSON; throws
    // invalidConfiguration "Invalid OpenAI endpoint." when no URL can be formed.
    HttpRequest chatCompletionRequest(const QString& apiKey, const QString& transcript,
                                      const std::optional<QString>& suggestedTitle) const;
    // GET v1/models/gpt-5-mini, the key check.
    HttpRequest modelCheckRequest(const QString& apiKey) const;
};

} // namespace murlane
