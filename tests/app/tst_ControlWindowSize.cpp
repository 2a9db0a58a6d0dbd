/*
 * Checks the window arithmetic of ControlWindowSize with fixed numbers: which size a set of inputs
 * leads to, and where a resized window ends up. Two of the tests are data-driven: Qt Test runs the
 * _data slot first, then calls the slot of the same name once for each row, which fetches its
 * values by column name. The upload notice is checked apart from the table, on one set of inputs
 * changed step by step.
 */
#include "SuiteMain.h"
#include "app/ControlWindowSize.h"

#include <QTest>

using namespace murlane;

class TestControlWindowSize : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Values are streamed into a row in the order of these columns and must have exactly their
    // types, hence qreal(0) instead of a plain 0.
    void target_data() {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<bool>("sidePanel");
        QTest::addColumn<bool>("readyUpdate");
        QTest::addColumn<qreal>("content");
        QTest::addColumn<QSizeF>("size");
        // Every row of the size table; "any" inputs are tried both ways.
        for (const bool side : {false, true}) {
            // Collapsed wins over the side panel and a ready update: all eight rows expect 240 by
            // 86.
            for (const bool update : {false, true}) {
                // The first operand is made a QByteArray because two string literals cannot be
                // joined with +. The suffix keeps row names distinct, as in "idle collapsed side
                // update".
                const QByteArray suffix = QByteArray(side ? " side" : "") + (update ? " update" : "");
                QTest::newRow("recording collapsed" + suffix)
                    << true << true << side << update << qreal(0) << QSizeF(240, 86);
                QTest::newRow("idle collapsed" + suffix)
                    << false << true << side << update << qreal(0) << QSizeF(240, 86);
            }
        }
        // While recording, a ready update changes nothing.
        for (const bool update : {false, true}) {
            const QByteArray suffix = update ? " update" : "";
            QTest::newRow("recording side" + suffix)
                << true << false << true << update << qreal(0) << QSizeF(521, 320);
            QTest::newRow("recording" + suffix)
                << true << false << false << update << qreal(0) << QSizeF(240, 84);
        }
        // Only the idle, uncollapsed window grows for an update, by 34 at either width: 320
        // becomes 354.
        QTest::newRow("idle side") << false << false << true << false << qreal(0) << QSizeF(521, 320);
        QTest::newRow("idle side update") << false << false << true << true << qreal(0) << QSizeF(521, 354);
        QTest::newRow("idle") << false << false << false << false << qreal(0) << QSizeF(240, 320);
        QTest::newRow("idle update") << false << false << false << true << qreal(0) << QSizeF(240, 354);
        // A long message in the idle panel makes the window taller; a panel
        // that fits keeps the table's height.
        QTest::newRow("idle long message")
            << false << false << false << false << qreal(441) << QSizeF(240, 441);
        // The content height replaces the table's height when larger and is not added to it: with
        // an update, 441 against 354 gives 441.
        QTest::newRow("idle side long message")
            << false << false << true << true << qreal(441) << QSizeF(521, 441);
        QTest::newRow("idle short content")
            << false << false << false << true << qreal(300) << QSizeF(240, 354);
        // Content height counts only when idle, so 441 leaves these two rows at 84 and 86.
        QTest::newRow("recording long message")
            << true << false << false << false << qreal(441) << QSizeF(240, 84);
        QTest::newRow("collapsed long message")
            << false << true << false << false << qreal(441) << QSizeF(240, 86);
    }
    void target() {
        QFETCH(bool, recording);
        QFETCH(bool, collapsed);
        QFETCH(bool, sidePanel);
        QFETCH(bool, readyUpdate);
        QFETCH(qreal, content);
        QFETCH(QSizeF, size);
        ControlWindowInputs inputs;
        inputs.recording = recording;
        inputs.collapsed = collapsed;
        inputs.sidePanel = sidePanel;
        inputs.readyUpdate = readyUpdate;
        inputs.idleContentHeight = content;
        QCOMPARE(ControlWindowSize::target(inputs), size);
    }

    // A line about the upload under the recording controls makes room for
    // itself; the side panel and the collapsed card have room or show none.
    void anUploadNoticeMakesRoom() {
        ControlWindowInputs inputs;
        inputs.recording = true;
        inputs.uploadNotice = true;
        // 18 more than the 84 of recording without a notice.
        QCOMPARE(ControlWindowSize::target(inputs), QSizeF(240, 102));
        // The flags set before stay set, so each step adds one to them.
        inputs.sidePanel = true;
        QCOMPARE(ControlWindowSize::target(inputs), QSizeF(521, 320));
        inputs.collapsed = true;
        QCOMPARE(ControlWindowSize::target(inputs), QSizeF(240, 86));
        // Starts afresh, since recording, sidePanel and collapsed would otherwise still be set; an
        // idle window keeps its 320.
        inputs = ControlWindowInputs{};
        inputs.uploadNotice = true;
        QCOMPARE(ControlWindowSize::target(inputs), QSizeF(240, 320));
    }

    // The window grows and shrinks downwards: its top-left corner stays.
    void resizeKeepsTheTopEdge_data() {
        QTest::addColumn<QRect>("current");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("expected");
        // QRect takes x, y, width and height, so 427 to 472 moves only the bottom edge.
        QTest::newRow("grows") << QRect(100, 50, 320, 427) << QSize(320, 472) << QRect(100, 50, 320, 472);
        QTest::newRow("shrinks") << QRect(100, 50, 320, 427) << QSize(320, 115) << QRect(100, 50, 320, 115);
        QTest::newRow("widens") << QRect(10, 20, 320, 427) << QSize(695, 427) << QRect(10, 20, 695, 427);
        QTest::newRow("unchanged") << QRect(10, 20, 320, 427) << QSize(320, 427) << QRect(10, 20, 320, 427);
    }
    void resizeKeepsTheTopEdge() {
        QFETCH(QRect, current);
        QFETCH(QSize, size);
        QFETCH(QRect, expected);
        QCOMPARE(ControlWindowSize::keepingTopEdge(current, size), expected);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestControlWindowSize)
#include "tst_ControlWindowSize.moc"
