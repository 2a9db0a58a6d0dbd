/*
 * Checks how the four call preferences are written to JSON and read back by two readers of
 * different strictness. fromJson throws and names the offending key, while fromStoredDefault
 * swallows the problem and returns the built-in set as a whole. The sample values are chosen to
 * differ from those defaults, so an unwanted fallback cannot pass for a successful read.
 */
#include "SuiteMain.h"
#include "model/CallPreferences.h"
#include "model/JsonCoding.h"

#include <QTest>

using namespace murlane;

class TestCallPreferences : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void builtInDefaults() {
        const CallPreferences defaults = CallPreferences::builtInDefaults();
        QVERIFY(defaults.keepScreenRecording);
        QVERIFY(defaults.keepAudioRecording);
        QVERIFY(defaults.storeTranscriptInCloud);
        QVERIFY(!defaults.sendToWebhook);
    }

    void roundTrip() {
        // In the order screen, audio, transcript, webhook. Three of the four differ from the
        // built-in true, true, true, false.
        const CallPreferences preferences{false, true, false, true};
        const QJsonObject object = preferences.toJson();
        // The exact count makes a newly added preference fail here until this test covers it too.
        QCOMPARE(object.size(), 4);
        QCOMPARE(object.value("keepScreenRecording"), QJsonValue(false));
        QCOMPARE(object.value("sendToWebhook"), QJsonValue(true));
        QCOMPARE(CallPreferences::fromJson(object), preferences);
        QCOMPARE(CallPreferences::fromStoredDefault(preferences.toStoredDefault()), preferences);
    }

    void everyKeyRequired_data() {
        QTest::addColumn<QString>("key");
        for (const char* key :
             {"keepScreenRecording", "keepAudioRecording", "storeTranscriptInCloud", "sendToWebhook"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void everyKeyRequired() {
        QFETCH(QString, key);
        // Starts from a complete object and takes out one key, so the removed key is the only
        // possible cause of the error.
        QJsonObject object = CallPreferences().toJson();
        object.remove(key);
        try {
            CallPreferences::fromJson(object);
            // Reached only if nothing was thrown; without it, a reader that filled the gap
            // silently would pass.
            QFAIL("preferences without a key read");
        } catch (const JsonDecodeError& error) {
            QCOMPARE(error.key(), key);
        }
    }

    // What the recorder uses for a new call from the stored setting: anything
    // that does not decode falls back to the built-in defaults.
    void storedDefault_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<CallPreferences>("expected");
        const CallPreferences builtIn;
        QTest::newRow("absent") << QByteArray() << builtIn;
        QTest::newRow("all four") << QByteArray(R"({"keepScreenRecording":false,"keepAudioRecording":true,)"
                                                R"("storeTranscriptInCloud":false,"sendToWebhook":true})")
                                  << CallPreferences{false, true, false, true};
        // Rejecting the extra "v" would give the defaults, with three flags true, instead of the
        // four false values expected.
        QTest::newRow("unknown key ignored")
            << QByteArray(R"({"keepScreenRecording":false,"keepAudioRecording":false,)"
                          R"("storeTranscriptInCloud":false,"sendToWebhook":false,"v":2})")
            << CallPreferences{false, false, false, false};
        // The three flags present are false but the result has them true: one missing key discards
        // the whole value and is not filled in singly.
        QTest::newRow("sendToWebhook missing")
            << QByteArray(
                   R"({"keepScreenRecording":false,"keepAudioRecording":false,"storeTranscriptInCloud":false})")
            << builtIn;
        // 0 is not accepted as false, and the valid flags beside it are discarded as well.
        QTest::newRow("flag as number")
            << QByteArray(R"({"keepScreenRecording":0,"keepAudioRecording":false,)"
                          R"("storeTranscriptInCloud":false,"sendToWebhook":true})")
            << builtIn;
        QTest::newRow("not JSON") << QByteArray("keep everything") << builtIn;
        // Valid JSON whose values even match the defaults in order, but the top level has to be an
        // object.
        QTest::newRow("array") << QByteArray("[true,true,true,false]") << builtIn;
    }
    void storedDefault() {
        QFETCH(QByteArray, stored);
        QFETCH(CallPreferences, expected);
        QCOMPARE(CallPreferences::fromStoredDefault(stored), expected);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestCallPreferences)
#include "tst_CallPreferences.moc"
