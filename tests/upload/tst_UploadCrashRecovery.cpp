#include "S3TestServer.h"

#include "cloud/OwnR2MeetingManifest.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace murlane;

namespace {

QString lowerID(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toLower();
}

// The same bytes the child streams (see upload_crash_child.cpp).
QByteArray segment(MeetingMediaKind kind, qint64 sequence, qint64 size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    const int salt = kind == MeetingMediaKind::screen ? 7 : 13;
    for (qint64 i = 0; i < size; ++i)
        bytes[qsizetype(i)] = char((sequence * 31 + i * salt) & 0xff);
    return bytes;
}

// One run of the child program, with its output read line by line.
class Child {
public:
    explicit Child(const QStringList& arguments) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(UPLOAD_CRASH_CHILD), arguments);
    }
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Waits for a line that starts with prefix and passes the check; returns it, or empty on time-out.
    QString waitFor(const QString& prefix, const std::function<bool(const QString&)>& check = {},
                    int timeoutMs = 120000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines.append(line);
                if (line.startsWith(prefix) && (!check || check(line)))
                    return line;
            }
            if (m_process.state() == QProcess::NotRunning && !m_process.canReadLine())
                return {};
            m_process.waitForReadyRead(200);
        }
        return {};
    }

    void killHard() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    bool finished(int timeoutMs = 60000) {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    }
    const QStringList& lines() const { return m_lines; }

private:
    QProcess m_process;
    QStringList m_lines;
};

} // namespace

class tst_UploadCrashRecovery : public QObject {
    Q_OBJECT

private:
    S3TestServer m_s3;
    std::unique_ptr<QTemporaryDir> m_support;

    QStringList arguments(const QString& mode, const QUuid& meetingID, const QStringList& extra = {}) const {
        return QStringList{mode, QString::number(m_s3.port()), m_support->path(),
                           meetingID.toString(QUuid::WithoutBraces)} +
               extra;
    }
    QString journalPath() const { return m_support->filePath(QStringLiteral("active-media-uploads.json")); }
    QList<ActiveMediaUploadJournalEntry> rows() const {
        MediaStreamingUploadJournal reader(journalPath(), QUuid::createUuid());
        return reader.load();
    }
    void recoverInNewProcess(const QUuid& meetingID, const QString& expected = QStringLiteral("RECOVERED")) {
        Child recovery(arguments(QStringLiteral("recover"), meetingID));
        QCOMPARE(recovery.waitFor(QStringLiteral("RECOVERED"), {}, 120000).isEmpty()
                     ? QStringLiteral("LOCKED OUT")
                     : QStringLiteral("RECOVERED"),
                 expected);
        QVERIFY(recovery.finished());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText())); }

    void init() {
        m_s3.reset();
        m_s3.configure(1);
        m_support = std::make_unique<QTemporaryDir>();
        QVERIFY(m_support->isValid());
    }

    void killedWhileStreaming_data() {
        QTest::addColumn<int>("acknowledgedParts");
        QTest::newRow("right after the start") << 0;
        QTest::newRow("in the middle of the parts") << 3;
    }

    void killedWhileStreaming() {
        QFETCH(int, acknowledgedParts);
        const QUuid meetingID = QUuid::createUuid();
        Child recorder(arguments(QStringLiteral("stream"), meetingID,
                                 {QStringLiteral("400"), QStringLiteral("204800")}));
        QVERIFY(!recorder.waitFor(QStringLiteral("STARTED")).isEmpty());
        if (acknowledgedParts > 0) {
            QVERIFY(!recorder
                         .waitFor(QStringLiteral("PROGRESS "),
                                  [&](const QString& line) {
                                      return line.section(QLatin1Char(' '), 1, 1).toInt() >=
                                             acknowledgedParts;
                                  })
                         .isEmpty());
        }
        recorder.killHard();

        QCOMPARE(rows().size(), 2);
        for (const auto& row : rows())
            QVERIFY(!row.isCompleted());
        QCOMPARE(m_s3.openUploads().size(), 2);

        recoverInNewProcess(meetingID);
        QVERIFY(!QFile::exists(journalPath()));
        QCOMPARE(m_s3.openUploads().size(), 0);
        // Nothing was ever complete, so nothing is published.
        QVERIFY(m_s3.objects().isEmpty());
    }

    void killedBetweenCompletionAndManifest() {
        const QUuid meetingID = QUuid::createUuid();
        const qint64 segments = 12;
        const qint64 size = 300000;
        // The manifest cannot be read: the recording is stored, its manifest is not.
        m_s3.addFault(QStringLiteral("get"),
                      QJsonObject{{QStringLiteral("status"), 403},
                                  {QStringLiteral("code"), QStringLiteral("AccessDenied")}},
                      OwnR2MeetingManifest::objectKey(meetingID));
        Child recorder(
            arguments(QStringLiteral("stream"), meetingID,
                      {QString::number(segments), QString::number(size), QStringLiteral("finish")}));
        QVERIFY2(!recorder.waitFor(QStringLiteral("FINISH")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        QVERIFY2(recorder.lines().last().startsWith(QStringLiteral("FINISH FAILED")),
                 qPrintable(recorder.lines().last()));

        const QList<ActiveMediaUploadJournalEntry> completed = rows();
        QCOMPARE(completed.size(), 2);
        for (const auto& row : completed) {
            QVERIFY(row.isCompleted());
            QCOMPARE(*row.completedByteCount, segments * size);
        }
        const QByteArray journalBefore = [&] {
            QFile file(journalPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        // A second copy started while the recorder still runs settles nothing.
        recoverInNewProcess(meetingID, QStringLiteral("LOCKED OUT"));
        QFile file(journalPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), journalBefore);
        file.close();

        recorder.killHard();
        recoverInNewProcess(meetingID);

        QVERIFY(!QFile::exists(journalPath()));
        const QString manifestKey = OwnR2MeetingManifest::objectKey(meetingID);
        bool ok = false;
        const OwnR2MeetingManifest manifest =
            OwnR2MeetingManifest::fromDocument(m_s3.readWithRclone(manifestKey, &ok));
        QVERIFY(ok);
        QCOMPARE(manifest.media.size(), 2);
        QCOMPARE(manifest.media.at(0).kind, QStringLiteral("audio"));
        QCOMPARE(manifest.media.at(1).kind, QStringLiteral("screen"));
        QCOMPARE(manifest.media.at(0).byteCount, std::optional<qint64>(segments * size));
        QCOMPARE(manifest.payload.callTitle, std::optional<QString>(QStringLiteral("Killed on purpose")));
        // Every byte the journal counted is in the stored objects, in order.
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            QByteArray expected;
            for (qint64 sequence = 0; sequence < segments; ++sequence)
                expected += segment(kind, sequence, size);
            const QString key = QStringLiteral("meetings/%1/%2")
                                    .arg(lowerID(meetingID), kind == MeetingMediaKind::screen
                                                                 ? QStringLiteral("recording.mp4")
                                                                 : QStringLiteral("audio.m4a"));
            QCOMPARE(m_s3.readWithRclone(key, &ok), expected);
            QVERIFY(ok);
        }
    }
};

QTEST_GUILESS_MAIN(tst_UploadCrashRecovery)
#include "tst_UploadCrashRecovery.moc"
