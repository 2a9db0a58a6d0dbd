/*
 * Checks how the transcript's list model reports changes and what its rows expose. The first test
 * passes a series of whole lists to one model and counts insert and reset signals to see which
 * kind of update each list caused. The second fills a model with one line per table row and reads
 * it back through the roles.
 */
#include "SuiteMain.h"
#include "ui/panel/TranscriptSegmentsModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

// Fills in the speaker and the text; other fields keep their defaults.
DisplaySegment segment(const QString& speaker, const QString& text) {
    DisplaySegment s;
    s.speakerLabel = speaker;
    s.text = text;
    return s;
}

} // namespace

class TestTranscriptSegmentsModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // New lines at the end arrive as inserted rows, so the list keeps its
    // place and can follow; anything else starts the list over.
    void appendsInsertOthersReset() {
        TranscriptSegmentsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        const DisplaySegment me = segment(QStringLiteral("Me"), QStringLiteral("Shall we start?"));
        const DisplaySegment other = segment(QStringLiteral("Speaker B"), QStringLiteral("Yes."));
        const DisplaySegment whole = segment(QStringLiteral("Conversation"), QStringLiteral("Hello"));

        model.setSegments({me});
        model.setSegments({me, other});
        // Filling an empty list counts as appending too, so both calls insert and neither resets.
        QCOMPARE(inserted.size(), 2);
        // The signal's arguments are parent, first and last, so this is the first new row: 1, as
        // row 0 was already there.
        QCOMPARE(inserted.last().at(1).toInt(), 1);
        model.setSegments({me, other});
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(reset.size(), 0);

        // The old first line is not kept, so this is no append.
        model.setSegments({whole});
        QCOMPARE(reset.size(), 1);
        // Emptying the list is reported as a reset as well.
        model.setSegments({});
        QCOMPARE(reset.size(), 2);
        QCOMPARE(model.rowCount(), 0);
    }

    // Only the user's own voice, labelled exactly "Me", is told apart.
    void speakers_data() {
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<bool>("isMe");
        QTest::newRow("me") << "Me" << true;
        QTest::newRow("another speaker") << "Speaker B" << false;
        QTest::newRow("whole conversation") << "Conversation" << false;
        // The match is case-sensitive.
        QTest::newRow("lower case") << "me" << false;
    }
    void speakers() {
        QFETCH(QString, speaker);
        QFETCH(bool, isMe);
        TranscriptSegmentsModel model;
        model.setSegments({segment(speaker, QStringLiteral("text"))});
        const QModelIndex index = model.index(0);
        QCOMPARE(index.data(TranscriptSegmentsModel::IsMeRole).toBool(), isMe);
        QCOMPARE(index.data(TranscriptSegmentsModel::SpeakerRole).toString(), speaker);
        QCOMPARE(index.data(TranscriptSegmentsModel::TextRole).toString(), QStringLiteral("text"));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestTranscriptSegmentsModel)
#include "tst_TranscriptSegmentsModel.moc"
