/*
 * Holds the latest request to show a meeting and signals a change only when the meeting or its
 * token differs from the one held.
 */
#include "ui/library/RecordingLibraryNavigation.h"

namespace murlane {

RecordingLibraryNavigation::RecordingLibraryNavigation(QObject* parent)
    : QObject(parent) {}

void RecordingLibraryNavigation::setRequest(const RecordingLibrarySelectionRequest& request) {
    if (m_request == request)
        return;
    m_request = request;
    Q_EMIT requestChanged();
}

void RecordingLibraryNavigation::showMeeting(const QUuid& meetingID) {
    setRequest({meetingID, QUuid::createUuid()});
}

} // namespace murlane
