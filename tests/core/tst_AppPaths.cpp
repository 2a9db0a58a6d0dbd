#include "SuiteMain.h"
#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace murlane;

class TestAppPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // The folders are looked up at every call, so the test can point them
        // at a folder of its own.
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CACHE_HOME", m_root.filePath(QStringLiteral("cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
    }

    void names_data() {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("release") << int(AppPaths::Variant::release) << "Murlane"
                                 << "murlane";
        QTest::newRow("development") << int(AppPaths::Variant::development) << "Murlane Dev"
                                     << "murlane-dev";
    }
    void names() {
        QFETCH(int, variant);
        QFETCH(QString, folder);
        QFETCH(QString, scheme);
        QCOMPARE(AppPaths::folderName(AppPaths::Variant(variant)), folder);
        QCOMPARE(AppPaths::urlScheme(AppPaths::Variant(variant)), scheme);
    }

    void buildVariant() {
        QCOMPARE(AppPaths::variant(),
                 MURLANE_DEV_VARIANT ? AppPaths::Variant::development : AppPaths::Variant::release);
    }

    void foldersAreCreatedPrivate_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("isSupport");
        QTest::newRow("support") << "data" << true;
        QTest::newRow("caches") << "cache" << false;
    }
    void foldersAreCreatedPrivate() {
        QFETCH(QString, base);
        QFETCH(bool, isSupport);
        const QString expected = m_root.filePath(base + u'/' + AppPaths::folderName());
        QVERIFY(!QFileInfo::exists(expected));
        const QString path = isSupport ? AppPaths::supportFolder() : AppPaths::cachesFolder();
        QCOMPARE(path, expected);
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(QFileInfo(path).permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(isSupport ? AppPaths::supportFolder() : AppPaths::cachesFolder(), expected);
    }

    void existingFolderKeepsItsMode() {
        const QString path = m_root.filePath(QStringLiteral("shared/Murlane"));
        QVERIFY(QDir().mkpath(path));
        const auto mode = QFileInfo(path).permissions();
        QVERIFY(AppPaths::ensurePrivateFolder(path));
        QCOMPARE(QFileInfo(path).permissions(), mode);
    }

    void folderBlockedByAFile() {
        QFile blocker(m_root.filePath(QStringLiteral("blocked")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!AppPaths::ensurePrivateFolder(blocker.fileName() + QStringLiteral("/Murlane")));
    }

    // The program's own folder is opened as what it is, never through a link,
    // and is made private whatever mode it had.
    void ownFolderIsNeverALink_data() {
        QTest::addColumn<QString>("inPlace");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << "" << 0;
        QTest::newRow("a folder of mode 0755") << "folder" << 0;
        QTest::newRow("a link to a folder") << "link" << ELOOP;
        QTest::newRow("a file") << "file" << ENOTDIR;
    }
    void ownFolderIsNeverALink() {
        QFETCH(QString, inPlace);
        QFETCH(int, error);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.filePath(QStringLiteral("support/active-media-tails"));
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("support"))));
        if (inPlace == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        } else if (inPlace == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, path));
        } else if (inPlace == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        errno = 0;
        const int fd = AppPaths::openOwnFolder(path);
        if (error) {
            QCOMPARE(fd, -1);
            QCOMPARE(errno, error);
            QCOMPARE(AppPaths::isRealFolder(path), false);
            // What the link leads to is left as it was.
            struct stat target {};
            QVERIFY(::stat(QFile::encodeName(elsewhere).constData(), &target) == 0);
            QCOMPARE(target.st_mode & 0777, mode_t(0755));
            return;
        }
        QVERIFY(fd >= 0);
        ::close(fd);
        QVERIFY(AppPaths::isRealFolder(path));
        struct stat folder {};
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &folder) == 0);
        QCOMPARE(folder.st_mode & 07777, mode_t(0700));
    }

    void configFolder() {
        QCOMPARE(AppPaths::configFolder(),
                 m_root.filePath(QStringLiteral("config/") + AppPaths::folderName()));
    }

private:
    QTemporaryDir m_root;
};

MURLANE_TEST_GUILESS_MAIN(TestAppPaths)
#include "tst_AppPaths.moc"
