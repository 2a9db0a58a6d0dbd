#include "cloud/RecordingPathPolicy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

class tst_RecordingPathPolicy : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    QString path(const QString& relative) const { return m_root.filePath(relative); }

    void touch(const QString& relative) {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    void initTestCase() {
        touch(QStringLiteral("recordings/client/recording_1.mp4"));
        touch(QStringLiteral("support/Meetings/a.json"));
        touch(QStringLiteral("private/secret.key"));
        touch(QStringLiteral("recordingsEvil/recording.mp4"));
        QVERIFY(QFile::link(path(QStringLiteral("private/secret.key")),
                            path(QStringLiteral("recordings/client/link.mp4"))));
        QVERIFY(QFile::link(path(QStringLiteral("private")), path(QStringLiteral("recordings/escape"))));
    }

    void allows_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("recording inside") << path("recordings/client/recording_1.mp4") << true;
        QTest::newRow("missing file inside") << path("recordings/client/gone.m4a") << true;
        QTest::newRow("program folder") << path("support/Meetings/a.json") << true;
        QTest::newRow("elsewhere") << path("private/secret.key") << false;
        QTest::newRow("dot-dot out") << path("recordings/../private/secret.key") << false;
        QTest::newRow("sibling with the same prefix") << path("recordingsEvil/recording.mp4") << false;
        QTest::newRow("link to a file outside") << path("recordings/client/link.mp4") << false;
        QTest::newRow("through a linked folder") << path("recordings/escape/secret.key") << false;
        QTest::newRow("the folder itself") << path("recordings") << false;
        QTest::newRow("relative") << QStringLiteral("recordings/client/recording_1.mp4") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("system file") << QStringLiteral("/etc/passwd") << false;
    }

    void allows() {
        QFETCH(QString, candidate);
        QFETCH(bool, allowed);
        const RecordingPathPolicy policy({path(QStringLiteral("recordings")), path(QStringLiteral("support")),
                                          QStringLiteral("relative/folder"), QString()});
        QCOMPARE(policy.allows(candidate), allowed);
        QCOMPARE(policy.allowedFolders().size(), 2);
    }

    void existingFileOnly() {
        const RecordingPathPolicy policy({path(QStringLiteral("recordings"))});
        QVERIFY(policy.allowsExistingFile(path(QStringLiteral("recordings/client/recording_1.mp4"))));
        QVERIFY(!policy.allowsExistingFile(path(QStringLiteral("recordings/client/gone.m4a"))));
        QVERIFY(!policy.allowsExistingFile(path(QStringLiteral("recordings/client"))));
    }
};

QTEST_GUILESS_MAIN(tst_RecordingPathPolicy)
#include "tst_RecordingPathPolicy.moc"
