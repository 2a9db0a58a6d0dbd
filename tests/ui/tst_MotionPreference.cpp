// The desktop's animation switch as GNOME stores it, read with the real
// gsettings tool and schema through the keyfile backend in a private folder,
// so the user's own desktop settings are never read or written.
#include "SuiteMain.h"
#include "ui/components/MotionPreference.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace murlane;

class TestMotionPreference : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

    QProcessEnvironment desktop() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("MURLANE_REDUCE_MOTION"));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
        return environment;
    }

    // What the desktop's "Animations" switch writes.
    bool setAnimations(bool enabled) const {
        QProcess process;
        process.setProcessEnvironment(desktop());
        process.start(QStringLiteral("gsettings"),
                      {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                       QStringLiteral("enable-animations"),
                       enabled ? QStringLiteral("true") : QStringLiteral("false")});
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

private Q_SLOTS:
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    void decision_data() {
        // The stored switch: -1 never set, 0 off, 1 on.
        QTest::addColumn<int>("animations");
        QTest::addColumn<QString>("desktopKind");
        QTest::addColumn<QString>("override");
        QTest::addColumn<bool>("reduced");
        QTest::newRow("animations on") << 1 << QStringLiteral("gnome") << QString() << false;
        QTest::newRow("animations off") << 0 << QStringLiteral("gnome") << QString() << true;
        // GNOME's own default is on.
        QTest::newRow("never set") << -1 << QStringLiteral("gnome") << QString() << false;
        // Not a GNOME desktop: the schema is not installed.
        QTest::newRow("no schema") << 0 << QStringLiteral("no schema") << QString() << false;
        QTest::newRow("no gsettings") << 0 << QStringLiteral("no gsettings") << QString() << false;
        QTest::newRow("override on") << 1 << QStringLiteral("gnome") << QStringLiteral("1") << true;
        QTest::newRow("override off") << 0 << QStringLiteral("gnome") << QStringLiteral("off") << false;
        QTest::newRow("override on, no gsettings")
            << -1 << QStringLiteral("no gsettings") << QStringLiteral("yes") << true;
        // A word it does not know leaves the choice to the desktop.
        QTest::newRow("unknown override")
            << 0 << QStringLiteral("gnome") << QStringLiteral("sometimes") << true;
    }
    void decision() {
        QFETCH(int, animations);
        QFETCH(QString, desktopKind);
        QFETCH(QString, override);
        QFETCH(bool, reduced);
        if (animations >= 0)
            QVERIFY(setAnimations(animations == 1));

        MotionPreference::Source source;
        source.environment = desktop();
        if (desktopKind == QStringLiteral("no schema")) {
            // Only an empty folder where the schemas are looked for.
            source.environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                                      m_home->filePath(QStringLiteral("empty")));
            source.environment.remove(QStringLiteral("GSETTINGS_SCHEMA_DIR"));
        } else if (desktopKind == QStringLiteral("no gsettings")) {
            source.program = m_home->filePath(QStringLiteral("bin/gsettings"));
        }
        if (!override.isEmpty())
            source.environment.insert(QStringLiteral("MURLANE_REDUCE_MOTION"), override);

        const bool decidedAtOnce = MotionPreference::parseOverride(override).has_value();
        MotionPreference preference(source);
        QSignalSpy reads(&preference, &MotionPreference::readFinished);
        if (decidedAtOnce) {
            QCOMPARE(preference.isReduced(), reduced);
            // The desktop is not asked at all, not even later.
            preference.refresh();
            QCoreApplication::processEvents();
            QCOMPARE(reads.size(), 0);
        } else {
            // Until the desktop has answered, things move.
            QVERIFY(!preference.isReduced());
            QVERIFY(reads.wait(30000));
        }
        QCOMPARE(preference.isReduced(), reduced);
    }

    // The switch moved while the program ran: the next read follows it.
    void refreshFollowsTheDesktop() {
        QVERIFY(setAnimations(true));
        MotionPreference::Source source;
        source.environment = desktop();
        MotionPreference preference(source);
        QSignalSpy reads(&preference, &MotionPreference::readFinished);
        QSignalSpy changes(&preference, &MotionPreference::reducedChanged);
        QVERIFY(reads.wait(30000));
        QVERIFY(!preference.isReduced());
        QCOMPARE(changes.size(), 0);

        QVERIFY(setAnimations(false));
        preference.refresh();
        QVERIFY(reads.wait(30000));
        QVERIFY(preference.isReduced());
        QCOMPARE(changes.size(), 1);

        // The same answer again changes nothing.
        preference.refresh();
        QVERIFY(reads.wait(30000));
        QCOMPARE(changes.size(), 1);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestMotionPreference)
#include "tst_MotionPreference.moc"
