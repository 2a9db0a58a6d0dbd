// The settings window's controller over a real recorder: the section
// selection, the capture switches (stored at once and seen by the recorder
// and by the next launch) and the feedback link.
#include "SettingsFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace murlane;
using Section = SettingsSections::Section;

class TestSettingsController : public SettingsFixture {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpSettings(); }
    void cleanup() { tearDownSettings(); }

    void startsOnAccountAndSwitches() {
        SettingsController& settings = makeSettings();
        QCOMPARE(settings.section(), Section::Account);
        QCOMPARE(settings.sectionTitle(), QStringLiteral("Account & Storage"));
        QSignalSpy changed(&settings, &SettingsController::sectionChanged);
        settings.setSection(Section::Integrations);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(settings.sectionTitle(), QStringLiteral("Integrations"));
        QCOMPARE(settings.sectionDescription(),
                 QStringLiteral("Deliver completed meeting metadata and recordings to your systems."));
        settings.setSection(Section::Integrations);
        QCOMPARE(changed.size(), 1);
    }

    void captureSwitches_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("value");
        QTest::newRow("border off") << QStringLiteral("ShowRecordingBorder") << false;
        QTest::newRow("border on") << QStringLiteral("ShowRecordingBorder") << true;
        QTest::newRow("detection off") << QStringLiteral("CallDetectionEnabled") << false;
        QTest::newRow("detection on") << QStringLiteral("CallDetectionEnabled") << true;
    }
    void captureSwitches() {
        QFETCH(QString, key);
        QFETCH(bool, value);
        const bool border = key == QLatin1String("ShowRecordingBorder");
        // Start from the opposite value, so the switch really changes it.
        m_defaults->setBool(key, !value);
        SettingsController& settings = makeSettings();
        const bool otherBefore = border ? settings.callDetectionEnabled() : settings.showRecordingBorder();
        QSignalSpy borderSpy(&settings, &SettingsController::showRecordingBorderChanged);
        QSignalSpy detectionSpy(&settings, &SettingsController::callDetectionEnabledChanged);
        if (border) {
            settings.setShowRecordingBorder(value);
            QCOMPARE(m_recorder->showRecordingBorder(), value);
            QCOMPARE(settings.showRecordingBorder(), value);
            QCOMPARE(borderSpy.size(), 1);
        } else {
            settings.setCallDetectionEnabled(value);
            QCOMPARE(m_recorder->callDetectionEnabled(), value);
            QCOMPARE(settings.callDetectionEnabled(), value);
            QCOMPARE(detectionSpy.size(), 1);
        }
        QCOMPARE(m_defaults->boolValue(key), std::optional<bool>(value));
        // The other switch is left alone.
        QCOMPARE(border ? settings.callDetectionEnabled() : settings.showRecordingBorder(), otherBefore);

        // The next launch reads what was stored.
        m_settings.reset();
        makeSettings();
        QCOMPARE(border ? m_recorder->showRecordingBorder() : m_recorder->callDetectionEnabled(), value);
    }

    // While a call is recorded the border follows the switch at once.
    void borderSwitchWhileRecording() {
        storeVerifiedKeys();
        configureOwnR2();
        SettingsController& settings = makeSettings();
        QVERIFY(startRecording());
        QVERIFY(m_border->isShown());
        settings.setShowRecordingBorder(false);
        QVERIFY(!m_border->isShown());
        settings.setShowRecordingBorder(true);
        QVERIFY(m_border->isShown());
        m_recorder->discardRecording();
        QVERIFY(waitUntilIdle());
        QVERIFY(!m_border->isShown());
    }

    void feedbackLink() {
        SettingsController& settings = makeSettings();
        settings.openFeedback();
        QCOMPARE(m_browserPages.size(), 1);
        const QUrl page = m_browserPages.first();
        QCOMPARE(page.scheme(), QStringLiteral("https"));
        const QUrlQuery query(page);
        QVERIFY(query.hasQueryItem(QStringLiteral("recipient_id")));
        QCOMPARE(query.queryItemValue(QStringLiteral("text"), QUrl::FullyEncoded),
                 QStringLiteral("Hey%2C%20some%20Murlane%20feedback%3A%20"));
        QCOMPARE(query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded),
                 QStringLiteral("Hey, some Murlane feedback: "));
    }

    // A feedback link the build could not form is ignored.
    void feedbackLinkThatDoesNotForm() {
        RecorderManager::Configuration config = configuration();
        m_recorder = std::make_unique<RecorderManager>(std::move(config));
        SettingsController::Configuration configuration;
        configuration.openURL = [this](const QUrl& url) {
            m_browserPages.append(url);
        };
        configuration.feedbackURL = QUrl(QStringLiteral("https://exa mple.com/%zz"), QUrl::StrictMode);
        SettingsController settings(*m_recorder, configuration);
        settings.openFeedback();
        QVERIFY(m_browserPages.isEmpty());
    }
};

QTEST_MAIN(TestSettingsController)
#include "tst_SettingsController.moc"
