#include "ui/library/LibraryController.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/RecorderManager.h"

#include <QPointer>

namespace murlane {

LibraryController::LibraryController(RecorderManager& recorder, RecordingLibraryNavigation& navigation,
                                     QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_navigation(navigation) {
    connect(&m_navigation, &RecordingLibraryNavigation::requestChanged, this,
            &LibraryController::navigationRequestChanged);
    connect(m_recorder.cloudStorage(), &CloudStorageManager::libraryMeetingsChanged, this,
            &LibraryController::reconcileSelection);
}

LibraryController::~LibraryController() = default;

void LibraryController::selectTab(LibraryTab tab) {
    if (tab == m_tab)
        return;
    m_tabMovesForward = static_cast<int>(tab) > static_cast<int>(m_tab);
    m_tab = tab;
    Q_EMIT tabChanged();
}

void LibraryController::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
}

QString LibraryController::selectedMeetingIDText() const {
    return m_selectedID ? m_selectedID->toString(QUuid::WithoutBraces) : QString();
}

void LibraryController::setSelectedID(const std::optional<QUuid>& id) {
    if (id == m_selectedID)
        return;
    m_selectedID = id;
    Q_EMIT selectedIDChanged();
}

void LibraryController::appear() {
    if (m_shown)
        return;
    m_shown = true;
    refreshAll();
}

void LibraryController::disappear() {
    m_shown = false;
}

QCoro::Task<> LibraryController::refreshAll() {
    const QPointer<LibraryController> self(this);
    m_recorder.refreshUpcomingEvents(7);
    co_await m_recorder.cloudStorage()->refreshLibrary();
    if (!self)
        co_return;
    reconcileSelection();
}

QCoro::Task<> LibraryController::refreshLibrary() {
    co_await m_recorder.cloudStorage()->refreshLibrary();
}

void LibraryController::reopen() {
    refreshLibrary();
}

void LibraryController::openSettings() {
    Q_EMIT openSettingsRequested();
}

void LibraryController::reconcileSelection() {
    if (handlePendingNavigationRequest())
        return;
    const QList<MeetingRecord>& meetings = m_recorder.cloudStorage()->libraryMeetings();
    if (m_selectedID) {
        for (const MeetingRecord& meeting : meetings) {
            if (meeting.id == *m_selectedID)
                return;
        }
    }
    setSelectedID(meetings.isEmpty() ? std::nullopt : std::optional<QUuid>(meetings.first().id));
}

bool LibraryController::handlePendingNavigationRequest() {
    const std::optional<RecordingLibrarySelectionRequest>& request = m_navigation.request();
    if (!request || m_handledSelectionToken == request->token)
        return false;
    for (const MeetingRecord& meeting : m_recorder.cloudStorage()->libraryMeetings()) {
        if (meeting.id != request->meetingID)
            continue;
        m_handledSelectionToken = request->token;
        setSearchText(QString());
        selectTab(LibraryTab::Past);
        setSelectedID(meeting.id);
        return true;
    }
    return false;
}

void LibraryController::navigationRequestChanged() {
    if (handlePendingNavigationRequest())
        return;
    refreshLibrary();
}

} // namespace murlane
