#pragma once

#include "ui/library/RecordingLibraryNavigation.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQmlIntegration>

#include <optional>

namespace murlane {

class RecorderManager;

// The object behind the meetings library window. The program creates it once
// with the one recorder and the one navigation, and keeps it (with its
// window) for the whole run, so what the user chose survives closing and
// reopening the window. The QML view reads its state and calls its actions;
// all work that waits runs here, in coroutines on the GUI thread.
class LibraryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program creates the library's controller")

public:
    // The sidebar's two lists; the order is the order of the tabs.
    enum class LibraryTab { ComingUp = 0, Past = 1 };
    Q_ENUM(LibraryTab)

private:
    Q_PROPERTY(LibraryTab tab READ tab NOTIFY tabChanged)
    // Whether the last tab switch went to a tab further right.
    Q_PROPERTY(bool tabMovesForward READ tabMovesForward NOTIFY tabChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The selected meeting's id in the form QML compares ("" when none).
    Q_PROPERTY(QString selectedMeetingID READ selectedMeetingIDText NOTIFY selectedIDChanged)

public:
    LibraryController(RecorderManager& recorder, RecordingLibraryNavigation& navigation,
                      QObject* parent = nullptr);
    ~LibraryController() override;

    RecorderManager& recorder() const { return m_recorder; }
    RecordingLibraryNavigation& navigation() const { return m_navigation; }

    LibraryTab tab() const { return m_tab; }
    bool tabMovesForward() const { return m_tabMovesForward; }
    Q_INVOKABLE void selectTab(murlane::LibraryController::LibraryTab tab);
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    QString selectedMeetingIDText() const;

    // The window came on screen, or left it. The view reports both; the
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

    Q_INVOKABLE void openSettings();

Q_SIGNALS:
    void tabChanged();
    void searchTextChanged();
    void selectedIDChanged();
    void openSettingsRequested();

private:
    void reconcileSelection();
    bool handlePendingNavigationRequest();
    void navigationRequestChanged();
    void setSelectedID(const std::optional<QUuid>& id);

    RecorderManager& m_recorder;
    RecordingLibraryNavigation& m_navigation;

    LibraryTab m_tab = LibraryTab::ComingUp;
    bool m_tabMovesForward = true;
    bool m_shown = false;
    QString m_searchText;
    std::optional<QUuid> m_selectedID;
    std::optional<QUuid> m_handledSelectionToken;
};

} // namespace murlane
