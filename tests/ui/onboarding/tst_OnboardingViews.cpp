// Every onboarding page in the states a user meets it in (empty, typing,
// checking, failed, passed...), offscreen, failing on any QML warning, as
// <build>/screenshots/onboarding/<state>.png.
#include "SetupFixture.h"
#include "ViewHarness.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/r2/R2ServiceError.h"
#include "core/SecretStore.h"
#include "services/TranscriptionManager.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/OnboardingController.h"

#include <QGuiApplication>
#include <QQmlListReference>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <memory>

using namespace murlane;
using Step = OnboardingController::Step;

namespace {

// Brings the program and the flow into one state before the view is shown.
using Scene = std::function<void(SetupFixture&, OnboardingController&)>;

// Fills in only the two answers below and leaves the other fields at their defaults. Every test
// here hands this access to the flow, except the permissions-missing row of pages().
DesktopAccess grantedAccess() {
    DesktopAccess access;
    access.screenGranted = true;
    access.microphone = DesktopAccess::Microphone::granted;
    return access;
}

// Runs the program's own probe on a hand-made session instead of setting fields by hand, so the
// page shows what the probe makes of such a desktop.
DesktopAccess waylandAccess() {
    DesktopAccess access =
        probeDesktopAccess(DesktopSession{QByteArray(), true, QByteArrayLiteral("unix:/none"), false, {}});
    return access;
}

} // namespace
// Lets a Scene be stored in a data column and read back by QFETCH. The macro has to stand outside
// any namespace. A data row must stream exactly the column's type, which is why the lambdas below
// are wrapped in Scene(...).
Q_DECLARE_METATYPE(Scene)

class TestOnboardingViews : public SetupFixture {
    Q_OBJECT

    static QQuickItem* find(QQuickItem* root, const char* name) { return root->findChild<QQuickItem*>(name); }

    // The flow's options on the test's clock and settings, with the desktop
    // answering access as given.
    OnboardingController::Options flowOptions(const DesktopAccess& access) const {
        OnboardingController::Options options;
        options.keySleeper = m_clock->sleeper();
        // Captures a copy: the flow keeps calling the probe after the temporary that access refers
        // to is gone.
        options.permissionProbe = [access] {
            return access;
        };
        options.settingsSearchPaths = {m_dir->path()};
        return options;
    }

    // Adds the same six states for one provider's key page. The name is the prefix of each row, so
    // "openai" gives openai-empty, openai-typing and so on, and these become the image names.
    static void keyScenes(const char* name, Step step, bool assemblyAI) {
        // Picks the key object when the scene runs, from the controller handed to it; while the
        // rows are being built there is no controller yet.
        const auto key = [assemblyAI](OnboardingController& f) {
            return assemblyAI ? f.assemblyAI() : f.openAI();
        };
        const QString typed = assemblyAI ? QStringLiteral("aai-5f3c9e0d7a1b4c2e8f6a9d0b")
                                         : QStringLiteral("sk-proj-7Qw2Er9Ty4Ui6Op1As3Df");
        QTest::addRow("%s-empty", name) << step << Scene([](SetupFixture&, OnboardingController&) {});
        QTest::addRow("%s-typing", name)
            << step << Scene([=](SetupFixture&, OnboardingController& f) { key(f)->edit(typed); });
        // The check is driven by hand here and in the failed and passed rows. Nothing in this
        // scene follows start() with an outcome, so the page is caught with the check still
        // running.
        QTest::addRow("%s-verifying", name) << step << Scene([=](SetupFixture&, OnboardingController& f) {
            key(f)->edit(typed);
            key(f)->check()->start();
        });
        QTest::addRow("%s-failed", name) << step << Scene([=](SetupFixture&, OnboardingController& f) {
            key(f)->edit(typed);
            key(f)->check()->fail(
                QStringLiteral("Request failed (401): Invalid API key. Check the key in "
                               "your dashboard and paste it again; keys are shown only once."));
        });
        // The text holds a line break and a second line shaped like an HTTP header, so it cannot
        // be the value of a single header. No check is touched: the state comes from the edit
        // alone.
        QTest::addRow("%s-refused", name) << step << Scene([=](SetupFixture&, OnboardingController& f) {
            key(f)->edit(typed + QStringLiteral("\r\nX-Admin: 1"));
        });
        // Takes the message from the key itself, so the image shows the program's own wording for
        // this provider.
        QTest::addRow("%s-passed", name) << step << Scene([=](SetupFixture&, OnboardingController& f) {
            key(f)->edit(typed);
            key(f)->check()->succeed(key(f)->successText());
        });
    }

private Q_SLOTS:
    // The servers start once for the whole run, while init() and cleanup() surround each data row,
    // so no row inherits the fixture state of the one before.
    void initTestCase() { QVERIFY(startSetupServers()); }
    void init() { setUpSetup(); }
    void cleanup() { tearDownSetup(); }

