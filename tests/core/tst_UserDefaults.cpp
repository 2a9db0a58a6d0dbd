/*
 * Checks a typed key-value store kept in one JSON file: which getter finds a value, which changes
 * are signalled, and what becomes of a file that is damaged, a FIFO, a link or impossible to
 * write. init() gives each test a new temporary folder, and the settings path lies in a subfolder
 * that does not exist yet, so a test that plants a file there creates the folder first. To check
 * what was saved, the tests open another UserDefaults on the same path or read the file itself,
 * because the object that made a change also answers from memory.
 */
#include "TestFifo.h"

#include "SuiteMain.h"
#include "core/UserDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace murlane;

namespace {

using Type = UserDefaults::Type;

// Sets one value of the given type; the QVariant carries it.
bool setTyped(UserDefaults& defaults, const QString& key, Type type, const QVariant& value) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a type is added.
    switch (type) {
    case Type::boolean:
        return defaults.setBool(key, value.toBool());
    case Type::integer:
        return defaults.setInteger(key, value.toLongLong());
    case Type::real:
        return defaults.setDouble(key, value.toDouble());
    case Type::string:
        return defaults.setString(key, value.toString());
    case Type::stringList:
        return defaults.setStringList(key, value.toStringList());
    case Type::bytes:
        return defaults.setBytes(key, value.toByteArray());
    }
    // Reached only by a number cast to Type that matches no enumerator; the caller's QVERIFY then
    // fails.
    return false;
}

// What each typed getter gives for key, as a QVariant (invalid when absent).
QList<QVariant> readAll(const UserDefaults& defaults, const QString& key) {
    // Generic because the getters return optionals of different types. An empty optional becomes
    // an invalid QVariant, which stays distinct from a valid one holding false, 0 or an empty
    // string.
    auto wrap = [](const auto& optional) {
        return optional ? QVariant::fromValue(*optional) : QVariant();
    };
    // The order must follow the numeric values of UserDefaults::Type, because roundTrip() uses a
    // type's number as the index of its getter in this list.
    return {wrap(defaults.boolValue(key)),       wrap(defaults.integerValue(key)),
            wrap(defaults.doubleValue(key)),     wrap(defaults.stringValue(key)),
            wrap(defaults.stringListValue(key)), wrap(defaults.bytesValue(key))};
}

