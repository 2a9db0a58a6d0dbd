/*
 * Checks the list model behind the microphone picker: the name it shows, the row it marks, and how
 * it answers a pick and a changed selection. One test runs a table of device lists and selected
 * ids against the label, the availability and the roles of each row. The other follows a single
 * choice, first as a signal asking for a device id, then as the new selection handed back through
 * setDevices. Both attach Qt's model tester, so a breach of the item model contract fails the
 * test.
 */
#include "SuiteMain.h"
#include "ui/panel/MicrophoneListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

const MicrophoneDevice headset{QStringLiteral("alsa_input.usb-headset"), QStringLiteral("USB Headset")};
const MicrophoneDevice builtIn{QStringLiteral("alsa_input.pci-builtin"),
                               QStringLiteral("Built-in Microphone")};

} // namespace

using Devices = QList<MicrophoneDevice>;
// Lets a whole device list sit in a QTest column and be fetched back by type.
Q_DECLARE_METATYPE(Devices)

class TestMicrophoneListModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The picker's label and its check marks for each kind of selection.
    void labelAndMarks_data() {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("markedRow");
        QTest::addColumn<bool>("available");
        QTest::newRow("second chosen")
            << Devices{headset, builtIn} << builtIn.id << builtIn.name << 1 << true;
        // The label falls back to the first device, yet no row is marked: -1 matches no row
        // number.
        QTest::newRow("nothing chosen")
            << Devices{headset, builtIn} << QString() << headset.name << -1 << true;
        QTest::newRow("chosen device gone")
            << Devices{headset, builtIn} << QStringLiteral("alsa_input.unplugged") << headset.name << -1
            << true;
        QTest::newRow("no microphones") << Devices{} << headset.id << "No microphones" << -1 << false;
    }
    void labelAndMarks() {
        QFETCH(Devices, devices);
        QFETCH(QString, selected);
        QFETCH(QString, label);
        QFETCH(int, markedRow);
        QFETCH(bool, available);
        MicrophoneListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // An empty id in the table stands for no selection at all, which the model takes as
        // nullopt.
        model.setDevices(devices, selected.isEmpty() ? std::nullopt : std::optional<QString>(selected));
        QCOMPARE(model.selectedName(), label);
        QCOMPARE(model.available(), available);
        QCOMPARE(model.rowCount(), int(devices.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            QCOMPARE(index.data(MicrophoneListModel::NameRole).toString(), devices.at(row).name);
            QCOMPARE(index.data(MicrophoneListModel::SelectedRole).toBool(), row == markedRow);
        }
    }

    // A choice is asked for by id; a new selection from the recorder moves
    // the mark without rebuilding the rows.
    void choosing() {
        MicrophoneListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setDevices({headset, builtIn}, headset.id);
        // The spies start after the first setDevices, so the signals of that initial fill are not
        // counted.
        QSignalSpy asked(&model, &MicrophoneListModel::selectRequested);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy marks(&model, &QAbstractItemModel::dataChanged);
        model.select(1);
        // With two devices the valid rows are 0 and 1, so 2 and -1 lie just outside either end and
        // must ask for nothing.
        model.select(2);
        model.select(-1);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toString(), builtIn.id);
        model.setDevices({headset, builtIn}, builtIn.id);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(marks.size(), 1);
        QCOMPARE(model.selectedName(), builtIn.name);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestMicrophoneListModel)
#include "tst_MicrophoneListModel.moc"