    // Qt Test calls this before init(), so the rows must not touch the fixture or a flow
    // themselves; they carry scenes that pages() runs later. A row's tag is also its image name.
    void pages_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<Scene>("scene");
        const Scene none = [](SetupFixture&, OnboardingController&) {
        };
        QTest::newRow("welcome") << Step::Welcome << none;
        keyScenes("assemblyai", Step::AssemblyAI, true);
        keyScenes("openai", Step::OpenAI, false);

        QTest::newRow("storage-cloud-signed-out") << Step::Storage << none;
        QTest::newRow("storage-cloud-signing-in")
            << Step::Storage << Scene([](SetupFixture& s, OnboardingController& f) {
                   // The cast holds because pages() passes *this. The switch has to be off before
                   // signIn() begins, and the scene does not wait for an outcome, so the page is
                   // caught while signing in.
                   static_cast<TestOnboardingViews&>(s).m_browse = false;
                   f.storage()->signIn();
               });
        QTest::newRow("storage-cloud-sign-in-failed")
            << Step::Storage << Scene([](SetupFixture& s, OnboardingController&) {
                   auto& self = static_cast<TestOnboardingViews&>(s);
                   self.m_cloud->email.clear();
                   // The refusal must be queued before signIn() sends its exchange request. The
                   // 401 then makes signIn() return false, which the scene asserts.
                   self.m_cloud->server().enqueue(
                       "POST", QStringLiteral("/v1/auth/exchange"),
                       {TestReply::json(401, QJsonObject{{QStringLiteral("error"),
                                                          QStringLiteral("The sign-in code expired.")}})});
                   // A QVERIFY that fails inside a scene marks the row as failed but returns only
                   // from the lambda, so pages() still goes on to show the view.
                   QVERIFY(!self.signIn());
               });
        QTest::newRow("storage-cloud-signed-in")
            << Step::Storage << Scene([](SetupFixture& s, OnboardingController&) {
                   QVERIFY(static_cast<TestOnboardingViews&>(s).signIn());
               });
        // Builds a scene that selects the user's own R2 first, then stores the values if filled,
        // then puts the check into a state. A nullptr makes an empty function, which is skipped.
        // The inner lambda copies both arguments because it runs long after this call has
        // returned.
        const auto r2 = [](bool filled, std::function<void(ConnectionCheck&)> check) {
            return Scene([=](SetupFixture& s, OnboardingController& f) {
                f.storage()->selectMode(StorageMode::ownR2);
                if (filled)
                    static_cast<TestOnboardingViews&>(s).storeR2Values();
                if (check)
                    check(*f.storage()->r2Check());
            });
        };
        QTest::newRow("storage-r2-empty") << Step::Storage << r2(false, nullptr);
        QTest::newRow("storage-r2-typing") << Step::Storage << r2(true, nullptr);
        QTest::newRow("storage-r2-testing")
            << Step::Storage << r2(true, [](ConnectionCheck& c) { c.start(); });
        QTest::newRow("storage-r2-failed") << Step::Storage << r2(true, [](ConnectionCheck& c) {
            c.fail(QStringLiteral("Couldn't resolve your R2 endpoint. Check the Account ID and your network "
                                  "connection."));
        });
        // Passes the error through R2ServiceError::userText(), so the image shows the text the
        // program derives from status 403 and this code, not one written for the test.
        QTest::newRow("storage-r2-secret-refused") << Step::Storage << r2(true, [](ConnectionCheck& c) {
            c.fail(R2ServiceError(403, QStringLiteral("SignatureDoesNotMatch"),
                                  QStringLiteral("The request signature we calculated does not match the "
                                                 "signature you provided."))
                       .userText());
        });
        // Captures r2 by copy, since that local is gone when the scene runs.
        QTest::newRow("storage-r2-refused")
            << Step::Storage << Scene([r2](SetupFixture& s, OnboardingController& f) {
                   r2(true, nullptr)(s, f);
                   // Reads back the ID just stored and adds only a line feed, so the line end
                   // alone sets this row apart from storage-r2-typing.
                   f.storage()->setR2AccessKeyID(f.storage()->r2AccessKeyID() + QStringLiteral("\n"));
               });
        QTest::newRow("storage-r2-passed")
            << Step::Storage << Scene([r2](SetupFixture& s, OnboardingController& f) {
                   r2(true, nullptr)(s, f);
                   // No check runs here: the passed state comes from the stored flag, which
                   // therefore has to be written before restoreVerifiedState() is called.
                   static_cast<TestOnboardingViews&>(s).m_defaults->setBool(
                       QStringLiteral("R2ConnectionVerified"), true);
                   f.storage()->restoreVerifiedState();
               });

