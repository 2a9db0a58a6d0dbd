// The library window's views on a real controller and recorder, offscreen,
// failing on any QML warning, written to
// <build>/screenshots/library/<state>.png for people to look at.
#include "RecorderFixture.h"
#include "ViewHarness.h"

#include "cloud/CloudStorageManager.h"
#include "ui/components/Theme.h"
#include "ui/library/LibraryController.h"
#include "ui/library/RecordingLibraryNavigation.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

using namespace murlane;

namespace {

// The desktop's calendars, refused.
class RefusedCalendarStore : public LocalCalendarStore {
public:
    // Denied both before and after asking, so a request made while a test runs cannot change the
    // outcome, and the event list stays empty for whatever range is asked.
    CalendarAccess accessState() const override { return CalendarAccess::denied; }
    CalendarAccess requestAccess() override { return CalendarAccess::denied; }
    QList<LocalCalendarEvent> events(const QDateTime&, const QDateTime&) override { return {}; }
};

} // namespace

// Each test runs on a fresh setup: init prepares the folder and the storage settings, the test
// stores its meetings or events, makeController builds the controller on them, show loads the
// view, and capture saves the picture and fails on warnings. What the controller reads when it is
// built, such as the FFmpeg libraries, has to be set before makeController.
class tst_LibraryViews : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<RecordingLibraryNavigation> m_navigation;
    // Built from a reference to m_navigation and handed to the view as a plain pointer. Members
    // are destroyed in reverse order, so the declaration order takes down the harness first, then
    // the controller, then the navigation, as cleanup does by hand.
    std::unique_ptr<LibraryController> m_controller;
    std::unique_ptr<ViewHarness> m_harness;
    // Comes from the harness's loadView and is cleared as soon as the harness is reset, so nothing
    // finds the view of an earlier test here.
    QQuickItem* m_view = nullptr;
    // Those the player opens; empty: the build's.
    std::vector<std::string> m_ffmpegLibraries;

    // A saved and fully processed meeting in March 2026, given in UTC. With day 9 and hour 14 it
    // runs from 14:05:00 to 14:51:05, as 2765 s are 46 min 5 s; in the controller's Berlin zone it
    // starts at 15:05. The tests change single fields of this base to get their state.
    MeetingRecord meeting(const QString& title, int day, int hour) const {
        MeetingRecord record;
        // A new id on each call: a test that selects or deletes the meeting later has to keep the
        // record it stored, since a second call gives a different meeting.
        record.id = QUuid::createUuid();
        record.startedAt = QDateTime(QDate(2026, 3, day), QTime(hour, 5), Qt::UTC);
        // The end and durationSeconds carry the same 2765 s, so change the two together.
        record.endedAt = record.startedAt.addSecs(2765);
        record.durationSeconds = 2765;
        record.callApp = QStringLiteral("Google Meet");
        record.callTitle = title;
        record.storageMode = StorageMode::ownR2;
        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        record.createdAt = record.endedAt;
        record.updatedAt = record.endedAt;
        return record;
    }

    // The base meeting with every part of the detail pane filled: participants, summary, notes,
    // action items, decisions and transcript. States in which processing never ran have to empty
    // these again, as detailStates does.
    MeetingRecord fullMeeting() const {
        MeetingRecord record = meeting(QStringLiteral("Quarterly roadmap review"), 9, 14);
        record.insights.title = QStringLiteral("Quarterly roadmap review");
        record.insights.participants = {QStringLiteral("Ana Lima"), QStringLiteral("Ben Okafor"),
                                        QStringLiteral("Chen Wei"), QStringLiteral("Dana Park")};
        record.insights.summary = QStringLiteral(
            "The team agreed to ship the recorder's cloud recovery first and to move the calendar work to "
            "the next cycle.");
        // One sample of many Markdown forms: two heading levels, bold, italic, code, a nested
        // list, numbers written with a dot and with a bracket, a strikethrough and a rule. Only \n
        // ends a line here; the breaks between the literals do not. The last line holds a script
        // link and raw tags, to be seen as plain text in the picture.
        record.insights.aiNotes = QStringLiteral(
            "# Roadmap\n## Decisions so far\nWe keep **cloud recovery** first; see "
            "[the plan](https://example.com/plan).\n- Recovery ships in *April*\n  - with `retry` from the "
            "library\n- Calendar sync moves\n1. Draft the plan\n12) Review with ~~legal~~ security\n---\n"
            "#### Open questions\nA [bad link](javascript:alert(1)) and <b>raw html</b> stay text.");
        // One item has a name and a day, the other an empty name and no day, so the fullest and
        // the barest row are both drawn.
        record.insights.actionItems = {
            {QUuid::createUuid(), QStringLiteral("Ana"), QStringLiteral("Send the recovery design"),
             QStringLiteral("Friday")},
            {QUuid::createUuid(), QString(), QStringLiteral("Book the review room"), std::nullopt}};
        record.insights.decisions = {QStringLiteral("Ship cloud recovery in April"),
                                     QStringLiteral("Calendar sync waits a cycle")};
        record.transcript =
            QStringLiteral("Ana: Let's start with recovery.\nBen: Agreed, the retry path matters most.\n"
                           "Chen: Calendar work can wait a cycle.\nDana: I'll take the review room.");
        return record;
    }

    // Writes through the storage of the running services, so m_services has to exist; the tests
    // that store something call makeRecorder first.
    void store(const MeetingRecord& record) { m_services->cloudStorage().saveLocalMeeting(record); }

    // Keeps a recorder that is already there, along with the meetings stored beside it, and makes
    // one only for a test that has not. The controller takes references to the recorder, the
    // storage and the navigation, so these have to outlive it.
    void makeController() {
        if (!m_recorder)
            makeRecorder();
        m_navigation = std::make_unique<RecordingLibraryNavigation>();
        LibraryController::Configuration configuration;
        // A fixed zone, so the times in the pictures do not depend on the computer's own. The
        // clock is the fixture's, the same one comingUpWithEvents reads to place its events around
        // now.
        configuration.timeZone = QTimeZone("Europe/Berlin");
        configuration.clock = m_clock->clock();
        configuration.playbackFolder = path(QStringLiteral("caches/Playback"));
        // Does nothing, so revealing a file opens no file manager during a test.
        configuration.revealFile = [](const QString&) {
        };
        // Copied at this point: a list set after makeController has no effect on the controller.
        configuration.ffmpegLibraries = m_ffmpegLibraries;
        m_controller = std::make_unique<LibraryController>(*m_recorder, m_services->cloudStorage(),
                                                           m_services->calendarSuggester(), *m_http,
                                                           *m_navigation, configuration);
    }

    // The window as the program shows it, loaded and settled.
    void show() {
        // Needs makeController first. The tests that want the Past tab select it before this call,
        // so the window opens on it and no tab switch is under way when the picture is taken.
        m_harness = std::make_unique<ViewHarness>(QStringLiteral("library"));
        m_view =
            m_harness->loadView(QStringLiteral("Murlane.Library"), QStringLiteral("RecordingLibraryView"),
                                {{QStringLiteral("controller"), QVariant::fromValue(m_controller.get())}});
        QVERIFY2(m_view, qPrintable(m_harness->failure()));
        // Waits for the controller to know it is shown before settling; otherwise settle could
        // find nothing pending yet and return before the loading begins.
        QTRY_VERIFY(m_controller->isShown());
        settle();
    }

    // Waits until the controller, the library and the upcoming events have all stopped loading.
    // Call it after each step that starts work in the background, such as a search or a selection,
    // before checking the result.
    void settle() {
        // After 30 s the wait ends without failing by itself; the checks that follow in the test
        // then decide.
        QDeadlineTimer deadline(30000);
        while ((m_controller->hasPendingWork() || m_services->cloudStorage().isLoadingLibrary() ||
                m_recorder->isLoadingUpcomingEvents()) &&
               !deadline.hasExpired())
            QTest::qWait(5);
        // Let the tab's slide and the list's layout finish.
        QTest::qWait(400);
    }

    // The state becomes the picture's file name, so two captures with the same state would write
    // to the same file. The warnings are compared with an empty list, so one the harness gathered
    // at an earlier step fails the test here too.
    void capture(const QString& state) {
        const QImage image = m_harness->capture(state);
        QVERIFY2(!image.isNull(), qPrintable(m_harness->failure()));
        // A picture can be taken without error and still show nothing, which the null check above
        // would let through.
        QVERIFY(!ViewHarness::isBlank(image));
        QCOMPARE(m_harness->warnings(), QStringList());
    }

    // Finds by object name along QObject parents and gives null when there is none of that name
    // and type; some tests rely on the null to show that a part has not been made yet. List rows
    // and menu items are looked up with ViewHarness::findItem instead, as they need not be QObject
    // children of the view.
    template <typename T = QQuickItem> T* child(const char* name) const {
        return m_view->findChild<T*>(QString::fromLatin1(name));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(startServers());
        // Dates and times as a user in the United States reads them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Own R2 storage is the starting point of each test; comingUpWithoutCalendars replaces it with
    // the managed setup for two of its rows.
    void init() {
        setUpFolder();
        configureOwnR2();
    }
    // The order matters: the view holds a pointer to the controller, and the controller was built
    // on the navigation, the recorder and the services. Each goes before what it depends on, and
    // the fixture's own teardown comes last.
    void cleanup() {
        m_harness.reset();
        m_view = nullptr;
        m_controller.reset();
        m_navigation.reset();
        // Without this, the missing library of the "no FFmpeg" row would carry over to the rows
        // and tests that run after it.
        m_ffmpegLibraries.clear();
        tearDown();
    }

    void emptyLibrary() {
        makeController();
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        show();
        QVERIFY(child("emptyState")->isVisible());
        capture(QStringLiteral("empty-library"));
    }

    // Ten meetings, one a day from 1 to 10 March, mixing saved, failed, webhook-failed and
    // processing rows in one list.
    void fullList() {
        makeRecorder();
        store(fullMeeting());
        MeetingRecord failed = meeting(QStringLiteral("Customer call"), 8, 9);
        failed.saveStatus = MeetingSaveStatus::failed;
        failed.errorMessage = QStringLiteral("Transcription failed: the audio could not be read.");
        store(failed);
        // Only the delivery fails here: the save status stays saved, so the row shows a webhook
        // failure apart from a processing failure.
        MeetingRecord webhook = meeting(QStringLiteral("Hiring sync"), 7, 16);
        webhook.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        webhook.insights.participants = {QStringLiteral("Sam")};
        store(webhook);
        MeetingRecord processing = meeting(QStringLiteral("Design critique"), 10, 8);
        processing.saveStatus = MeetingSaveStatus::processing;
        processing.saveStage = MeetingSaveStage::transcribing;
        store(processing);
        // Six standups and the four meetings above make the 10 that the model and the footer are
        // checked against; adding a meeting means changing both numbers.
        for (int day = 1; day <= 6; ++day)
            store(meeting(QStringLiteral("Standup %1").arg(day), day, 8));
        makeController();
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        show();
        QCOMPARE(m_controller->list()->meetings()->count(), 10);
        QCOMPARE(child("footerCount")->property("text").toString(), QStringLiteral("10"));
        capture(QStringLiteral("full-list"));
    }

    // The window opens on Coming up: the Past list makes its rows once it
    // is first shown, and the detail pane is made once there is a meeting
    // to show, not with the window.
    void hiddenPartsAreMadeWhenShown() {
        makeRecorder();
        makeController();
        show();
        QCOMPARE(m_controller->tab(), LibraryController::LibraryTab::ComingUp);
        QQuickItem* list = child("meetingList");
        QVERIFY(list);
        // The check is for null, not for being hidden: the title must not exist at all before a
        // meeting is selected.
        QVERIFY(!child("detailTitle"));
        const MeetingRecord shown = fullMeeting();
        store(shown);
        settle();
        QCOMPARE(m_controller->list()->meetings()->count(), 1);
        // The model already has the new meeting while the hidden list still counts 0 rows. Making
        // the rows early would break this check, not the one on the model.
        QCOMPARE(list->property("count").toInt(), 0);
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        QTRY_COMPARE(list->property("count").toInt(), 1);
        // Meetings are selected by their id written without braces.
        m_controller->list()->select(shown.id.toString(QUuid::WithoutBraces));
        QTRY_VERIFY(child("detailTitle"));
        QCOMPARE(child("detailTitle")->property("text").toString(), shown.displayTitle());
    }

    void searchWithoutHits() {
        makeRecorder();
        store(fullMeeting());
        makeController();
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        show();
        // The word occurs nowhere in the stored meeting, neither in its title nor in its notes or
        // transcript. As the library is not empty, the empty state can only come from the search.
        m_controller->list()->setSearchText(QStringLiteral("zebra"));
        settle();
        QVERIFY(child("emptyState")->isVisible());
        capture(QStringLiteral("search-no-hits"));
    }

    // The detail of a meeting in each save state.
    void detailStates_data() {
        // The column picks the branch in detailStates, while the row's name becomes the picture's
        // file name.
        QTest::addColumn<QString>("state");
        QTest::newRow("detail-saved") << "saved";
        QTest::newRow("detail-processing") << "processing";
        QTest::newRow("detail-failed") << "failed";
        QTest::newRow("detail-webhook-failed") << "webhook";
        QTest::newRow("detail-loading-recording") << "loading";
        QTest::newRow("detail-interrupted") << "interrupted";
        QTest::newRow("detail-nothing-kept") << "nothing kept";
        QTest::newRow("detail-playing-needs-ffmpeg") << "no FFmpeg";
        // A crash cut the recording short: said before the retry and after it.
        QTest::newRow("detail-interrupted-with-loss") << "interrupted with loss";
        QTest::newRow("detail-saved-with-loss") << "cut";
    }
    void detailStates() {
        QFETCH(QString, state);
        makeRecorder();
        MeetingRecord record = fullMeeting();
        // Set ahead of the branches so that both recordings exist by default. "saved", "loading"
        // and "no FFmpeg" leave the record as it is here; the interrupted states overwrite the
        // flags.
        record.hasScreenRecording = true;
        record.hasAudioRecording = true;
        if (state == QLatin1String("processing")) {
            record.saveStatus = MeetingSaveStatus::processing;
            record.saveStage = MeetingSaveStage::analyzing;
        } else if (state == QLatin1String("failed")) {
            record.saveStatus = MeetingSaveStatus::failed;
            record.errorMessage = QStringLiteral("Meeting analysis failed: the service timed out.");
        } else if (state == QLatin1String("interrupted with loss") || state == QLatin1String("cut")) {
            // "cut" changes nothing but the loss, so the meeting stays saved. "interrupted with
            // loss" also fails, yet keeps its notes, action items and decisions, which is why it
            // counts as processed further down.
            record.recordingLoss =
                QStringLiteral("The copy on this computer was damaged, so the last 9.5 s of "
                               "the screen recording could not be kept.");
            if (state == QLatin1String("interrupted with loss")) {
                record.saveStatus = MeetingSaveStatus::failed;
                record.errorMessage =
                    QStringLiteral("The recording was interrupted. Everything uploaded before "
                                   "the interruption is safe in the cloud; retry to finish this "
                                   "meeting.");
            }
        } else if (state == QLatin1String("webhook")) {
            record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
            record.webhookErrorMessage = QStringLiteral("Request failed (500): upstream unavailable");
            // 3900 s are 65 min, so a meeting that ended at 14:51:05 UTC has its audio deletion
            // set for 15:56:05.
            record.audioDeletionScheduledAt = record.endedAt.addSecs(3900);
        } else if (state == QLatin1String("interrupted") || state == QLatin1String("nothing kept")) {
            // Stopped before its processing: no transcript, notes or findings.
            const bool kept = state == QLatin1String("interrupted");
            // Both states start from the full meeting, so its findings and transcript have to be
            // emptied. They differ in the recordings: "interrupted" has both and offers a retry,
            // "nothing kept" has neither.
            record.saveStatus = MeetingSaveStatus::failed;
            record.saveStage = MeetingSaveStage::transcribing;
            record.insights = MeetingInsights{};
            record.transcript.reset();
            record.hasScreenRecording = kept;
            record.hasAudioRecording = kept;
            record.errorMessage =
                kept ? QStringLiteral("The recording was interrupted. Everything uploaded before "
                                      "the interruption is safe in the cloud; retry to finish "
                                      "this meeting.")
                     : QStringLiteral("Murlane stopped running before this call's recording "
                                      "was saved.");
        } else if (state == QLatin1String("no FFmpeg")) {
            // A name no library has, so opening it fails and playing ends in an error. It has to
            // be set before makeController copies the list.
            m_ffmpegLibraries = {"libavcodec.so.0-missing"};
        }
        store(record);
        makeController();
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        show();
        // A failed status alone does not bring up the retry: "nothing kept" has failed as well,
        // but without a recording the button stays hidden.
        QCOMPARE(child("retryProcessingButton")->isVisible(),
                 state == QLatin1String("failed") || state == QLatin1String("interrupted") ||
                     state == QLatin1String("interrupted with loss"));
        QCOMPARE(child("retryWebhookButton")->isVisible(), state == QLatin1String("webhook"));
        // The fault is added only after show has finished, so the stalled download is the one
        // playMedia starts and the library has already loaded.
        if (state == QLatin1String("loading")) {
            // The bucket holds the recording's download: the button spins.
            m_s3->addFault(QStringLiteral("get"), QJsonObject{{"stall", true}});
            m_controller->detail()->playMedia(MeetingMediaKind::screen);
            QQuickItem* button = child("playScreenButton");
            QVERIFY(button);
            QQuickItem* spinner = ViewHarness::findItem(button, QStringLiteral("busyIndicator"));
            QVERIFY(spinner);
            QTRY_VERIFY(spinner->isVisible());
            QCOMPARE(button->property("text").toString(), QStringLiteral("Loading\u2026"));
            QVERIFY(!button->isEnabled());
            QTest::qWait(200);
        } else if (state == QLatin1String("no FFmpeg")) {
            m_controller->detail()->playMedia(MeetingMediaKind::screen);
            // Allows a minute in place of the usual 5 s, and checks only that there is an error,
            // not its wording.
            QTRY_VERIFY_WITH_TIMEOUT(m_controller->detail()->mediaError().has_value(), 60000);
            settle();
        }
        // Tells whether the record still has its findings, not whether it is saved: "processing"
        // and "failed" count as processed here, since they keep the action items and decisions of
        // the full meeting.
        const bool processed =
            state != QLatin1String("interrupted") && state != QLatin1String("nothing kept");
        QCOMPARE(child("nextStepsSection")->isVisible(), processed);
        QCOMPARE(child("decisionsSection")->isVisible(), processed);
        capture(QString::fromLatin1(QTest::currentDataTag()));
    }

    void transcriptTab() {
        makeRecorder();
        store(fullMeeting());
        makeController();
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        show();
        m_controller->detail()->selectDetailTab(MeetingDetailController::DetailTab::Transcript);
        settle();
        QVERIFY(child("transcriptSection")->isVisible());
        // The notes have to give way to the transcript; checking the transcript alone would also
        // pass with both on view.
        QVERIFY(!child("notesSection")->isVisible());
        capture(QStringLiteral("transcript-tab"));
    }

    // A row's menu offers the delete with the trash symbol, in red.
    void rowMenuDelete() {
        makeRecorder();
        store(fullMeeting());
        makeController();
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        show();
        QQuickItem* row = ViewHarness::findItem(m_view, QStringLiteral("meetingRow"));
        QVERIFY(row);
        // Invoked by name on the row, in place of a mouse gesture.
        QVERIFY(QMetaObject::invokeMethod(row, "contextMenuRequested"));
        // The open menu lies in the window's own item tree, outside the view, so the search starts
        // at the window's content item.
        QQuickItem* overlay = m_view->window()->contentItem();
        QTRY_VERIFY(ViewHarness::findItem(overlay, QStringLiteral("deleteMeetingItem")) &&
                    ViewHarness::findItem(overlay, QStringLiteral("deleteMeetingItem"))->isVisible());
        QQuickItem* label = ViewHarness::findItem(overlay, QStringLiteral("deleteMeetingLabel"));
        QVERIFY(label);
        QCOMPARE(label->property("symbol").toString(), QStringLiteral("trash"));
        QCOMPARE(label->property("text").toString(), QStringLiteral("Delete Meeting\u2026"));
        // Gives the menu time to finish opening, so the picture does not catch it halfway.
        QTest::qWait(300);
        capture(QStringLiteral("past-row-menu"));
    }

    // The delete confirmation is a card of its own over the dimmed window:
    // its text lies on the card, not on the page behind it.
    void deleteConfirmation() {
        makeRecorder();
        MeetingRecord shown = fullMeeting();
        shown.hasScreenRecording = true;
        store(shown);
        makeController();
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        show();
        // Looked up as a QObject because a popup is not a QQuickItem, the type that child looks
        // for by default.
        QObject* alert = m_view->findChild<QObject*>(QStringLiteral("deleteConfirmation"));
        QVERIFY(alert);
        // Parameters of a QML function without types are QVariants, and invokeMethod matches on
        // the type, so the id is passed as one.
        QVERIFY(QMetaObject::invokeMethod(alert, "ask",
                                          Q_ARG(QVariant, shown.id.toString(QUuid::WithoutBraces))));
        QTRY_VERIFY(alert->property("opened").toBool());
        QCOMPARE(alert->property("title").toString(),
                 QStringLiteral("Delete \u201cQuarterly roadmap review\u201d?"));
        QTest::qWait(300);
        // Taken from the harness directly because the pixel check below needs the image; the null
        // and warning checks of capture are therefore repeated here.
        const QImage image = m_harness->capture(QStringLiteral("delete-confirmation"));
        QVERIFY2(!image.isNull(), qPrintable(m_harness->failure()));
        QCOMPARE(m_harness->warnings(), QStringList());

        // Between the card's edge and its text the card's own colour shows,
        // whatever lies on the page beneath.
        auto* card = qvariant_cast<QQuickItem*>(alert->property("background"));
        QVERIFY(card);
        QVERIFY(card->isVisible());
        // A card shorter than its content would leave part of the text lying on the page behind.
        QVERIFY2(card->height() >= alert->property("contentItem").value<QQuickItem*>()->height(),
                 qPrintable(QString::number(card->height())));
        const QColor fill = card->property("color").value<QColor>();
        // The card has to be fully opaque, as any transparency would mix the page's colours into
        // it and make the pixel comparison depend on what lies beneath.
        QCOMPARE(fill.alphaF(), 1.0);
        // The image can have more pixels than the window has units. At a scale of 2, for example,
        // the scene point (450, 200) is read at pixel (900, 400).
        const qreal scale = qreal(image.width()) / m_view->window()->width();
        // Halfway across and 6 units below the top edge, in the margin above the text, so the
        // pixel shows the background and not a letter.
        const QPointF inset = card->mapToScene(QPointF(card->width() / 2, 6));
        const QColor drawn = image.pixelColor(QPoint(qRound(inset.x() * scale), qRound(inset.y() * scale)));
        // Each channel may be off by 3 of 255 for rounding in the drawing: a fill of 250 accepts
        // 247 to 253.
        QVERIFY2(qAbs(drawn.red() - fill.red()) <= 3 && qAbs(drawn.green() - fill.green()) <= 3 &&
                     qAbs(drawn.blue() - fill.blue()) <= 3,
                 qPrintable(drawn.name() + QStringLiteral(" instead of ") + fill.name()));
    }

    // Switching the sidebar's tab slides the new list in from its side;
    // when the desktop keeps motion down it only fades in, in place. The
    // detail's tabs fade in, and simply appear with motion kept down.
    void tabSwitchFollowsTheMotionSetting_data() {
        QTest::addColumn<bool>("reduced");
        QTest::newRow("motion reduced") << true;
        QTest::newRow("animated") << false;
    }
    void tabSwitchFollowsTheMotionSetting() {
        QFETCH(bool, reduced);
        // Read by the Theme of the harness's engine, instead of the desktop's setting.
        const QByteArray previous = qgetenv("MURLANE_REDUCE_MOTION");
        // Runs on each way out, including a failed check that returns early, so the setting does
        // not leak into later tests. A null value means the variable was not set, which differs
        // from set but empty, so it is removed rather than written back.
        const auto restore = qScopeGuard([&] {
            if (previous.isNull())
                qunsetenv("MURLANE_REDUCE_MOTION");
            else
                qputenv("MURLANE_REDUCE_MOTION", previous);
        });
        // Has to come before show, which makes the harness and its engine; the check on
        // reduceMotion below confirms that the theme took the value.
        qputenv("MURLANE_REDUCE_MOTION", reduced ? "1" : "0");
        makeRecorder();
        const MeetingRecord shown = fullMeeting();
        store(shown);
        makeController();
        show();
        QCOMPARE(m_harness->theme().reduceMotion(), reduced);
        QQuickItem* past = ViewHarness::findItem(m_view, QStringLiteral("pastContent"));
        QVERIFY(past);
        QObject* offset = past->findChild<QObject*>(QStringLiteral("slideOffset"));
        QVERIFY(offset);
        // Every value the list takes on its way in, whatever the frame rate.
        qreal faintest = 1;
        qreal farthest = 0;
        // Keeps the lowest opacity seen. It starts at 1, so a value below 1 proves that the list
        // really faded.
        connect(past, &QQuickItem::opacityChanged, this, [&] { faintest = qMin(faintest, past->opacity()); });
        // The offset is no item: it is read on every turn of the event loop.
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this,
                [&] { farthest = qMax(farthest, qAbs(offset->property("x").toReal())); });
        // An interval of 0 fires on each turn of the event loop. It starts before the tab is
        // switched, so the beginning of the slide, where the offset is largest, is sampled too.
        sampler.start(0);
        m_controller->selectTab(LibraryController::LibraryTab::Past);
        // The fade has to be seen starting before its end is awaited: the opacity could still be 1
        // from before the switch, and the next check would then pass too early.
        QTRY_VERIFY(faintest < 1);
        QTRY_COMPARE(past->opacity(), 1.0);
        QTRY_COMPARE(offset->property("x").toReal(), 0.0);
        // With motion reduced the offset may not leave 0 at any sample, while the fade above is
        // required in both rows.
        if (reduced)
            QCOMPARE(farthest, 0.0);
        else
            QVERIFY(farthest > 0);

        // The detail pane is made only once a meeting is selected, so without this there would be
        // no transcript section to watch.
        m_controller->list()->select(shown.id.toString(QUuid::WithoutBraces));
        settle();
        QQuickItem* transcript = child("transcriptSection");
        QVERIFY(transcript);
        qreal faintestSection = 1;
        connect(transcript, &QQuickItem::opacityChanged, this,
                [&] { faintestSection = qMin(faintestSection, transcript->opacity()); });
        m_controller->detail()->selectDetailTab(MeetingDetailController::DetailTab::Transcript);
        QVERIFY(transcript->isVisible());
        // Waited for only when animated: with motion reduced the opacity never drops, and this
        // would run into its timeout.
        if (!reduced)
            QTRY_VERIFY(faintestSection < 1);
        QTRY_COMPARE(transcript->opacity(), 1.0);
        // Long past the 0.16 s fade: with motion kept down there was none.
        QTest::qWait(300);
        // With reduced true the lowest opacity must still be 1; with false it must have dropped
        // below.
        QCOMPARE(faintestSection < 1, !reduced);
    }

    void comingUpWithEvents() {
        makeRecorder();
        // The first call gives the clock's function, the second reads the time from it. Against
        // that time e1 began 10 minutes ago and runs for 20 more, e2 starts in an hour, and e3
        // falls two days later, so the list has a running event, a later one and another day.
        const QDateTime now = m_clock->clock()();
        m_calendar->setEvents({
            {QStringLiteral("e1"), QStringLiteral("Design review"), now.addSecs(-600), now.addSecs(1200),
             false},
            {QStringLiteral("e2"), QStringLiteral("Customer onboarding with a rather long title that wraps"),
             now.addSecs(3600), now.addSecs(5400), false},
            {QStringLiteral("e3"), QStringLiteral("Weekly planning"), now.addDays(2),
             now.addDays(2).addSecs(3600), false},
        });
        makeController();
        show();
        QTRY_VERIFY(child("dayList")->isVisible());
        m_controller->upcoming()->adoptEvent(QStringLiteral("e2"));
        settle();
        capture(QStringLiteral("coming-up-events"));
    }

    // Without a Google account and without the desktop's calendars, the tab
    // shows one true state of Google Calendar: the connect prompt only where
    // a connection can start, else the card's Google row says what is missing
    // and leads to the settings.
    void comingUpWithoutCalendars_data() {
        QTest::addColumn<QString>("storage");
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("action");
        // The status and action texts are checked on the controller, while the prompt column is
        // checked on the view as well. Only the signed-in row expects a prompt.
        QTest::newRow("own R2") << QStringLiteral("ownR2") << false
                                << QStringLiteral("With Murlane Cloud only") << QStringLiteral("Settings");
        QTest::newRow("managed, signed out")
            << QStringLiteral("signedOut") << false << QStringLiteral("Sign in to Murlane Cloud")
            << QStringLiteral("Settings");
        QTest::newRow("managed, signed in") << QStringLiteral("signedIn") << true
                                            << QStringLiteral("Not connected") << QStringLiteral("Connect");
    }
    void comingUpWithoutCalendars() {
        QFETCH(QString, storage);
        QFETCH(bool, prompt);
        QFETCH(QString, status);
        QFETCH(QString, action);
        if (storage != QLatin1String("ownR2"))
            configureManaged();
        // Comes after configureManaged, so that the empty token is the last one written, and
        // before launch, so that the services start signed out.
        if (storage == QLatin1String("signedOut"))
            m_secrets->write(QString(), SecretAccount::managedSessionToken);
        // Signed in, the account has no calendar and nothing coming up.
        for (const auto& [path, body] : {std::pair{"/v1/calendar/status", R"({"emails": []})"},
                                         std::pair{"/v1/calendar/upcoming", R"({"events": []})"}}) {
            // The reply is copied into the handler, which is called long after this loop has
            // ended.
            m_managed->server().route("GET", QString::fromLatin1(path),
                                      [reply = QByteArray(body)](const RecordedRequest&) {
                                          return TestReply::text(200, reply, "application/json");
                                      });
        }
        Services::Configuration services = servicesConfiguration();
        // Put in before launch, as the services are built from this configuration. The test
        // therefore launches them itself instead of calling makeRecorder.
        services.calendarStore = std::make_shared<RefusedCalendarStore>();
        launch(std::move(services), configuration());
        makeController();
        show();
        m_controller->upcoming()->comingUpAppeared();
        settle();
        QVERIFY(!m_controller->upcoming()->localCalendarGranted());
        QCOMPARE(m_controller->upcoming()->canConnectGoogleCalendar(), prompt);
        QCOMPARE(child("connectPrompt")->isVisible(), prompt);
        QCOMPARE(m_controller->upcoming()->googleCalendarStatus(), status);
        QCOMPARE(m_controller->upcoming()->googleCalendarAction(), action);
        // Only an answering Google account has an empty calendar to show.
        QCOMPARE(child("upcomingEmptyState")->isVisible(), prompt);
        // The storage value is part of the name, so the three rows write three pictures.
        capture(QStringLiteral("coming-up-no-calendars-") + storage);
    }
};

// The test class is declared in a source file, so the moc output has to be included after it for
// its Q_OBJECT code to be built.
MURLANE_VIEW_TEST_MAIN(tst_LibraryViews)
#include "tst_LibraryViews.moc"
