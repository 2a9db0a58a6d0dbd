#pragma once

#include "ui/library/LibraryConfiguration.h"
#include "ui/library/MeetingDetailController.h"
#include "ui/library/MeetingListController.h"
#include "ui/library/RecordingLibraryNavigation.h"
#include "ui/library/UpcomingEventsController.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQmlIntegration>

#include <memory>

namespace murlane {

class CalendarMeetingSuggester;
class CloudStorageManager;
class HttpClient;
class RecorderManager;

// The object behind the meetings library window. The program creates it once
// with the one recorder and the one navigation, and keeps it (with its
// window) for the whole run, so what the user chose survives closing and
// reopening the window.
//
// It owns the window's three areas, each a view-model of its own: the Coming
// up list, the Past list with its search and selection, and the selected
// meeting's detail. It keeps what belongs to the window as a whole: the tabs,
// the sidebar's header and footer, and telling the areas when the window
// comes and goes. All work that waits runs in coroutines on the GUI thread.
class LibraryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program creates the library's controller")

public:
    // The sidebar's two lists; the order is the order of the tabs.
    enum class LibraryTab { ComingUp = 0, Past = 1 };
    Q_ENUM(LibraryTab)

private:
    Q_PROPERTY(murlane::MeetingListController* list READ list CONSTANT)
    Q_PROPERTY(murlane::MeetingDetailController* detail READ detail CONSTANT)
    Q_PROPERTY(murlane::UpcomingEventsController* upcoming READ upcoming CONSTANT)

    Q_PROPERTY(LibraryTab tab READ tab NOTIFY stateChanged)
    // Whether the last tab switch went to a tab further right.
    Q_PROPERTY(bool tabMovesForward READ tabMovesForward NOTIFY stateChanged)

    // The neighbours' published state, as the sidebar reads it.
    Q_PROPERTY(bool isLoadingLibrary READ isLoadingLibrary NOTIFY stateChanged)
    Q_PROPERTY(QString libraryError READ libraryError NOTIFY stateChanged)
    Q_PROPERTY(bool managedStorage READ managedStorage NOTIFY stateChanged)
    Q_PROPERTY(QString footerCount READ footerCount NOTIFY stateChanged)
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)
    // A recording runs or is saved: the settings button waits.
    Q_PROPERTY(bool settingsLocked READ settingsLocked NOTIFY stateChanged)

public:
    using Configuration = LibraryConfiguration;

    // The meetings come from `cloud`, the desktop's calendars from
    // `calendars`, recordings to play through `http`; the recorder retries
    // saves and keeps the coming events.
    LibraryController(RecorderManager& recorder, CloudStorageManager& cloud,
                      CalendarMeetingSuggester& calendars, HttpClient& http,
                      RecordingLibraryNavigation& navigation, QObject* parent = nullptr);
    LibraryController(RecorderManager& recorder, CloudStorageManager& cloud,
                      CalendarMeetingSuggester& calendars, HttpClient& http,
                      RecordingLibraryNavigation& navigation, Configuration configuration,
                      QObject* parent = nullptr);
    ~LibraryController() override;

    RecordingLibraryNavigation& navigation() const { return m_navigation; }
    MeetingListController* list() const { return m_list; }
    MeetingDetailController* detail() const { return m_detail; }
    UpcomingEventsController* upcoming() const { return m_upcoming; }

    LibraryTab tab() const { return m_tab; }
    bool tabMovesForward() const { return m_tabMovesForward; }
    // Shows the tab; switching to Coming up refreshes the upcoming events.
    Q_INVOKABLE void selectTab(murlane::LibraryController::LibraryTab tab);

    bool isLoadingLibrary() const;
    QString libraryError() const;
    bool managedStorage() const;
    QString footerCount() const;
    QString versionLabel() const;
    bool settingsLocked() const;

    // The window came on screen, or left it. The view reports both: the
    // first refreshes everything, the second stops the detail's work.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    bool isShown() const { return m_shown; }

    // What the window runs when it comes on screen: the upcoming events, the
    // library from this computer and the cloud, then the selection.
    QCoro::Task<> refreshAll();
    // The program brings the open window to the front again: the cloud may
    // hold meetings another computer saved meanwhile.
    QCoro::Task<> refreshLibrary();
    Q_INVOKABLE void reopen();
    // The sidebar's refresh button: the library and the upcoming events.
    Q_INVOKABLE void refreshButtonTapped();
    Q_INVOKABLE void openSettings();

    // "v1.2 (34)", "v1.2", "build 34" or "dev build".
    static QString appVersionLabel(const QString& shortVersion, const QString& build);

    // Waiting work of any of the areas that has not answered yet (tests wait
    // for it).
    bool hasPendingWork() const { return *m_pendingWork > 0; }

Q_SIGNALS:
    void stateChanged();
    void openSettingsRequested();

private:
    void connectNeighbours();
    void refreshUpcomingIfComingUp();

    RecorderManager& m_recorder;
    CloudStorageManager& m_cloud;
    RecordingLibraryNavigation& m_navigation;
    std::shared_ptr<int> m_pendingWork = std::make_shared<int>(0);

    MeetingDetailController* m_detail;
    MeetingListController* m_list;
    UpcomingEventsController* m_upcoming;

    LibraryTab m_tab = LibraryTab::ComingUp;
    bool m_tabMovesForward = true;
    bool m_shown = false;
    QTimer m_calendarRefreshTimer;
};

} // namespace murlane
