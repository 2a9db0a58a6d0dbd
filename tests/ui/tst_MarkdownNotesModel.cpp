// The AI notes as the views draw them: one row per block with its kind,
// level, indent and label, and its text as escaped rich text (checked by
// QAbstractItemModelTester as well).
#include "SuiteMain.h"
#include "ui/components/MarkdownNotesModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

class tst_MarkdownNotesModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Hostile notes reach the view escaped, and links only for web and mail.
    void notesBlocks() {
        MarkdownNotesModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setMarkdown(QStringLiteral(
            "## Plan\n- [x](javascript:alert(1)) <b>raw</b>\n---\n1. [site](https://example.com)"));
        QCOMPARE(model.count(), 4);
        QCOMPARE(model.index(0).data(MarkdownNotesModel::KindRole).toInt(),
                 int(MarkdownNotesModel::Kind::Header));
        QCOMPARE(model.index(0).data(MarkdownNotesModel::LevelRole).toInt(), 2);
        const QString bullet = model.index(1).data(MarkdownNotesModel::RichTextRole).toString();
        QVERIFY(!bullet.contains(QStringLiteral("href")));
        QVERIFY(!bullet.contains(QStringLiteral("<b>raw")));
        QVERIFY(bullet.contains(QStringLiteral("&lt;b&gt;raw")));
        QCOMPARE(model.index(2).data(MarkdownNotesModel::KindRole).toInt(),
                 int(MarkdownNotesModel::Kind::Divider));
        QCOMPARE(model.index(3).data(MarkdownNotesModel::LabelRole).toString(), QStringLiteral("1."));
        QVERIFY(model.index(3)
                    .data(MarkdownNotesModel::RichTextRole)
                    .toString()
                    .contains(QStringLiteral("href=\"https://example.com\"")));
    }

    // The same notes again change nothing; new notes replace every row.
    void settingNotesAgain() {
        MarkdownNotesModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &MarkdownNotesModel::markdownChanged);
        model.setMarkdown(QStringLiteral("- one\n- two"));
        model.setMarkdown(QStringLiteral("- one\n- two"));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(model.rowCount(), 2);
        model.setMarkdown(QString());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(resets.size(), 2);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_MarkdownNotesModel)
#include "tst_MarkdownNotesModel.moc"
