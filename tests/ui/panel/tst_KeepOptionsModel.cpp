/*
 * Pins down the behaviour of the four-row model behind the keep, store and send switches. Tests
 * push state in through setStorage, setWebhookConfigured and setPreferences, read it back by role
 * as a view would, and watch changeRequested to see what toggle lets through. Which switches are
 * enabled and which values they show are checked as separate matters, since a row can be checked
 * and disabled at once.
 */
#include "SuiteMain.h"
#include "ui/panel/KeepOptionsModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

// Reads through index() and data() with column 0 and no parent, the same path a list view takes.
QVariant role(const KeepOptionsModel& model, int row, int role) {
    return model.data(model.index(row), role);
}

} // namespace

// Every test builds a new model on the stack, so no state passes from one test or data row to the
// next.
class TestKeepOptionsModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows() {
        KeepOptionsModel model;
        // The tester checks the model's structure now and again whenever it signals a change; in
        // QtTest mode a violation fails the running test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 4);
        // This order fixes the row numbers the other tests use: 0 screen, 1 audio, 2 transcript, 3
        // webhook.
        const QStringList titles{"Keep screen recording", "Keep audio recording",
                                 "Store transcript in meeting library", "Send to webhook"};
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(role(model, row, KeepOptionsModel::TitleRole).toString(), titles.at(row));
            // The divider sits between the recordings and the destinations.
            QCOMPARE(role(model, row, KeepOptionsModel::StartsGroupRole).toBool(), row == 2);
        }
    }

    void enabledRules_data() {
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("webhook");
        QTest::addColumn<bool>("transcriptEnabled");
        QTest::addColumn<bool>("webhookEnabled");
        // In managed mode the transcript switch follows the session, while with ownR2 it is
        // enabled either way. The webhook switch follows its own flag in all four rows.
        QTest::newRow("managed, signed in") << StorageMode::managed << true << true << true << true;
        QTest::newRow("managed, signed out") << StorageMode::managed << false << true << false << true;
        QTest::newRow("own bucket, no session") << StorageMode::ownR2 << false << false << true << false;
        QTest::newRow("own bucket, session") << StorageMode::ownR2 << true << false << true << false;
    }
    void enabledRules() {
        QFETCH(StorageMode, mode);
        QFETCH(bool, session);
        QFETCH(bool, webhook);
        QFETCH(bool, transcriptEnabled);
        QFETCH(bool, webhookEnabled);
        KeepOptionsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setStorage(mode, session);
        model.setWebhookConfigured(webhook);
        QCOMPARE(role(model, 0, KeepOptionsModel::EnabledRole).toBool(), true);
        QCOMPARE(role(model, 1, KeepOptionsModel::EnabledRole).toBool(), true);
        QCOMPARE(role(model, 2, KeepOptionsModel::EnabledRole).toBool(), transcriptEnabled);
        QCOMPARE(role(model, 3, KeepOptionsModel::EnabledRole).toBool(), webhookEnabled);

        // A disabled switch asks for nothing; an enabled one asks once.
        QSignalSpy requested(&model, &KeepOptionsModel::changeRequested);
        // Each bool counts as 0 or 1, so the sum is the number of signals expected: "managed,
        // signed in" gives 1 + 1 = 2, "managed, signed out" gives 0 + 1 = 1.
        model.toggle(2, false);
        model.toggle(3, true);
        QCOMPARE(requested.count(), int(transcriptEnabled) + int(webhookEnabled));
    }

    // The running call's choices are shown while there is a call, the
    // defaults for new calls otherwise; a disabled switch still shows its
    // value.
    void showsTheRunningCallElseTheDefaults() {
        KeepOptionsModel model;
        CallPreferences defaults;
        defaults.keepScreenRecording = false;
        defaults.storeTranscriptInCloud = true;
        // An empty optional stands for no running call, so the second argument is what the rows
        // show.
        model.setPreferences(std::nullopt, defaults);
        QCOMPARE(role(model, 0, KeepOptionsModel::CheckedRole).toBool(), false);
        QCOMPARE(role(model, 2, KeepOptionsModel::CheckedRole).toBool(), true);
        // setStorage was not called, and in that starting state the transcript switch is disabled
        // although row 2 reads as checked.
        QCOMPARE(role(model, 2, KeepOptionsModel::EnabledRole).toBool(), false);

        CallPreferences running;
        running.keepScreenRecording = true;
        running.sendToWebhook = true;
        // Created after the first setPreferences, so it counts just the change from the defaults
        // to the running call.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setPreferences(running, defaults);
        // The whole update has to arrive as one dataChanged, not as one signal per changed row.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(role(model, 0, KeepOptionsModel::CheckedRole).toBool(), true);
        QCOMPARE(role(model, 3, KeepOptionsModel::CheckedRole).toBool(), true);
        // Compares the complete struct, which also covers the fields that no row above has
        // checked.
        QCOMPARE(model.shownPreferences(), running);
    }

    void requestCarriesTheOptionAndValue_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<KeepOptionsModel::Option>("option");
        QTest::addColumn<bool>("value");
        QTest::newRow("screen off") << 0 << KeepOptionsModel::Option::KeepScreenRecording << false;
        QTest::newRow("audio on") << 1 << KeepOptionsModel::Option::KeepAudioRecording << true;
        QTest::newRow("transcript off") << 2 << KeepOptionsModel::Option::StoreTranscriptInCloud << false;
        QTest::newRow("webhook on") << 3 << KeepOptionsModel::Option::SendToWebhook << true;
    }
    void requestCarriesTheOptionAndValue() {
        QFETCH(int, row);
        QFETCH(KeepOptionsModel::Option, option);
        QFETCH(bool, value);
        KeepOptionsModel model;
        // With ownR2 and a configured webhook all four switches are enabled, so every data row can
        // emit; a disabled row would leave the count at 0.
        model.setStorage(StorageMode::ownR2, false);
        model.setWebhookConfigured(true);
        QSignalSpy requested(&model, &KeepOptionsModel::changeRequested);
        model.toggle(row, value);
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).value<KeepOptionsModel::Option>(), option);
        QCOMPARE(requested.at(0).at(1).toBool(), value);
        // Rows 7 and -1 lie outside 0 to 3 and must be ignored, so the count stays at 1.
        model.toggle(7, true);
        model.toggle(-1, true);
        QCOMPARE(requested.count(), 1);
    }
};

// Lets StorageMode travel as a test data column through QVariant. The macro belongs outside any
// namespace, hence the qualified name.
Q_DECLARE_METATYPE(murlane::StorageMode)
MURLANE_TEST_GUILESS_MAIN(TestKeepOptionsModel)
#include "tst_KeepOptionsModel.moc"
