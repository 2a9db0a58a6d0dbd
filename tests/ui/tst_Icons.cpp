/*
 * Checks the icon table against three outside sources: the bundled font must cover the table's
 * code points, the font's name list must give the same code points for the Material names, and the
 * QML sources may use only symbols that Icons::find() knows. The QML check depends on symbolsIn(),
 * a text scanner that has a data-driven test of its own. The remaining tests call an Icons object
 * directly with a known, an unknown and an empty symbol.
 */
#include "ViewHarness.h"

#include "ui/components/Icons.h"

#include <QDirIterator>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace murlane;

namespace {

// The symbol names a QML text hands to the views' symbol properties
// (`symbol:`, `idleSymbol:`...): every string literal of such a binding,
// whether it is one expression (both branches of a conditional count) or a
// block of statements.
QStringList symbolsIn(const QString& qml) {
    // The multiline anchor makes a binding start its own line, and `\w*` lets prefixed names such
    // as idleSymbol through. The last `\s*` also crosses a line break, so a value written below
    // its colon is still found.
    static const QRegularExpression binding(
        QStringLiteral("^\\s*(?:readonly\\s+)?(?:property\\s+string\\s+)?\\w*[sS]ymbol\\s*:\\s*"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression literal(QStringLiteral("\"([^\"\\\\]*)\""));
    QStringList result;
    for (auto match = binding.globalMatch(qml); match.hasNext();) {
        const qsizetype start = match.next().capturedEnd();
        // One-line rule: the expression runs to the line break, or to the end of the text when
        // there is none, as in the single-line test rows.
        qsizetype end = qml.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = qml.size();
        }
        // A block ends at the brace that balances its first one. In the "block" row the depth goes
        // 1, 2, 1, 2 less the inner closing brace, then 0 at the outer one, so the `text: "t"`
        // below is left out. If the braces never balance, the end of the first line stands.
        if (qml.mid(start, 1) == QLatin1String("{")) {
            int depth = 0;
            for (qsizetype i = start; i < qml.size(); ++i) {
                if (qml.at(i) == QLatin1Char('{')) {
                    ++depth;
                } else if (qml.at(i) == QLatin1Char('}') && --depth == 0) {
                    end = i + 1;
                    break;
                }
            }
        }
        const QString expression = qml.mid(start, end - start);
        for (auto name = literal.globalMatch(expression); name.hasNext();) {
            const QString symbol = name.next().captured(1);
            // An empty literal asks for no icon, so it must not be reported as an unknown symbol.
            if (!symbol.isEmpty()) {
                result << symbol;
            }
        }
    }
    return result;
}

} // namespace

// Qt Test calls each private slot as a test, except that a slot with the _data suffix runs before
// its namesake and fills the rows that QFETCH reads.
class TestIcons : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyGlyphIsInTheBundledFont() {
        QFile file(Icons::fontPath());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        // QRawFont reads the file's bytes directly and does no font substitution, so another
        // installed font cannot supply a missing glyph.
        const QRawFont font(file.readAll(), 24);
        QVERIFY(font.isValid());
        QCOMPARE(font.familyName(), QStringLiteral("Material Icons"));
        for (const Icons::Entry& entry : Icons::table()) {
            QVERIFY2(font.supportsCharacter(QChar(entry.codePoint)), entry.symbol);
        }
        // Text set in a family name that differs from the file's own would be drawn in a
        // substitute font.
        QCOMPARE(Icons::loadFont(), QStringLiteral("Material Icons"));
    }

    // The code points in the table are those the font's own name list gives
    // for the Material icon the table names.
    void codePointsMatchTheMaterialNames() {
        QFile file(QStringLiteral(MURLANE_MATERIAL_ICONS_SCSS));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const QString scss = QString::fromUtf8(file.readAll());
        QHash<QString, char16_t> codePoints;
        // An entry `"some_name": e8b8` gives the key some_name and the hexadecimal value 0xe8b8.
        static const QRegularExpression entry(QStringLiteral("\"([a-z0-9_]+)\":\\s*([0-9a-f]+)"));
        for (auto match = entry.globalMatch(scss); match.hasNext();) {
            const auto m = match.next();
            codePoints.insert(m.captured(1), char16_t(m.captured(2).toUInt(nullptr, 16)));
        }
        // If the list's format changes, the count drops and the test stops here, not at the first
        // icon with a misleading message.
        QVERIFY(codePoints.size() > 1000);
        for (const Icons::Entry& icon : Icons::table()) {
            const QString material = QLatin1String(icon.material);
            // QHash::value() gives 0 for a missing key, so this check tells a wrong name from a
            // wrong code point.
            QVERIFY2(codePoints.contains(material), icon.material);
            QVERIFY2(codePoints.value(material) == icon.codePoint,
                     qPrintable(QStringLiteral("%1 -> %2").arg(QLatin1String(icon.symbol), material)));
        }
    }