        QTest::newRow("calendar-signed-out") << Step::Calendar << none;
        QTest::newRow("calendar-signed-in")
            << Step::Calendar << Scene([](SetupFixture& s, OnboardingController&) {
                   // Puts a session token straight into the keychain without running a sign-in.
                   // The controller already exists and stands on the calendar step at this point.
                   static_cast<TestOnboardingViews&>(s).m_keychain->write(QStringLiteral("token"),
                                                                          SecretAccount::managedSessionToken);
               });
        QTest::newRow("calendar-connected")
            << Step::Calendar << Scene([](SetupFixture& s, OnboardingController& f) {
                   QVERIFY(static_cast<TestOnboardingViews&>(s).signIn());
                   f.connectGoogleCalendar();
                   // Connecting finishes on later turns of the event loop, so the scene waits for
                   // an address before it asks for local access. The limit is 30 seconds instead
                   // of the macro's default of 5.
                   QTRY_VERIFY_WITH_TIMEOUT(!f.calendarEmails().isEmpty(), 30000);
                   f.requestLocalCalendarAccess();
                   QTRY_VERIFY(f.localCalendarGranted());
               });
        QTest::newRow("calendar-r2") << Step::Calendar << Scene([](SetupFixture&, OnboardingController& f) {
            f.storage()->selectMode(StorageMode::ownR2);
        });
        QTest::newRow("calendar-no-desktop-account")
            << Step::Calendar << Scene([](SetupFixture& s, OnboardingController& f) {
                   // Set before access is requested, so that the request already meets a desktop
                   // without calendars of its own.
                   static_cast<TestOnboardingViews&>(s).m_calendar->setOwnCalendars(false);
                   f.storage()->selectMode(StorageMode::ownR2);
                   f.requestLocalCalendarAccess();
                   // Waits for the request to end as well as for the grant, so the image cannot
                   // catch the page still busy.
                   QTRY_VERIFY(f.localCalendarGranted() && !f.isRequestingLocalCalendar());
               });

