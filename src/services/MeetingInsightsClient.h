#pragma once

#include "core/HttpClient.h"
#include "model/MeetingInsights.h"
#include "services/OpenAIRequestBuilder.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace murlane {

// Turns a call's transcript into meeting memory through OpenAI's chat completions
// with the strict "meeting_insights" schema, and checks OpenAI keys. Holds no state
// beyond where to send; requests are made once, never retried.
class MeetingInsightsClient {
public:
    explicit MeetingInsightsClient(HttpClient* session,
                                   QUrl baseURL = OpenAIRequestBuilder::defaultBaseURL());

    // Neither the transcript nor the key is checked here beyond what a header can
    // carry: the callers decide whether there is anything worth analysing.
    QCoro::Task<MeetingInsights>
    generateMeetingInsights(QString transcript, std::optional<QString> suggestedTitle, QString apiKey) const;
    // Throws unless OpenAI accepts the key as typed (blanks around it are sent too).
    QCoro::Task<void> verifyOpenAIKey(QString key) const;

    // OpenAI's reply check: its own error message, else the short server-error text.
    static void validateOpenAIResponse(const HttpResponse& response);
    // What the user reads for a failed status: OpenAI's message (reworded where its
    // status misleads: a 403 region block, a 429 out of credit), else the capped
    // text of the body, so that a proxy's web page never becomes the message.
    static QString openAIErrorText(const QByteArray& body, int status);
    // The meeting memory in the first choice's message content.
    static MeetingInsights parseInsightsReply(const QByteArray& body);

private:
    HttpClient* m_session;
    OpenAIRequestBuilder m_builder;
};

// True exactly for MurlaneError requestFailed with 401: OpenAI's 403 means the request
// comes from a region it does not serve, a 404 a model the key's project cannot use,
// and running out of credit is a 429; none of those is cured by another key.
bool isOpenAIKeyRejection(const std::exception& error);
bool isOpenAIKeyRejection(const std::exception_ptr& error);

} // namespace murlane
