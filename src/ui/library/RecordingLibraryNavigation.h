#pragma once

#include <QObject>
#include <QUuid>
#include <QtQmlIntegration>

#include <optional>

namespace murlane {

// "Show this meeting" from the rest of the program to the library window.
// The token makes each request count once: asking twice for the same meeting
// (say, the panel opening the last saved meeting again) is two requests.
struct RecordingLibrarySelectionRequest {
    QUuid meetingID;
    QUuid token;

    bool operator==(const RecordingLibrarySelectionRequest&) const = default;
};

// The one channel through which the program asks the library to show a
// meeting. It lives for the whole run, outside the window, so a request made
// before the window exists (or while it is hidden) waits for it. Nothing ever
// clears the request; the library remembers which token it acted on.
class RecordingLibraryNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program owns the one navigation")

public:
    explicit RecordingLibraryNavigation(QObject* parent = nullptr);

    const std::optional<RecordingLibrarySelectionRequest>& request() const { return m_request; }
    void setRequest(const RecordingLibrarySelectionRequest& request);
    // A request for the meeting with a fresh random token.
    void showMeeting(const QUuid& meetingID);

Q_SIGNALS:
    void requestChanged();

private:
    std::optional<RecordingLibrarySelectionRequest> m_request;
};

} // namespace murlane
