// The library window's controller on a real recorder and storage manager: the
// meetings come from meeting files in a private folder and, in the managed
// mode, from the Murlane Cloud double on 127.0.0.1.
#include "RecorderFixture.h"
#include "WaitForTask.h"

#include "cloud/CloudStorageManager.h"
#include "ui/library/LibraryController.h"
#include "ui/library/RecordingLibraryNavigation.h"

#include <QSignalSpy>
#include <QTest>

using namespace murlane;

class tst_LibraryController : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<RecordingLibraryNavigation> m_navigation;
    std::unique_ptr<LibraryController> m_controller;

    MeetingRecord meeting(const QString& title, const QDateTime& startedAt) const {
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.startedAt = startedAt;
        record.endedAt = startedAt.addSecs(1800);
        record.durationSeconds = 1800;
        record.callTitle = title;
        record.storageMode = StorageMode::ownR2;
        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        record.createdAt = record.endedAt;
        record.updatedAt = record.endedAt;
        return record;
    }

    static QDateTime at(int day, int hour) { return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC); }

    void store(const MeetingRecord& record) { m_recorder->cloudStorage()->saveLocalMeeting(record); }

    LibraryController& makeController() {
        makeRecorder();
        m_navigation = std::make_unique<RecordingLibraryNavigation>();
        m_controller = std::make_unique<LibraryController>(*m_recorder, *m_navigation);
        return *m_controller;
    }

    void refresh() { waitForTask(m_controller->refreshAll()); }

    static QString idText(const MeetingRecord& record) { return record.id.toString(QUuid::WithoutBraces); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() {
        setUpFolder();
        configureOwnR2();
    }
    void cleanup() {
        m_controller.reset();
        m_navigation.reset();
        tearDown();
    }

    // The newest meeting is selected after the first load; an empty library
    // selects nothing, and its first meeting is selected once it arrives.
    void firstLoadSelectsNewest() {
        makeRecorder();
        const MeetingRecord older = meeting(QStringLiteral("Older"), at(2, 9));
        const MeetingRecord newer = meeting(QStringLiteral("Newer"), at(3, 9));
        store(older);
        store(newer);
        m_navigation = std::make_unique<RecordingLibraryNavigation>();
        m_controller = std::make_unique<LibraryController>(*m_recorder, *m_navigation);
        refresh();
        QCOMPARE(m_controller->selectedMeetingIDText(), idText(newer));
    }
    void emptyLibrarySelectsNothing() {
        LibraryController& controller = makeController();
        refresh();
        QCOMPARE(controller.selectedMeetingIDText(), QString());
        const MeetingRecord first = meeting(QStringLiteral("First"), at(2, 9));
        store(first);
        QCOMPARE(controller.selectedMeetingIDText(), idText(first));
    }

    // A request for a meeting the list does not hold yet stays pending and is
    // acted on once a list that holds it is published, on the Past tab with
    // the search cleared; the same token twice counts once.
    void navigationRequestWaitsForItsMeeting() {
        LibraryController& controller = makeController();
        const MeetingRecord first = meeting(QStringLiteral("First"), at(2, 9));
        store(first);
        refresh();
        controller.setSearchText(QStringLiteral("zzz"));

        const MeetingRecord later = meeting(QStringLiteral("Later"), at(1, 9));
        const QUuid token = QUuid::createUuid();
        m_navigation->setRequest({later.id, token});
        QCOMPARE(controller.tab(), LibraryController::LibraryTab::ComingUp);

        // The request asked the library to refresh; the meeting file arrives.
        QTRY_VERIFY(!m_recorder->cloudStorage()->isLoadingLibrary());
        store(later);
        QTRY_COMPARE(controller.selectedMeetingIDText(), idText(later));
        QCOMPARE(controller.tab(), LibraryController::LibraryTab::Past);
        QCOMPARE(controller.searchText(), QString());

        // Handled: a later reconciliation is free to keep the selection.
        controller.selectTab(LibraryController::LibraryTab::ComingUp);
        m_navigation->setRequest({later.id, token});
        refresh();
        QCOMPARE(controller.tab(), LibraryController::LibraryTab::ComingUp);
    }
};

QTEST_MAIN(tst_LibraryController)
#include "tst_LibraryController.moc"
