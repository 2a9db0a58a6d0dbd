/*
 * Holds the JSON helpers to one exact text form: a value that reads has a fixed way of being
 * written, and near misses are refused. Qt Test calls a slot ending in _data first, then runs the
 * slot of the same name once per row, with QFETCH picking columns by name. Dates and UUIDs report
 * failure through an empty optional, while the readers for single keys and for a whole document
 * throw JsonDecodeError. The last test builds such an error by hand to pin the spelling of a
 * nested key path.
 */
#include "SuiteMain.h"
#include "model/JsonCoding.h"
#include "model/MeetingSaveStage.h"

#include <QTest>

using namespace murlane;

// Qt Test finds the private slots through the meta-object, so a new test needs no registration.
// Because this Q_OBJECT class lives in a .cpp file, the .moc include at the end has to stay.
class TestJsonCoding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dateText_data() {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC") << QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC) << "2026-03-01T09:30:00Z";
        // 999 ms would round up to second 06; the expected 05 shows that the fraction is cut off.
        QTest::newRow("fraction dropped")
            << QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5, 999), Qt::UTC) << "2026-03-01T09:30:05Z";
        // 00:15 at two hours ahead of UTC is 22:15 on the day before, so the day and the month
        // both change.
        QTest::newRow("offset turned into UTC")
            << QDateTime(QDate(2026, 3, 1), QTime(0, 15), Qt::OffsetFromUTC, 2 * 3600)
            << "2026-02-28T22:15:00Z";
    }
    void dateText() {
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        QCOMPARE(json::dateText(date), text);
    }

    void parseDate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fraction");
        QTest::addColumn<QDateTime>("expected"); // invalid: must not read

        // The enumeration travels through the table as an int and is cast back in parseDate().
        const auto rejected = int(json::FractionalSeconds::rejected);
        const auto required = int(json::FractionalSeconds::required);
        const QDateTime nineThirty(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
        // A default QDateTime is invalid, so expected.isValid() doubles as the answer to whether
        // the text should read.
        const QDateTime none;
        QTest::newRow("Z") << "2026-03-01T09:30:00Z" << rejected << nineThirty;
        QTest::newRow("positive offset") << "2026-03-01T11:30:00+02:00" << rejected << nineThirty;
        // The offset is subtracted: 04:00 minus (-05:30) is 09:30 UTC.
        QTest::newRow("negative offset") << "2026-03-01T04:00:00-05:30" << rejected << nineThirty;
        QTest::newRow("fraction refused") << "2026-03-01T09:30:00.250Z" << rejected << none;
        QTest::newRow("fraction read when asked")
            << "2026-03-01T09:30:00.250Z" << required << nineThirty.addMSecs(250);
        // QDateTime counts in milliseconds, so of .123456 the 123 stays and the last three digits
        // are dropped.
        QTest::newRow("long fraction cut to milliseconds")
            << "2026-03-01T09:30:00.123456Z" << required << nineThirty.addMSecs(123);
        QTest::newRow("whole seconds when a fraction is required")
            << "2026-03-01T09:30:00Z" << required << none;
        QTest::newRow("no zone") << "2026-03-01T09:30:00" << rejected << none;
        QTest::newRow("space for T") << "2026-03-01 09:30:00Z" << rejected << none;
        QTest::newRow("date only") << "2026-03-01" << rejected << none;
        QTest::newRow("no seconds") << "2026-03-01T09:30Z" << rejected << none;
        QTest::newRow("month 13") << "2026-13-01T09:30:00Z" << rejected << none;
        QTest::newRow("February 30") << "2026-02-30T09:30:00Z" << rejected << none;
        QTest::newRow("hour 24") << "2026-03-01T24:00:00Z" << rejected << none;
        QTest::newRow("offset without colon") << "2026-03-01T11:30:00+0200" << rejected << none;
        QTest::newRow("trailing text") << "2026-03-01T09:30:00Zjunk" << rejected << none;
        // These digits are the same instant as nineThirty, so the row fails for its form and not
        // for its value.
        QTest::newRow("seconds since 1970") << "1772357400" << rejected << none;
        // Only what dateText() can write back reads: years 1 to 9999 in UTC.
        QTest::newRow("offset carries past year 9999") << "9999-12-31T23:00:00-05:00" << rejected << none;
        // The largest value that reads. The row before it names an earlier local time, yet 23:00
        // at -05:00 is 04:00 UTC on the first day of year 10000.
        QTest::newRow("last second of year 9999")
            << "9999-12-31T23:59:59Z" << rejected
            << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        // 00:30 at +01:00 is 23:30 UTC on the day before, which falls outside year 1.
        QTest::newRow("offset carries before year 1") << "0001-01-01T00:30:00+01:00" << rejected << none;
        QTest::newRow("first second of year 1")
            << "0001-01-01T00:00:00Z" << rejected << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("year 0") << "0000-06-01T00:00:00Z" << rejected << none;
        QTest::newRow("empty") << "" << rejected << none;
    }
    void parseDate() {
        QFETCH(QString, text);
        QFETCH(int, fraction);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = json::parseDate(text, json::FractionalSeconds(fraction));
        QCOMPARE(parsed.has_value(), expected.isValid());
        // A value read with 250 ms is written without them, so the second parse is compared with
        // the value less its millisecond part.
        if (parsed) {
            QCOMPARE(*parsed, expected);
            // QDateTime equality compares instants, so a result kept at +02:00 would pass the line
            // above; the time spec needs its own check.
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
            // Whatever reads survives a rewrite.
            QCOMPARE(json::parseDate(json::dateText(*parsed)), parsed->addMSecs(-parsed->time().msec()));
        }
    }

    void uuids_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper case") << "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8" << true;
        QTest::newRow("lower case") << "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8" << true;
        // A nil QUuid is a legal result here, which is why failure is an empty optional and not a
        // null id.
        QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << true;
        QTest::newRow("braces") << "{6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8}" << false;
        QTest::newRow("no hyphens") << "6F1C2A3B4D5E4F60817293A4B5C6D7E8" << false;
        // The text still has 36 characters and four hyphens, so a check of length or hyphen count
        // alone would let it through.
        QTest::newRow("hyphen moved") << "6F1C2A3-B4D5E-4F60-8172-93A4B5C6D7E8" << false;
        QTest::newRow("not hexadecimal") << "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7EG" << false;
        QTest::newRow("too short") << "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E" << false;
        QTest::newRow("empty") << "" << false;
    }
    void uuids() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<QUuid> uuid = json::parseUuid(text);
        QCOMPARE(uuid.has_value(), valid);
        // Lower-case input reads but is written in upper case, hence the comparison with
        // text.toUpper().
        if (uuid)
            QCOMPARE(json::uuidText(*uuid), text.toUpper());
    }

    void strictReaders_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("failingKey"); // empty: reads

        QTest::newRow("all present") << QByteArray(R"({"s":"x","b":false,"n":-12,"e":"complete"})") << "";
        QTest::newRow("integral number written as a fraction")
            << QByteArray(R"({"s":"x","b":true,"n":12.0,"e":"complete"})") << "";
        // This is 2^63 - 1, the top of the qint64 range. A double would round it to 2^63, which no
        // longer fits.
        QTest::newRow("largest integer")
            << QByteArray(R"({"s":"x","b":true,"n":9223372036854775807,"e":"complete"})") << "";
        QTest::newRow("string missing") << QByteArray(R"({"b":true,"n":1,"e":"complete"})") << "s";
        QTest::newRow("string null") << QByteArray(R"({"s":null,"b":true,"n":1,"e":"complete"})") << "s";
        QTest::newRow("string given a number")
            << QByteArray(R"({"s":5,"b":true,"n":1,"e":"complete"})") << "s";
        QTest::newRow("bool given 1") << QByteArray(R"({"s":"x","b":1,"n":1,"e":"complete"})") << "b";
        QTest::newRow("bool given a string")
            << QByteArray(R"({"s":"x","b":"true","n":1,"e":"complete"})") << "b";
        QTest::newRow("number with a fraction")
            << QByteArray(R"({"s":"x","b":true,"n":1.5,"e":"complete"})") << "n";
        // 1e30 has no fraction but lies far above the qint64 limit of about 9.22e18, so range is
        // checked as well as wholeness.
        QTest::newRow("number too large")
            << QByteArray(R"({"s":"x","b":true,"n":1e30,"e":"complete"})") << "n";
        QTest::newRow("number given a string")
            << QByteArray(R"({"s":"x","b":true,"n":"1","e":"complete"})") << "n";
        QTest::newRow("unknown enumeration name")
            << QByteArray(R"({"s":"x","b":true,"n":1,"e":"uploading"})") << "e";
        QTest::newRow("enumeration name in other case")
            << QByteArray(R"({"s":"x","b":true,"n":1,"e":"Complete"})") << "e";
    }
    void strictReaders() {
        QFETCH(QByteArray, document);
        QFETCH(QString, failingKey);
        // Parsed outside the try block, so a document that is malformed as a whole is not mistaken
        // for a reader's failure.
        const QJsonObject object = json::objectFromBytes(document);
        try {
            // The first reader to fail ends the sequence. A failing row spoils one key only, so
            // the key reported does not depend on the order of these calls.
            json::requireString(object, QLatin1StringView("s"));
            json::requireBool(object, QLatin1StringView("b"));
            json::requireInt64(object, QLatin1StringView("n"));
            json::requireEnum<MeetingSaveStage>(object, QLatin1StringView("e"));
            // Reached when no reader threw, which is right only for rows without a failing key.
            QVERIFY2(failingKey.isEmpty(), "the document read");
        } catch (const JsonDecodeError& error) {
            QCOMPARE(error.key(), failingKey);
            QVERIFY(QString::fromUtf8(error.what()).contains(failingKey));
        }
    }

    void int64KeepsEveryDigit() {
        // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. A detour
        // through double would give ...992.
        const QJsonObject object = json::objectFromBytes(R"({"n":9007199254740993})");
        QCOMPARE(json::requireInt64(object, QLatin1StringView("n")), Q_INT64_C(9007199254740993));
    }

    void notAnObject_data() {
        QTest::addColumn<QByteArray>("bytes");
        // No bytes, valid JSON of the wrong kind, JSON that stops early and plain text all have to
        // end in the same exception type.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("truncated") << QByteArray(R"({"a":)");
        QTest::newRow("text") << QByteArray("hello");
    }
    void notAnObject() {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, json::objectFromBytes(bytes));
    }

    void nestedPaths() {
        // The path grows from the inside out, as an error does on its way up through nested
        // readers: each nestedIn() puts its part in front. A dot separates names, but an index
        // attaches to the name before it without one.
        const JsonDecodeError error = JsonDecodeError(QStringLiteral("owner"), QStringLiteral("missing"))
                                          .nestedIn(QStringLiteral("[2]"))
                                          .nestedIn(QStringLiteral("actionItems"))
                                          .nestedIn(QStringLiteral("insights"));
        QCOMPARE(error.key(), QStringLiteral("insights.actionItems[2].owner"));
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("The data is not in the expected format (\"insights.actionItems[2].owner\": "
                                "missing)."));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestJsonCoding)
#include "tst_JsonCoding.moc"