// A file that cannot be opened gives the same empty result as an empty one. A link is followed, so
// the bytes are those of its target.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is flushed and closed when `file` goes out of scope, so a UserDefaults opened after the
// call sees all the bytes.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestUserDefaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        // Replaces the folder of the previous test, which is deleted with its contents when the
        // old object is destroyed.
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("Murlane/settings.json"));
    }

    // Each type comes back as itself, from memory and from the file, and only
    // through its own getter.
    void roundTrip_data() {
        // Carried as an int so that roundTrip() can compare it with a getter's index as well as
        // cast it back to Type.
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("bool true") << int(Type::boolean) << QVariant(true);
        QTest::newRow("bool false") << int(Type::boolean) << QVariant(false);
        QTest::newRow("integer zero") << int(Type::integer) << QVariant(qint64(0));
        // This is 2^53 + 1, the first positive integer a double cannot hold. Passing through a
        // double on the way to or from the file would turn it into 9007199254740992.
        QTest::newRow("integer beyond double precision")
            << int(Type::integer) << QVariant(qint64(9007199254740993LL));
        // The minimum has no positive counterpart in 64 bits, so code that reads the digits first
        // and negates afterwards would overflow.
        QTest::newRow("integer minimum")
            << int(Type::integer) << QVariant(std::numeric_limits<qint64>::min());
        // JSON has one number type and may write this as plain 3; only the stored type tag can
        // bring it back as a double.
        QTest::newRow("double whole") << int(Type::real) << QVariant(3.0);
        QTest::newRow("double fraction") << int(Type::real) << QVariant(-0.45);
        QTest::newRow("empty string") << int(Type::string) << QVariant(QString());
        QTest::newRow("string") << int(Type::string)
                                << QVariant(QStringLiteral("https://example.com/hook?ä=1"));
        QTest::newRow("string that looks like a bool")
            << int(Type::string) << QVariant(QStringLiteral("true"));
        QTest::newRow("empty list") << int(Type::stringList) << QVariant(QStringList());
        // The empty entry in the middle must keep its place and not be dropped.
        QTest::newRow("list") << int(Type::stringList)
                              << QVariant(QStringList{QStringLiteral("a@example.com"), QString(),
                                                      QStringLiteral("b")});
        QTest::newRow("empty bytes") << int(Type::bytes) << QVariant(QByteArray());
        // The length is given because the first byte is zero, where a QByteArray made from the
        // bare literal would end. The 9 counts the eight characters written and the literal's
        // closing zero, so the value both begins and ends with a zero byte.
        QTest::newRow("binary bytes") << int(Type::bytes) << QVariant(QByteArray("\x00\xff{\"x\"}\n", 9));
    }
    void roundTrip() {
        QFETCH(int, type);
        QFETCH(QVariant, value);
        const QString key = QStringLiteral("SomeKey");
        {
            // The block ends this object before the file is opened again, so what `reopened` finds
            // can only have come from the file.
            UserDefaults defaults(m_path);
            QVERIFY(!defaults.contains(key));
            QVERIFY(setTyped(defaults, key, Type(type), value));
            QCOMPARE(defaults.type(key), Type(type));
        }
        UserDefaults reopened(m_path);
        QVERIFY(!reopened.loadFailed());
        QVERIFY(reopened.contains(key));
        QCOMPARE(reopened.type(key), Type(type));
        QCOMPARE(reopened.keys(), QStringList{key});
        const QList<QVariant> values = readAll(reopened, key);
        // `i` is both the getter's index and the number of a Type. The string "true" has type 3,
        // so entry 3 must hold it, and entry 0, the bool getter, must be invalid.
        for (int i = 0; i < values.size(); ++i) {
            if (i == type) {
                QVERIFY2(values[i].isValid(), "the value's own getter must find it");
                QCOMPARE(values[i], value);
            } else {
                QVERIFY2(!values[i].isValid(),
                         qPrintable(QStringLiteral("getter %1 must not convert").arg(i)));
            }
        }
    }

    void absentIsNotEmpty() {
        UserDefaults defaults(m_path);
        QVERIFY(!defaults.contains(QStringLiteral("RecordingWebhookURL")));
        // A key never set gives no value at all, while one set to an empty string gives an empty
        // string. Callers can tell "not configured" from "configured as empty".
        QCOMPARE(defaults.stringValue(QStringLiteral("RecordingWebhookURL")), std::nullopt);
        QVERIFY(defaults.setString(QStringLiteral("RecordingWebhookURL"), QString()));
        QVERIFY(defaults.contains(QStringLiteral("RecordingWebhookURL")));
        QCOMPARE(defaults.stringValue(QStringLiteral("RecordingWebhookURL")), QString());
        QVERIFY(defaults.remove(QStringLiteral("RecordingWebhookURL")));
        QVERIFY(!defaults.contains(QStringLiteral("RecordingWebhookURL")));
        // A new object reads the file, so this shows that the removal was saved and did not just
        // happen in memory.
        QVERIFY(!UserDefaults(m_path).contains(QStringLiteral("RecordingWebhookURL")));
    }

    void replacingAValueChangesItsType() {
        UserDefaults defaults(m_path);
        QVERIFY(defaults.setBool(QStringLiteral("CallDetectionEnabled"), true));
        // A key holds one entry, so the new string takes the bool's place and the old type's
        // getter finds nothing.
        QVERIFY(defaults.setString(QStringLiteral("CallDetectionEnabled"), QStringLiteral("yes")));
        QCOMPARE(defaults.boolValue(QStringLiteral("CallDetectionEnabled")), std::nullopt);
        QCOMPARE(defaults.stringValue(QStringLiteral("CallDetectionEnabled")), QStringLiteral("yes"));
    }

    void changeSignal() {
        UserDefaults defaults(m_path);
        QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
        int borderChanges = 0;
        {
            QObject watcher;
            // The callback lives as long as `watcher`. Of the two changes in this block only the
            // second is for its key, so it runs once; the changes after the block must no longer
            // reach it, or the count at the end would not still be 1.
            defaults.onChange(QStringLiteral("ShowRecordingBorder"), &watcher, [&] { ++borderChanges; });
            QVERIFY(defaults.setBool(QStringLiteral("CallDetectionEnabled"), true));
            QVERIFY(defaults.setBool(QStringLiteral("ShowRecordingBorder"), false));
        }
        QCOMPARE(borderChanges, 1);
        spy.clear();
        QVERIFY(defaults.setBool(QStringLiteral("ShowRecordingBorder"), true));
        // Setting the value it already has succeeds but is no change, so no signal follows.
        QVERIFY(defaults.setBool(QStringLiteral("ShowRecordingBorder"), true));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("ShowRecordingBorder"));
        // Integer 1 after bool true counts as a change, because the type differs.
        QVERIFY(defaults.setInteger(QStringLiteral("ShowRecordingBorder"), 1));
        QVERIFY(defaults.remove(QStringLiteral("ShowRecordingBorder")));
        // Removing an absent key also succeeds silently. The spy's three signals are thus the bool
        // set to true, the integer and the first removal.
        QVERIFY(defaults.remove(QStringLiteral("ShowRecordingBorder")));
        QCOMPARE(spy.size(), 3);
        QCOMPARE(borderChanges, 1);
    }

    void fileIsPrivateTaggedJson() {
        UserDefaults defaults(m_path);
        QVERIFY(defaults.setBytes(QStringLiteral("Blob"), QByteArray("\x01\x02", 2)));
        QVERIFY(defaults.setInteger(QStringLiteral("Count"), 7));
        // Qt reports the owner's rights and the current user's rights as separate flags, so a file
        // with mode 0600 shows both pairs when its owner asks.
        QCOMPARE(QFile::permissions(m_path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QJsonObject root = QJsonDocument::fromJson(readFile(m_path)).object();
        // JSON cannot hold raw bytes, so they are stored as Base64: the bytes 01 02 become "AQI=".
        QCOMPARE(root.value(QStringLiteral("Blob")).toObject(),
                 (QJsonObject{{QStringLiteral("type"), QStringLiteral("bytes")},
                              {QStringLiteral("value"), QStringLiteral("AQI=")}}));
        QCOMPARE(
            root.value(QStringLiteral("Count")).toObject(),
            (QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")}, {QStringLiteral("value"), 7}}));
    }

    // An unreadable file reads as empty and survives until the first change,
    // which keeps its bytes beside the new file.
    void corruptFile_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not json") << QByteArray("StorageMode=managed\n");
        QTest::newRow("truncated") << QByteArray("{\"StorageMode\": {\"type\": \"string\", \"val");
        // Valid JSON, but the root must be an object for keys to be looked up in it.
        QTest::newRow("array") << QByteArray("[1, 2]");
        // Zero bytes are not a JSON document either, so this counts as a failed load and not as an
        // empty store.
        QTest::newRow("empty file") << QByteArray();
    }
    void corruptFile() {
        QFETCH(QByteArray, contents);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        writeFile(m_path, contents);
        {
            // This object only reads. The check after the block shows that opening and querying a
            // damaged file leaves it untouched.
            UserDefaults defaults(m_path);
            QVERIFY(defaults.loadFailed());
            QVERIFY(defaults.keys().isEmpty());
            QCOMPARE(defaults.stringValue(QStringLiteral("StorageMode")), std::nullopt);
        }
        QCOMPARE(readFile(m_path), contents);

        UserDefaults defaults(m_path);
        QVERIFY(defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2")));
        // A second save must not move the now valid file aside as well, which would replace the
        // damaged bytes kept by the first.
        QVERIFY(defaults.setBool(QStringLiteral("R2ConnectionVerified"), false));
        QCOMPARE(readFile(m_path + QStringLiteral(".corrupt")), contents);
        UserDefaults reopened(m_path);
        QVERIFY(!reopened.loadFailed());
        QCOMPARE(reopened.stringValue(QStringLiteral("StorageMode")), QStringLiteral("ownR2"));
        QCOMPARE(reopened.boolValue(QStringLiteral("R2ConnectionVerified")), false);
    }

    // A FIFO in the settings file's place would block the start of the
    // program in open(); it is not read, it is named, and the first change
    // moves it aside like any unreadable file.
    void settingsThatAreNoRegularFile() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QVERIFY(makeTestFifo(m_path));
        // Has to be set up before the object that warns is created. QTest drops one matching
        // message for it and fails the test if none comes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(m_path) + ".* a FIFO"));
        bool loadFailed = false;
        QString loadError;
        // The object lives and dies inside the callback, so its findings are copied out to be
        // checked afterwards.
        QVERIFY(finishesWithoutBlockingOnFifos(
            [&] {
                UserDefaults defaults(m_path);
                loadFailed = defaults.loadFailed();
                loadError = defaults.loadError();
            },
            {m_path}));
        QVERIFY(loadFailed);
        QCOMPARE(loadError,
                 QStringLiteral("The settings file %1 is a FIFO, not a regular file; it was not read.")
                     .arg(m_path));

        // The earlier expectation is used up, and this second object meets the same FIFO, so it
        // needs one of its own.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(m_path)));
        UserDefaults defaults(m_path);
        QVERIFY(defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2")));
        QVERIFY(!QFileInfo(m_path + QStringLiteral(".corrupt")).isFile()); // the FIFO, kept aside
        QVERIFY(QFileInfo::exists(m_path + QStringLiteral(".corrupt")));
        UserDefaults reopened(m_path);
        QVERIFY(!reopened.loadFailed());
        QCOMPARE(reopened.loadError(), QString());
        QCOMPARE(reopened.stringValue(QStringLiteral("StorageMode")), QStringLiteral("ownR2"));
    }

    // Entries that are not understood read as absent and are carried along.
    void foreignEntries() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        // Each entry fails in its own way: an unknown type tag, a bool whose value is a string, an
        // integer with a fraction, and a bare value without the tagged object around it.
        writeFile(m_path, R"({
            "Color": {"type": "color", "value": "red"},
            "Flag": {"type": "bool", "value": "yes"},
            "Count": {"type": "integer", "value": 1.5},
            "Plain": true
        })");
        UserDefaults defaults(m_path);
        QVERIFY(!defaults.loadFailed());
        for (const char* key : {"Color", "Flag", "Count", "Plain"})
            QVERIFY2(!defaults.contains(QString::fromLatin1(key)), key);
        // Saving writes the file anew, so without this change nothing would show whether the
        // entries not understood are written back.
        QVERIFY(defaults.setBool(QStringLiteral("Other"), true));
        const QJsonObject root = QJsonDocument::fromJson(readFile(m_path)).object();
        QCOMPARE(root.value(QStringLiteral("Color")).toObject().value(QStringLiteral("value")).toString(),
                 QStringLiteral("red"));
        QCOMPARE(root.value(QStringLiteral("Plain")), QJsonValue(true));
    }

    void nonFiniteDoubleIsRefused() {
        UserDefaults defaults(m_path);
        // JSON has no way to write NaN or infinity. The value is refused outright and not kept in
        // memory either, unlike one whose write to disk fails.
        QVERIFY(!defaults.setDouble(QStringLiteral("Level"), std::nan("")));
        QVERIFY(!defaults.setDouble(QStringLiteral("Level"), std::numeric_limits<double>::infinity()));
        QVERIFY(!defaults.contains(QStringLiteral("Level")));
    }

    // A link in the settings file's place is read through, but a save replaces
    // the link by a file of its own: the link's target (a file of the user's,
    // perhaps another program's settings) keeps its bytes.
    void settingsBehindALinkAreNeverWrittenThrough() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        const QString target = m_dir->filePath(QStringLiteral("elsewhere.json"));
        // The target is in the store's own format, so the load through the link succeeds and the
        // test is about saving alone.
        const QByteArray original =
            QJsonDocument(QJsonObject{{QStringLiteral("StorageMode"),
                                       QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                                   {QStringLiteral("value"), QStringLiteral("managed")}}}})
                .toJson();
        writeFile(target, original);
        QVERIFY(QFile::link(target, m_path));

        UserDefaults defaults(m_path);
        QCOMPARE(defaults.stringValue(QStringLiteral("StorageMode")), QStringLiteral("managed"));
        // Expected only from here on: loading through the link gives no such warning, but
        // replacing it does, and the message names both the link and its target.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(m_path) + ".* link to .*" +
                                                QRegularExpression::escape(target)));
        QVERIFY(defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2")));

        QCOMPARE(readFile(target), original);
        const QFileInfo saved(m_path);
        QVERIFY(!saved.isSymLink());
        QVERIFY(saved.isFile());
        // Masks out the owner's bits and requires the rest to be empty, so the replacement is
        // private whatever mode the target had.
        QCOMPARE(saved.permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QCOMPARE(UserDefaults(m_path).stringValue(QStringLiteral("StorageMode")), QStringLiteral("ownR2"));
    }

    // A file that cannot be written is reported, and the value still holds for this run.
    void failedWriteIsReported() {
        // A regular file stands where the settings folder would have to be, so the folder cannot
        // be created. Unlike a folder without write permission, this stops root as well.
        const QString blocker = m_dir->filePath(QStringLiteral("not-a-folder"));
        writeFile(blocker, "x");
        UserDefaults defaults(blocker + QStringLiteral("/settings.json"));
        // False means only that the value was not saved; the getter below still returns it from
        // memory.
        QVERIFY(!defaults.setBool(QStringLiteral("CallDetectionEnabled"), true));
        QVERIFY(!defaults.lastError().isEmpty());
        QCOMPARE(defaults.boolValue(QStringLiteral("CallDetectionEnabled")), true);
    }

private:
    // Optional so that init() can build a new folder in place for each test.
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
};

MURLANE_TEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_UserDefaults.moc"
