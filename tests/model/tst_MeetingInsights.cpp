/*
 * Pins the way meeting insights pass between JSON and memory. Reading is lenient about what is
 * absent and strict about what is there: a missing or null key takes its default, while a value of
 * the wrong type throws with the full path of the key. Writing puts out all six top-level keys
 * even when they are empty. Action items get a fresh id at each read and never write it, so two
 * reads of the same items compare unequal unless the ids are aligned first.
 */
#include "SuiteMain.h"
#include "model/JsonCoding.h"
#include "model/MeetingInsights.h"

#include <QTest>

using namespace murlane;

class TestMeetingInsights : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingOrNullKeysTakeDefaults_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("every key null")
            << QByteArray(R"({"title":null,"summary":null,"aiNotes":null,"participants":null,)"
                          R"("actionItems":null,"decisions":null})");
        // Keys the reader does not know are passed over, so documents with additional fields still
        // read.
        QTest::newRow("only unknown keys") << QByteArray(R"({"mood":"calm","score":3})");
    }
    void missingOrNullKeysTakeDefaults() {
        QFETCH(QByteArray, document);
        const MeetingInsights insights = MeetingInsights::fromJson(json::objectFromBytes(document));
        QCOMPARE(insights.title, QStringLiteral("Untitled call"));
        QCOMPARE(insights.summary, QString());
        QCOMPARE(insights.aiNotes, QString());
        QVERIFY(insights.participants.isEmpty());
        QVERIFY(insights.actionItems.isEmpty());
        QVERIFY(insights.decisions.isEmpty());
        // Whole-object equality works here because there are no action items, whose ids would
        // differ.
        QCOMPARE(insights, MeetingInsights());

        const QJsonObject written = insights.toJson();
        // Defaults are written out, not left out: "Untitled call", three empty arrays and two
        // empty strings make six keys.
        QCOMPARE(written.size(), 6);
        QCOMPARE(written.value("title").toString(), QStringLiteral("Untitled call"));
        for (const char* key : {"participants", "actionItems", "decisions"})
            QCOMPARE(written.value(QLatin1StringView(key)), QJsonValue(QJsonArray()));
        for (const char* key : {"summary", "aiNotes"})
            QCOMPARE(written.value(QLatin1StringView(key)), QJsonValue(QString()));
    }

    void presentEmptyTitleStaysEmpty() {
        // The placeholder stands in for an absent or null title only. An empty string counts as a
        // given value and survives both directions.
        const MeetingInsights insights = MeetingInsights::fromJson(json::objectFromBytes(R"({"title":""})"));
        QCOMPARE(insights.title, QString());
        QCOMPARE(insights.toJson().value("title"), QJsonValue(QString()));
    }

    void roundTrip() {
        MeetingInsights insights;
        insights.title = QStringLiteral("Hiring plan");
        insights.summary = QStringLiteral("Two roles.");
        insights.aiNotes = QStringLiteral("# Notes\n- **Backend** first");
        insights.participants = {"Ana", "Chen"};
        insights.decisions = {"Open both roles"};
        // The second item covers the optional due date: nullopt is written as no key at all and
        // has to come back as nullopt, not as "".
        insights.actionItems = {
            MeetingActionItem{.owner = "Ana", .task = "Write the ad", .dueDate = "Monday"},
            MeetingActionItem{.owner = "", .task = "Ask finance", .dueDate = std::nullopt}};

        // Goes through real bytes rather than handing the QJsonObject over, so encoding and
        // parsing are part of the trip.
        MeetingInsights read =
            MeetingInsights::fromJson(json::objectFromBytes(json::compactBytes(insights.toJson())));
        QVERIFY(read != insights); // each read gives the items fresh ids
        // Has to hold before the loop, which uses the same index in both lists.
        QCOMPARE(read.actionItems.size(), 2);
        for (qsizetype i = 0; i < read.actionItems.size(); ++i) {
            QVERIFY(read.actionItems[i].id != insights.actionItems[i].id);
            // With the ids made equal, the final comparison covers the remaining fields in one
            // step.
            read.actionItems[i].id = insights.actionItems[i].id;
        }
        QCOMPARE(read, insights);
    }

    void wrongTypesFail_data() {
        QTest::addColumn<QByteArray>("document");
        // The expected path carries zero-based list positions: in ["Ana",2] the number is
        // participants[1].
        QTest::addColumn<QString>("failingKey");
        QTest::newRow("title number") << QByteArray(R"({"title":3})") << "title";
        QTest::newRow("summary object") << QByteArray(R"({"summary":{}})") << "summary";
        QTest::newRow("aiNotes array") << QByteArray(R"({"aiNotes":["a"]})") << "aiNotes";
        QTest::newRow("participants text") << QByteArray(R"({"participants":"Ana, Chen"})") << "participants";
        QTest::newRow("participant number")
            << QByteArray(R"({"participants":["Ana",2]})") << "participants[1]";
        // Null is accepted for the list as a whole but not for an entry inside it.
        QTest::newRow("decision null") << QByteArray(R"({"decisions":[null]})") << "decisions[0]";
        QTest::newRow("actionItems object")
            << QByteArray(R"({"actionItems":{"owner":"A","task":"t"}})") << "actionItems";
        QTest::newRow("item without owner")
            << QByteArray(R"({"actionItems":[{"task":"t"}]})") << "actionItems[0].owner";
        QTest::newRow("item with null task")
            << QByteArray(R"({"actionItems":[{"owner":"A","task":null}]})") << "actionItems[0].task";
        // The valid first item shows that the index follows the item that failed. A null due date
        // would read; a number does not.
        QTest::newRow("item with numeric due date")
            << QByteArray(
                   R"({"actionItems":[{"owner":"A","task":"t"},{"owner":"B","task":"u","dueDate":5}]})")
            << "actionItems[1].dueDate";
    }
    void wrongTypesFail() {
        QFETCH(QByteArray, document);
        QFETCH(QString, failingKey);
        try {
            MeetingInsights::fromJson(json::objectFromBytes(document));
            // Reached only if nothing was thrown. An exception of another type is not caught here,
            // so it does not pass as the expected error.
            QFAIL("the insights read");
        } catch (const JsonDecodeError& error) {
            QCOMPARE(error.key(), failingKey);
        }
    }

    void actionItemJson_data() {
        QTest::addColumn<QByteArray>("document");
        // An optional column keeps "no due date" apart from an empty one, which a plain QString
        // compares as equal.
        QTest::addColumn<std::optional<QString>>("dueDate");
        // QJsonObject keeps its keys sorted, so the expected bytes start with dueDate whatever the
        // order in the input.
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("with due date")
            << QByteArray(R"({"owner":"Ana","task":"Send it","dueDate":"Friday"})")
            << std::optional<QString>("Friday")
            << QByteArray(R"({"dueDate":"Friday","owner":"Ana","task":"Send it"})");
        QTest::newRow("null due date")
            << QByteArray(R"({"owner":"Ana","task":"Send it","dueDate":null})") << std::optional<QString>()
            << QByteArray(R"({"owner":"Ana","task":"Send it"})");
        // The id in the input is ignored on reading and missing from the output, while the empty
        // due date is kept in both.
        QTest::newRow("empty due date and id given")
            << QByteArray(
                   R"({"id":"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8","owner":"","task":"t","dueDate":""})")
            << std::optional<QString>("") << QByteArray(R"({"dueDate":"","owner":"","task":"t"})");
    }
    void actionItemJson() {
        QFETCH(QByteArray, document);
        QFETCH(std::optional<QString>, dueDate);
        QFETCH(QByteArray, written);
        const QJsonObject object = json::objectFromBytes(document);
        const MeetingActionItem item = MeetingActionItem::fromJson(object);
        QCOMPARE(item.dueDate, dueDate);
        QVERIFY(!item.id.isNull());
        // Matters for the row that supplies this very id; the other rows pass it trivially.
        QVERIFY(item.id != QUuid(QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8")));
        // Reading the same object again gives another id, so the id is made per read and not
        // derived from the content.
        QVERIFY(MeetingActionItem::fromJson(object).id != item.id);
        QCOMPARE(json::compactBytes(item.toJson()), written);
    }

    void actionItemEquality_data() {
        QTest::addColumn<std::optional<QString>>("left");
        QTest::addColumn<std::optional<QString>>("right");
        QTest::addColumn<bool>("equal");
        QTest::newRow("both absent") << std::optional<QString>() << std::optional<QString>() << true;
        QTest::newRow("absent and empty") << std::optional<QString>() << std::optional<QString>("") << false;
        QTest::newRow("same text") << std::optional<QString>("May") << std::optional<QString>("May") << true;
        QTest::newRow("other text") << std::optional<QString>("May") << std::optional<QString>("June")
                                    << false;
    }
    void actionItemEquality() {
        QFETCH(std::optional<QString>, left);
        QFETCH(std::optional<QString>, right);
        QFETCH(bool, equal);
        // Both items share one id, so the due date is the only thing that can make them differ.
        const QUuid id = QUuid::createUuid();
        const MeetingActionItem a{.id = id, .owner = "Ana", .task = "t", .dueDate = left};
        const MeetingActionItem b{.id = id, .owner = "Ana", .task = "t", .dueDate = right};
        QCOMPARE(a == b, equal);
        MeetingActionItem otherId = b;
        otherId.id = QUuid::createUuid();
        // In the rows where a equals b, the new id is the only difference, which proves that the
        // id takes part in equality.
        QVERIFY(!(a == otherId));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestMeetingInsights)
#include "tst_MeetingInsights.moc"
