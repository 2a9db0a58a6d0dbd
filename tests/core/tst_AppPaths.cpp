#include "SuiteMain.h"
#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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

    void configFolder() {
        QCOMPARE(AppPaths::configFolder(),
                 m_root.filePath(QStringLiteral("config/") + AppPaths::folderName()));
    }

private:
    QTemporaryDir m_root;
};

MURLANE_TEST_GUILESS_MAIN(TestAppPaths)
#include "tst_AppPaths.moc"