    void symbolNamesAreUnique() {
        QSet<QString> seen;
        for (const Icons::Entry& entry : Icons::table()) {
            const QString symbol = QLatin1String(entry.symbol);
            QVERIFY2(!seen.contains(symbol), entry.symbol);
            seen.insert(symbol);
        }
    }

    void scannerFindsEverySymbolOfABinding_data() {
        QTest::addColumn<QString>("qml");
        QTest::addColumn<QStringList>("symbols");
        QTest::newRow("plain") << R"(    symbol: "gearshape")" << QStringList{"gearshape"};
        QTest::newRow("conditional") << R"(symbol: root.collapsed ? "chevron.down" : "chevron.up")"
                                     << QStringList{"chevron.down", "chevron.up"};
        QTest::newRow("named property") << R"(idleSymbol: "lock.fill")" << QStringList{"lock.fill"};
        QTest::newRow("declaration") << R"(property string symbol: "xmark")" << QStringList{"xmark"};
        QTest::newRow("no symbol asked for") << R"(symbol: "")" << QStringList{};
        QTest::newRow("other property") << R"(text: "Murlane")" << QStringList{};
        QTest::newRow("binding to another property") << "symbol: root.symbol" << QStringList{};
        QTest::newRow("block")
            << "symbol: {\n  if (a) {\n    return \"checkmark\"\n  }\n  return \"xmark\"\n}\ntext: \"t\""
            << QStringList{"checkmark", "xmark"};
    }
    void scannerFindsEverySymbolOfABinding() {
        QFETCH(QString, qml);
        QFETCH(QStringList, symbols);
        QCOMPARE(symbolsIn(qml), symbols);
    }

    // The build's check that no view names a symbol the table lacks: every
    // QML file under src/ui.
    void everySymbolTheViewsNameIsKnown() {
        // Unknown names are collected, so one run reports them all with their files.
        QStringList unknown;
        int found = 0;
        QDirIterator files(QStringLiteral(MURLANE_SOURCE_DIR "/src/ui"), {QStringLiteral("*.qml")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            for (const QString& symbol : symbolsIn(QString::fromUtf8(file.readAll()))) {
                ++found;
                if (!Icons::find(symbol)) {
                    unknown << QStringLiteral("%1 in %2").arg(symbol, path);
                }
            }
        }
        QVERIFY2(unknown.isEmpty(),
                 qPrintable(QStringLiteral("no icon for: ") + unknown.join(QStringLiteral(", "))));
        // The components alone name several; none found means the scan broke.
        QVERIFY(found >= 5);
    }

    void glyphOfAnUnknownSymbolIsEmptyAndWarns() {
        Icons icons;
        // This must be set before glyph() runs; the test also fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no icon for the symbol name")));
        QCOMPARE(icons.glyph(QStringLiteral("gearshape.nope")), QString());
        QVERIFY(!icons.contains(QStringLiteral("gearshape.nope")));
    }

    void noSymbolAskedForIsSilent() {
        Icons icons;
        // The pattern matches even an empty message, so any warning from here to the end of the
        // test fails it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".?")));
        QCOMPARE(icons.glyph(QString()), QString());
    }

    void glyphIsTheCodePoint() {
        Icons icons;
        QCOMPARE(icons.glyph(QStringLiteral("gearshape")), QString(QChar(0xe8b8)));
        QCOMPARE(icons.family(), QStringLiteral("Material Icons"));
        QVERIFY(icons.contains(QStringLiteral("xmark")));
    }
};

MURLANE_VIEW_TEST_MAIN(TestIcons)
#include "tst_Icons.moc"
