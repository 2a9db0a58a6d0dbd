/*
 * Checks how WebhookSettings reads the address kept in UserDefaults, when it emits changed(), and
 * what it deletes from the folder passed as its third argument. Each test builds its own
 * UserDefaults on a separate JSON file in one shared temporary directory, so no stored value
 * carries over from one case to another.
 */
#include "SuiteMain.h"
#include "core/UserDefaults.h"
#include "services/WebhookSettings.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

class tst_WebhookSettings : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // A failure in initTestCase() makes Qt Test skip the other tests, so they can rely on
        // m_dir.
        QVERIFY(m_dir.isValid());
    }

    void configuredOnlyForHttpsWithHost_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("configured");
        QTest::newRow("https") << std::optional<QString>("https://hooks.example.com/murlane") << true;
        QTest::newRow("blanks around") << std::optional<QString>("  https://hooks.example.com/x \n") << true;
        QTest::newRow("with port and query")
            << std::optional<QString>("https://127.0.0.1:8443/h?k=v") << true;
        QTest::newRow("http") << std::optional<QString>("http://hooks.example.com/x") << false;
        // QUrl lower-cases schemes as it parses, so a check on the parsed URL alone would accept
        // this row.
        QTest::newRow("scheme in capitals") << std::optional<QString>("HTTPS://hooks.example.com/x") << false;
        QTest::newRow("no host") << std::optional<QString>("https:/just/a/path") << false;
        QTest::newRow("not a url") << std::optional<QString>("hooks example com") << false;
        QTest::newRow("empty") << std::optional<QString>("") << false;
        QTest::newRow("absent") << std::optional<QString>() << false;
    }
    void configuredOnlyForHttpsWithHost() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, configured);
        // The row's tag goes into the file name, such as "settings-no host.json", so the "absent"
        // row really starts with no stored address.
        UserDefaults defaults(
            m_dir.filePath(QStringLiteral("settings-%1.json").arg(QTest::currentDataTag())));
        if (stored)
            defaults.setString(QStringLiteral("RecordingWebhookURL"), *stored);
        const WebhookSettings settings(defaults, nullptr, m_dir.path());
        QCOMPARE(settings.isConfigured(), configured);
        // urlString() gives back the text as stored, blanks included, while webhookURL() below is
        // built from the trimmed text.
        QCOMPARE(settings.urlString(), stored.value_or(QString()));
        if (configured)
            QCOMPARE(settings.webhookURL().toString(), stored->trimmed());
    }

    void announcesEditsOfTheAddress() {
        UserDefaults defaults(m_dir.filePath(QStringLiteral("announce.json")));
        WebhookSettings settings(defaults, nullptr, m_dir.path());
        QSignalSpy spy(&settings, &WebhookSettings::changed);
        defaults.setString(QStringLiteral("RecordingWebhookURL"), QStringLiteral("https://a.example/h"));
        QCOMPARE(spy.size(), 1);
        // An unrelated key must leave the count at 1.
        defaults.setBool(QStringLiteral("ShowRecordingBorder"), true);
        QCOMPARE(spy.size(), 1);
        // The secret lives in the keyring; the windows announce its edits themselves.
        settings.notifyChanged();
        QCOMPARE(spy.size(), 2);
        QVERIFY(settings.isConfigured());
    }

    void launchRemovesLeftoverBodies() {
        QTemporaryDir folder;
        const QStringList names{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF.webhook"),
                                QStringLiteral("notes.txt")};
        for (const QString& name : names) {
            // The file closes at the end of each pass, so both are on disk before the settings are
            // built.
            QFile file(QDir(folder.path()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("transcript and recordings");
        }
        UserDefaults defaults(m_dir.filePath(QStringLiteral("leftovers.json")));
        // Construction alone must do the removal, since nothing else is called on the object. The
        // defaults file stays in m_dir so that it can't appear in the listing below.
        const WebhookSettings settings(defaults, nullptr, folder.path());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_WebhookSettings)
#include "tst_WebhookSettings.moc"