        QTest::newRow("defaults") << Step::Defaults << Scene([](SetupFixture&, OnboardingController& f) {
            f.callDefaults()->setKeepAudioRecording(false);
        });
        QTest::newRow("webhook-off") << Step::Webhook << none;
        QTest::newRow("webhook-on-empty")
            << Step::Webhook
            << Scene([](SetupFixture&, OnboardingController& f) { f.webhook()->setEnabled(true); });
        // Same host and path as the ready row, but with http instead of https: the scheme is what
        // makes this address invalid.
        QTest::newRow("webhook-on-invalid")
            << Step::Webhook << Scene([](SetupFixture&, OnboardingController& f) {
                   f.webhook()->setEnabled(true);
                   f.webhook()->setAddress(QStringLiteral("http://hooks.example.com/murlane"));
               });
        QTest::newRow("webhook-on-ready")
            << Step::Webhook << Scene([](SetupFixture&, OnboardingController& f) {
                   f.webhook()->setEnabled(true);
                   f.webhook()->setAddress(QStringLiteral("https://hooks.example.com/murlane"));
                   f.webhook()->setSecret(QStringLiteral("hook-secret"));
               });
        // Both permissions rows have the same step and scene. What differs is the access, which
        // pages() chooses by comparing the tag with "permissions-missing", so renaming this row
        // would silently give it granted access.
        QTest::newRow("permissions-missing") << Step::Permissions << none;
        QTest::newRow("permissions-granted") << Step::Permissions << none;
        QTest::newRow("ready") << Step::Ready << none;
    }
    // Builds the flow, moves it to the step and plays the scene before the view is loaded, so the
    // page opens in its state instead of changing into it. The image is taken next, and the checks
    // on the items then compare what is shown with what the flow reports.
    void pages() {
        QFETCH(Step, step);
        QFETCH(Scene, scene);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const OnboardingController::Options options =
            flowOptions(tag == QStringLiteral("permissions-missing") ? waylandAccess() : grantedAccess());
        makeSetupRecorder();
        // Created before the harness and so destroyed after it: the view gets a bare pointer to
        // the controller, which must stay valid as long as the harness lives.
        auto flow = std::make_unique<OnboardingController>(*m_services, *m_recorder, options);
        flow->goTo(step);
        scene(*this, *flow);

        ViewHarness harness(QStringLiteral("onboarding"));
        QQuickItem* view =
            harness.loadView(QStringLiteral("Murlane.Onboarding"), QStringLiteral("MurlaneOnboardingView"),
                             {{QStringLiteral("controller"), QVariant::fromValue(flow.get())}});
        QVERIFY2(view, qPrintable(harness.failure()));
        // The permissions are looked at when the view is shown.
        QTRY_VERIFY(!flow->permissions()->isRefreshing());
        const QImage image = harness.capture(tag);
        QVERIFY2(!image.isNull(), qPrintable(harness.failure()));
        // A capture can succeed and still show nothing, which the null test above does not notice.
        QVERIFY(!ViewHarness::isBlank(image));
        // Every text reads whole: what does not fit on its line wraps.
        const QStringList cut = ViewHarness::truncatedTexts(view);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));

        QQuickItem* navigation = find(view, "navigation");
        QVERIFY(navigation);
        // The navigation row belongs to the counted steps only; on the others it must be hidden,
        // and its counter and button are not looked at.
        QCOMPARE(navigation->isVisible(), flow->isCountedStep());
        if (flow->isCountedStep()) {
            // The enum value is used as the page number without an offset, so reordering Step
            // changes the counter. Step::OpenAI is 2 and reads "2 of 7".
            QCOMPARE(find(view, "counter")->property("text").toString(),
                     QStringLiteral("%1 of 7").arg(int(step)));
            QCOMPARE(find(view, "primary")->isEnabled(), flow->canContinue());
        }
        // Comes last so that warnings from loading, showing and capturing all count.
        QVERIFY2(harness.warnings().isEmpty(), qPrintable(harness.warnings().join(QLatin1Char('\n'))));
    }
    // The two storage rows switch the program's storage, each from the other.
    void storageRowsSwitchTheMode() {
        const OnboardingController::Options options = flowOptions(grantedAccess());
        makeSetupRecorder();
        OnboardingController flow(*m_services, *m_recorder, options);
        flow.goTo(Step::Storage);
        ViewHarness harness(QStringLiteral("onboarding"));
        QQuickItem* view =
            harness.loadView(QStringLiteral("Murlane.Onboarding"), QStringLiteral("MurlaneOnboardingView"),
                             {{QStringLiteral("controller"), QVariant::fromValue(&flow)}});
        QVERIFY2(view, qPrintable(harness.failure()));
        QCOMPARE(flow.storage()->mode(), StorageMode::managed);
        // Emits the row's signal by name, without a mouse or coordinates. invokeMethod returns
        // false when the item has no such signal, so a rename in the QML fails here. The R2 row
        // goes first because the flow starts as managed, and a click on the other row would prove
        // nothing yet.
        QVERIFY(QMetaObject::invokeMethod(find(view, "r2Choice"), "clicked"));
        QCOMPARE(flow.storage()->mode(), StorageMode::ownR2);
        QVERIFY(QMetaObject::invokeMethod(find(view, "managedChoice"), "clicked"));
        QCOMPARE(flow.storage()->mode(), StorageMode::managed);
        QVERIFY2(harness.warnings().isEmpty(), qPrintable(harness.warnings().join(QLatin1Char('\n'))));
    }

    // A page change with the desktop's animations switched off: the new page
    // and the grown capsule are in place before a single frame is drawn.
    // With animations on they start from the side and end in the same place.
    void pageChangeFollowsTheMotionSetting_data() {
        QTest::addColumn<bool>("reduced");
        QTest::newRow("motion reduced") << true;
        QTest::newRow("animated") << false;
    }
    void pageChangeFollowsTheMotionSetting() {
        QFETCH(bool, reduced);
        // Read by the Theme of the engine below, instead of the desktop's setting.
        const QByteArray previous = qgetenv("MURLANE_REDUCE_MOTION");
        // Runs on every way out, including the early return of a failed check, so the next row or
        // test sees the old environment. A variable that was not set reads as null and is unset
        // again, not left behind empty.
        const auto restore = qScopeGuard([&] {
            if (previous.isNull())
                qunsetenv("MURLANE_REDUCE_MOTION");
            else
                qputenv("MURLANE_REDUCE_MOTION", previous);
        });
        qputenv("MURLANE_REDUCE_MOTION", reduced ? "1" : "0");

        const OnboardingController::Options options = flowOptions(grantedAccess());
        makeSetupRecorder();
        OnboardingController flow(*m_services, *m_recorder, options);
        flow.goTo(Step::AssemblyAI);
        ViewHarness harness(QStringLiteral("onboarding"));
        QQuickItem* view =
            harness.loadView(QStringLiteral("Murlane.Onboarding"), QStringLiteral("MurlaneOnboardingView"),
                             {{QStringLiteral("controller"), QVariant::fromValue(&flow)}});
        QVERIFY2(view, qPrintable(harness.failure()));
        // Makes sure the Theme took up the variable; otherwise both rows could run with the same
        // motion.
        QCOMPARE(harness.theme().reduceMotion(), reduced);
        QQuickItem* page = find(view, "page");
        QVERIFY(page);
        // Waits until the first page is at rest, so the positions read below belong to the coming
        // page change alone.
        QTRY_COMPARE(page->x(), 0.0);

        flow.goTo(Step::OpenAI);
        // The capsule of the step now shown.
        const auto currentCapsuleScale = [view]() -> qreal {
            QQuickItem* capsules = find(view, "capsules");
            for (QQuickItem* slot : capsules ? capsules->childItems() : QList<QQuickItem*>()) {
                if (slot->property("isCurrent").toBool() && !slot->childItems().isEmpty()) {
                    // transform is a QML list property, so its entries are reached through a list
                    // reference and not as a plain property value.
                    QQmlListReference transforms(slot->childItems().first(), "transform");
                    return transforms.count() > 0 ? transforms.at(0)->property("xScale").toReal() : -1.0;
                }
            }
            return -1.0;
        };
        if (reduced) {
            // Plain QCOMPARE on purpose: it does not turn the event loop, so the values are those
            // goTo() left behind. QTRY_COMPARE would wait and let an animated change pass too.
            QCOMPARE(page->x(), 0.0);
            QCOMPARE(page->opacity(), 1.0);
            QCOMPARE(page->scale(), 1.0);
            QCOMPARE(currentCapsuleScale(), 1.0);
        } else {
            // Forward: in from the right, the capsule not grown yet.
            QCOMPARE(page->x(), qreal(harness.theme().px(24)));
            QVERIFY(currentCapsuleScale() < 1.0);
            QTRY_COMPARE(page->x(), 0.0);
            QTRY_COMPARE(page->opacity(), 1.0);
            QTRY_COMPARE(currentCapsuleScale(), 1.0);
        }
        // Holds for both rows: the motion setting changes how the page arrives, not which step is
        // shown.
        QCOMPARE(find(view, "counter")->property("text").toString(), QStringLiteral("2 of 7"));
        QVERIFY2(harness.warnings().isEmpty(), qPrintable(harness.warnings().join(QLatin1Char('\n'))));
    }
};

MURLANE_VIEW_TEST_MAIN(TestOnboardingViews)
#include "tst_OnboardingViews.moc"
