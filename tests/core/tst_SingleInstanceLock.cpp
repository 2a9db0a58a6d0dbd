#include "core/DiskWrite.h"
#include "core/SingleInstanceLock.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace murlane;

namespace {

const char* const holdArgument = "--hold-lock";

// Runs in a child process: takes the lock, says whether it got it, and holds
// it until its standard input closes.
int holdLock(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SingleInstanceLock lock(QString::fromLocal8Bit(argv[2]));
    std::fputs(lock.tryLock() ? "locked\n" : "busy\n", stdout);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

} // namespace

class TestSingleInstanceLock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("Murlane/instance.lock"));
    }

    void cleanup() {
        if (m_holder && m_holder->state() != QProcess::NotRunning) {
            m_holder->kill();
            m_holder->waitForFinished();
        }
        m_holder.reset();
    }

    void firstInstanceGetsTheLock() {
        SingleInstanceLock lock(m_path);
        QVERIFY(lock.tryLock());
        QVERIFY(lock.isLocked());
        QVERIFY(lock.tryLock());
        QCOMPARE(lock.errorString(), QString());
        QVERIFY(QFile::exists(m_path));
        lock.unlock();
        QVERIFY(!lock.isLocked());
        // The file stays, so that taking the lock again needs no new space.
        QVERIFY(QFile::exists(m_path));
        QVERIFY(lock.tryLock());
    }

    // A launch on a disk that takes not one more byte still takes the lock
    // in the file an earlier run left, so it can salvage what is there.
    void aFullDiskStillGivesTheLock() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QFile left(m_path);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write("4194303\n");
        left.close();
        DiskWrite::setGate([](int, qint64) { return ENOSPC; });
        const auto open = qScopeGuard([] { DiskWrite::setGate({}); });
        SingleInstanceLock lock(m_path);
        QVERIFY2(lock.tryLock(), qPrintable(lock.errorString()));
        QVERIFY(lock.isLocked());
    }

    void secondInstanceIsRefused() {
        startHolder();
        SingleInstanceLock lock(m_path);
        QVERIFY(!lock.tryLock());
        QVERIFY(!lock.isLocked());
        QCOMPARE(lock.holderProcessId(), m_holder->processId());
        QVERIFY(!lock.errorString().isEmpty());
        // Asking again does not steal it from a live holder, however long it has held it.
        QVERIFY(!lock.tryLock());
    }

    // After the holder ends, cleanly or killed, the next launch takes the lock.
    void lockIsFreedWhenTheHolderEnds_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("holder quits") << false;
        QTest::newRow("holder killed, lock file left behind") << true;
    }
    void lockIsFreedWhenTheHolderEnds() {
        QFETCH(bool, killed);
        startHolder();
        SingleInstanceLock lock(m_path);
        QVERIFY(!lock.tryLock());
        if (killed) {
            m_holder->kill();
        } else {
            m_holder->closeWriteChannel();
        }
        QVERIFY(m_holder->waitForFinished(30000));
        QVERIFY(QFile::exists(m_path));
        QVERIFY2(lock.tryLock(), qPrintable(lock.errorString()));
        QVERIFY(lock.isLocked());
        QCOMPARE(lock.holderProcessId(), std::nullopt);
    }

    // A lock file with another name as well may be a file of the user's
    // that a hard link put there: it is never written. Unheld, its name goes
    // to a fresh lock file of the program's own; held by a running copy, it
    // keeps that copy the one instance, as any lock file does.
    void aHardLinkedLockFileIsNeverWritten_data() {
        QTest::addColumn<bool>("held");
        QTest::newRow("a file of the user's linked in") << false;
        QTest::newRow("the lock of a running copy, linked elsewhere") << true;
    }
    void aHardLinkedLockFileIsNeverWritten() {
        QFETCH(bool, held);
        const QString users = m_dir->filePath(QStringLiteral("notes.txt"));
        if (held) {
            startHolder();
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
            QFile file(users);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(200, 'n'));
        }
        const QByteArray from = QFile::encodeName(held ? m_path : users);
        const QByteArray to = QFile::encodeName(held ? users : m_path);
        QCOMPARE(::link(from.constData(), to.constData()), 0);
        const QByteArray before = contents(users);

        SingleInstanceLock lock(m_path);
        QCOMPARE(lock.tryLock(), !held);
        QCOMPARE(contents(users), before);
        struct stat lockFile {};
        struct stat usersFile {};
        QCOMPARE(::lstat(QFile::encodeName(m_path).constData(), &lockFile), 0);
        QCOMPARE(::lstat(QFile::encodeName(users).constData(), &usersFile), 0);
        QCOMPARE(lockFile.st_ino == usersFile.st_ino, held);
        if (held) {
            QCOMPARE(lock.holderProcessId(), m_holder->processId());
            return;
        }
        QCOMPARE(lockFile.st_nlink, nlink_t(1));
        QCOMPARE(contents(m_path), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        // The fresh lock file is the lock: a second copy is kept out.
        QProcess second;
        second.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(holdArgument), m_path});
        QVERIFY(second.waitForStarted());
        QVERIFY(second.waitForReadyRead(30000));
        QCOMPARE(second.readLine(), QByteArray("busy\n"));
        second.closeWriteChannel();
        QVERIFY(second.waitForFinished(30000));
    }

    void lockInAFolderThatCannotExist() {
        QFile blocker(m_dir->filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SingleInstanceLock lock(blocker.fileName() + QStringLiteral("/instance.lock"));
        QVERIFY(!lock.tryLock());
        QVERIFY(!lock.errorString().isEmpty());
    }

private:
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void startHolder() {
        m_holder = std::make_unique<QProcess>();
        m_holder->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(holdArgument), m_path});
        QVERIFY(m_holder->waitForStarted());
        while (!m_holder->canReadLine())
            QVERIFY2(m_holder->waitForReadyRead(30000), m_holder->readAllStandardError().constData());
        QCOMPARE(m_holder->readLine(), QByteArray("locked\n"));
    }

    std::optional<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<QProcess> m_holder;
};

int main(int argc, char** argv) {
    if (argc > 2 && qstrcmp(argv[1], holdArgument) == 0)
        return holdLock(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstanceLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SingleInstanceLock.moc"
