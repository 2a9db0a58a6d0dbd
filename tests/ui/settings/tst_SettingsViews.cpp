// The settings window in each of its sections and states, offscreen over a
// real recorder and the local services, failing on any QML warning; each
// state is written to <build>/screenshots/settings/<state>.png.
#include "SettingsFixture.h"
#include "ViewHarness.h"

#include "cloud/CloudStorageManager.h"
#include "ui/components/Theme.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;
using Section = SettingsSections::Section;
using State = CalendarConnectionCheck::State;

namespace {

// Searches the visual tree, which also holds the items a Repeater made.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

class TestSettingsViews : public SettingsFixture {
    Q_OBJECT

    std::unique_ptr<ViewHarness> m_harness;
    QQuickItem* m_view = nullptr;

    void show(Section section = Section::Account) {
        m_settings->setSection(section);
        m_harness = std::make_unique<ViewHarness>(QStringLiteral("settings"));
        m_harness->theme().setScheme(Theme::Scheme::Dark);
        m_view =
            m_harness->loadView(QStringLiteral("Murlane.Settings"), QStringLiteral("MurlaneSettingsView"),
                                {{QStringLiteral("controller"), QVariant::fromValue(m_settings.get())}},
                                QSize(m_harness->theme().px(720), m_harness->theme().px(560)));
        QVERIFY2(m_view, qPrintable(m_harness->failure()));
    }

    void capture(const QString& state) {
        const QImage image = m_harness->capture(state);
        QVERIFY2(!image.isNull(), qPrintable(m_harness->failure()));
        QVERIFY(!ViewHarness::isBlank(image));
    }

    void settleCalendar() {
        QTRY_VERIFY_WITH_TIMEOUT(m_settings->calendar()->check()->state() != State::Checking, 20000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpSettings(); }
    void cleanup() {
        m_view = nullptr;
        m_harness.reset();
        tearDownSettings();
    }

    // A new window starts on "Account & Storage" with only that row lit.
    void sidebarHighlight() {
        makeSettings();
        show();
        for (int row = 0; row < 5; ++row) {
            QQuickItem* item = findItem(m_view, QStringLiteral("section-%1").arg(row));
            QVERIFY(item);
            QCOMPARE(item->property("selected").toBool(), row == 0);
            const QFont font = findItem(item, QStringLiteral("title"))->property("font").value<QFont>();
            QCOMPARE(font.weight(), row == 0 ? QFont::DemiBold : QFont::Medium);
        }
        QQuickItem* sidebar = findItem(m_view, QStringLiteral("sidebar"));
        QCOMPARE(qRound(sidebar->width()), m_harness->theme().px(190));
        // A click on a row selects its section at once.
        QQuickItem* recording = findItem(m_view, QStringLiteral("section-2"));
        QTest::mouseClick(
            recording->window(), Qt::LeftButton, {},
            recording->mapToScene(QPointF(recording->width() / 2, recording->height() / 2)).toPoint());
        QCOMPARE(m_settings->section(), Section::Recording);
        QVERIFY(recording->property("selected").toBool());
        capture(QStringLiteral("sidebar-recording-selected"));
    }

    void accountStates_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("currentStatus");
        QTest::newRow("account-signed-out") << QStringLiteral("managed") << false << 200;
        QTest::newRow("account-calendar-connected") << QStringLiteral("managed") << true << 200;
        QTest::newRow("account-calendar-needs-reconnect") << QStringLiteral("managed") << true << 409;
        QTest::newRow("account-calendar-failed") << QStringLiteral("managed") << true << 500;
        QTest::newRow("account-own-bucket") << QStringLiteral("ownR2") << false << 200;
    }
    void accountStates() {
        QFETCH(QString, mode);
        QFETCH(bool, signedIn);
        QFETCH(int, currentStatus);
        m_defaults->setString(QStringLiteral("StorageMode"), mode);
        if (signedIn) {
            storeSession();
            m_account->connectedCalendars = {QStringLiteral("ada.calendar@example.com"),
                                             QStringLiteral("team@example.org")};
        }
        m_account->currentReply =
            currentStatus == 200
                ? TestReply::json(200, QJsonObject{{"event", QJsonValue::Null}})
                : TestReply::json(currentStatus,
                                  QJsonObject{{"error", "Google refused the calendar request"}});
        makeSettings();
        show();
        settleCalendar();
        QQuickItem* connect = findItem(m_view, QStringLiteral("connectButton"));
        QVERIFY(connect);
        QCOMPARE(connect->isVisible(), signedIn && mode == QLatin1String("managed"));
        capture(QString::fromLatin1(QTest::currentDataTag()));
    }

    void recording() {
        m_defaults->setBool(QStringLiteral("CallDetectionEnabled"), false);
        makeSettings();
        show(Section::Recording);
        QQuickItem* border = findItem(m_view, QStringLiteral("borderToggle"));
        QVERIFY(border);
        QVERIFY(border->property("checked").toBool());
        QVERIFY(!findItem(m_view, QStringLiteral("detectCallsToggle"))->property("checked").toBool());
        capture(QStringLiteral("recording"));

        // Flipping a switch stores the value and the row shows it.
        QQuickItem* toggle = findItem(border, QStringLiteral("switch"));
        QTest::mouseClick(toggle->window(), Qt::LeftButton, {},
                          toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
        QCOMPARE(m_recorder->showRecordingBorder(), false);
        QCOMPARE(m_defaults->boolValue(QStringLiteral("ShowRecordingBorder")), std::optional<bool>(false));
        QVERIFY(!border->property("checked").toBool());
        // Let the switch finish its 0.12 s slide before the picture.
        QTest::qWait(300);
        capture(QStringLiteral("recording-border-off"));
    }
};

MURLANE_VIEW_TEST_MAIN(TestSettingsViews)
#include "tst_SettingsViews.moc"
