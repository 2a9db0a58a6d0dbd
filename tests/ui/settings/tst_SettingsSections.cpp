// The settings window's sections: the sidebar's table and the look-up of a
// section by its label.
#include "SuiteMain.h"
#include "ui/settings/SettingsSections.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace murlane;
using Section = SettingsSections::Section;

// Both tests are driven by data: Qt Test runs each one once for every row that its _data slot
// adds. table() follows a section from row to label and back again, and unknownLabel() proves that
// the way back takes the label exactly as spelled or gives nothing.
class TestSettingsSections : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected rows are written out here instead of being read from the model, so a changed
    // order, label or symbol fails the test. The section travels as an int and is cast back in
    // table().
    void table_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("description");
        QTest::newRow("account") << 0 << int(Section::Account) << QStringLiteral("Account & Storage")
                                 << QStringLiteral("person.crop.circle")
                                 << QStringLiteral(
                                        "Choose the private home for meeting memory and recordings.");
        QTest::newRow("ai models")
            << 1 << int(Section::AiModels) << QStringLiteral("AI Models") << QStringLiteral("waveform")
            << QStringLiteral(
                   "AssemblyAI transcribes each call; OpenAI turns it into useful meeting memory.");
        QTest::newRow("recording")
            << 2 << int(Section::Recording) << QStringLiteral("Recording") << QStringLiteral("record.circle")
            << QStringLiteral("Set defaults for new calls. During-call changes apply only to that call.");
        QTest::newRow("integrations")
            << 3 << int(Section::Integrations) << QStringLiteral("Integrations")
            << QStringLiteral("arrow.triangle.branch")
            << QStringLiteral("Deliver completed meeting metadata and recordings to your systems.");
        QTest::newRow("permissions")
            << 4 << int(Section::Permissions) << QStringLiteral("Permissions")
            << QStringLiteral("hand.raised.fill")
            << QStringLiteral("Murlane only captures your screen and microphone while recording.");
    }
    void table() {
        QFETCH(int, row);
        QFETCH(int, section);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        QFETCH(QString, description);
        SettingsSections model;
        // In QtTest mode the tester reports a breach of the model rules as a test failure. It is
        // declared after the model, so it is destroyed first.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The data covers rows 0 to 4 only; this count is what makes an added section fail until
        // it gets a row of its own.
        QCOMPARE(model.rowCount(), 5);
        const QModelIndex index = model.index(row);
        QCOMPARE(model.data(index, SettingsSections::SectionRole).toInt(), section);
        QCOMPARE(model.data(index, SettingsSections::TitleRole).toString(), title);
        QCOMPARE(model.data(index, SettingsSections::SymbolRole).toString(), symbol);
        QCOMPARE(model.data(index, SettingsSections::DescriptionRole).toString(), description);
        // all() has to keep the order of the model's rows: for row 2 both must give Recording.
        QCOMPARE(SettingsSections::all().at(row), Section(section));
        QCOMPARE(SettingsSections::rawValue(Section(section)), title);
        QCOMPARE(SettingsSections::fromRawValue(title), std::optional<Section>(Section(section)));
    }

    // Near misses of real labels. A look-up that matched prefixes, ignored case or trimmed its
    // input would accept at least one of them.
    void unknownLabel_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("letter missing") << QStringLiteral("Account & Storag");
        QTest::newRow("other letter case") << QStringLiteral("ai models");
        QTest::newRow("extra spaces") << QStringLiteral(" Recording ");
        QTest::newRow("case name") << QStringLiteral("aiModels");
    }
    void unknownLabel() {
        QFETCH(QString, text);
        QCOMPARE(SettingsSections::fromRawValue(text), std::nullopt);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestSettingsSections)
#include "tst_SettingsSections.moc"
