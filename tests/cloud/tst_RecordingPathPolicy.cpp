/*
 * Checks which file paths RecordingPathPolicy lets through, using a real folder tree with symbolic
 * links in a temporary folder. initTestCase builds the tree once, and the later tests only read
 * it. Each test makes its own policy from a list of allowed folders, in one case with protected
 * paths as well, and asks it about candidates. The links matter because a path can look as if it
 * lies inside a folder while its target lies elsewhere.
 */
#include "SuiteMain.h"
#include "cloud/library/RecordingPathPolicy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

class tst_RecordingPathPolicy : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // filePath only joins the parts and does not tidy "." or "..", so the rows with dot segments
    // reach the policy unchanged.
    QString path(const QString& relative) const { return m_root.filePath(relative); }

    // Creates an empty file together with the folders above it; the policy is asked about places,
    // so content is not needed.
    void touch(const QString& relative) {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    // The files come first because touch also makes the folders that the links are placed in.
    void initTestCase() {
        touch(QStringLiteral("recordings/client/recording_1.mp4"));
        touch(QStringLiteral("support/Meetings/a.json"));
        touch(QStringLiteral("private/secret.key"));
        touch(QStringLiteral("recordingsEvil/recording.mp4"));
        touch(QStringLiteral("home/Movies/call.mp4"));
        touch(QStringLiteral("home/.local/share/Murlane/instance.lock"));
        touch(QStringLiteral("home/.local/share/Murlane/active-media-uploads.json"));
        touch(QStringLiteral("home/.local/share/Murlane/Meetings/other.json"));
        touch(QStringLiteral("home/.config/Murlane/settings.json"));
        touch(QStringLiteral("home/.config/Murlane-other.txt"));
        QVERIFY(QFile::link(path(QStringLiteral("home/.local/share/Murlane/instance.lock")),
                            path(QStringLiteral("home/Movies/lock.mp4"))));
        // This link makes home/Movies/support/instance.lock a second way to the lock file, through
        // a folder that looks like any other.
        QVERIFY(QFile::link(path(QStringLiteral("home/.local/share/Murlane")),
                            path(QStringLiteral("home/Movies/support"))));
        QVERIFY(QFile::link(path(QStringLiteral("private/secret.key")),
                            path(QStringLiteral("recordings/client/link.mp4"))));
        // Links a whole folder, so that paths below recordings/escape really lie in private.
        QVERIFY(QFile::link(path(QStringLiteral("private")), path(QStringLiteral("recordings/escape"))));
    }

    void allows_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("recording inside") << path("recordings/client/recording_1.mp4") << true;
        // Existence is not required by allows(); existingFileOnly asks about the same path and
        // expects a refusal.
        QTest::newRow("missing file inside") << path("recordings/client/gone.m4a") << true;
        QTest::newRow("another folder of the program") << path("support/Meetings/a.json") << true;
        QTest::newRow("elsewhere") << path("private/secret.key") << false;
        QTest::newRow("dot-dot out") << path("recordings/../private/secret.key") << false;
        // "recordingsEvil" begins with "recordings", so a plain prefix comparison would let it in;
        // the match has to end at a folder boundary.
        QTest::newRow("sibling with the same prefix") << path("recordingsEvil/recording.mp4") << false;
        QTest::newRow("link to a file outside") << path("recordings/client/link.mp4") << false;
        QTest::newRow("through a linked folder") << path("recordings/escape/secret.key") << false;
        QTest::newRow("the folder itself") << path("recordings") << false;
        QTest::newRow("relative") << QStringLiteral("recordings/client/recording_1.mp4") << false;
        // This names the same existing file as the first row and is still refused: a dot segment
        // is enough, wherever the path ends up.
        QTest::newRow("dot-dot back inside") << path("recordings/client/../client/recording_1.mp4") << false;
        QTest::newRow("dot segment") << path("recordings/./client/recording_1.mp4") << false;
        // Neither new nor x.mp4 exists, so the whole path cannot be resolved. The existing part,
        // recordings/escape, already leads to private, and that has to be enough to refuse.
        QTest::newRow("missing file behind a linked folder") << path("recordings/escape/new/x.mp4") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("system file") << QStringLiteral("/etc/passwd") << false;
    }

    void allows() {
        QFETCH(QString, candidate);
        QFETCH(bool, allowed);
        // Four folders go in and two remain: the relative one and the empty one are dropped, which
        // the size check below confirms.
        const RecordingPathPolicy policy({path(QStringLiteral("recordings")), path(QStringLiteral("support")),
                                          QStringLiteral("relative/folder"), QString()});
        QCOMPARE(policy.allows(candidate), allowed);
        QCOMPARE(policy.allowedFolders().size(), 2);
    }

    // The user's recordings folder may enclose the program's own files (a
    // recordings folder set to the home folder); those stay out of reach.
    void protectedPathsWinOverTheRecordingsFolder_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("a recording") << path("home/Movies/call.mp4") << true;
        QTest::newRow("the instance lock") << path("home/.local/share/Murlane/instance.lock") << false;
        QTest::newRow("the upload journal")
            << path("home/.local/share/Murlane/active-media-uploads.json") << false;
        QTest::newRow("another meeting's file")
            << path("home/.local/share/Murlane/Meetings/other.json") << false;
        QTest::newRow("a missing file of the program") << path("home/.local/share/Murlane/new.json") << false;
        QTest::newRow("the settings") << path("home/.config/Murlane/settings.json") << false;
        QTest::newRow("the support folder itself") << path("home/.local/share/Murlane") << false;
        // The counterpart to recordingsEvil: Murlane-other.txt merely shares the start of its name
        // with the protected .config/Murlane, so it must stay allowed.
        QTest::newRow("a sibling with the same prefix") << path("home/.config/Murlane-other.txt") << true;
        // The link itself lies in Movies, which is allowed; its target is what makes it refused.
        QTest::newRow("a link to the lock") << path("home/Movies/lock.mp4") << false;
        QTest::newRow("through a link to the support folder")
            << path("home/Movies/support/instance.lock") << false;
    }
    void protectedPathsWinOverTheRecordingsFolder() {
        QFETCH(QString, candidate);
        QFETCH(bool, allowed);
        // Of the four protected paths only the relative one is dropped. settings.json is kept
        // although its folder is listed too, so three remain.
        const RecordingPathPolicy policy(
            {path(QStringLiteral("home"))},
            {path(QStringLiteral("home/.local/share/Murlane")), path(QStringLiteral("home/.config/Murlane")),
             path(QStringLiteral("home/.config/Murlane/settings.json")), QStringLiteral("relative")});
        QCOMPARE(policy.allows(candidate), allowed);
        QCOMPARE(policy.protectedPaths().size(), 3);
    }

    // Stricter than allows(): the path must also be a file that exists, so the missing gone.m4a
    // and the folder recordings/client both fail.
    void existingFileOnly() {
        const RecordingPathPolicy policy({path(QStringLiteral("recordings"))});
        QVERIFY(policy.allowsExistingFile(path(QStringLiteral("recordings/client/recording_1.mp4"))));
        QVERIFY(!policy.allowsExistingFile(path(QStringLiteral("recordings/client/gone.m4a"))));
        QVERIFY(!policy.allowsExistingFile(path(QStringLiteral("recordings/client"))));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_RecordingPathPolicy)
#include "tst_RecordingPathPolicy.moc"
