/*
 * Runs Markdown text through MarkdownNotes::blocks and compares the blocks with an expected list,
 * mostly from a table of small inputs. Each block is first flattened to one string by described,
 * so a wrong kind, number, label or text shows as a plain string difference. The expected strings
 * follow the format described writes, so the two have to change together. A separate test builds a
 * large input of long lines full of markers and looks at the block count and the last block
 * directly.
 */
#include "SuiteMain.h"
#include "ui/components/MarkdownNotes.h"

#include <QTest>

using namespace murlane;

namespace {

using Block = MarkdownNotes::Block;

// One line per block: the kind with its number or label, "|", the text.
QStringList described(const QList<Block>& blocks) {
    QStringList result;
    for (const Block& block : blocks) {
        // There is no default case: a block of a kind not named here adds no string, and the list
        // comes out shorter than expected.
        switch (block.kind) {
        case Block::Kind::header:
            // The level is filled in before the text is joined on, so a percent sequence in the
            // text cannot be taken for a placeholder.
            result.append(QStringLiteral("h%1|").arg(block.level) + block.text);
            break;
        case Block::Kind::bullet:
            result.append(QStringLiteral("bullet%1|").arg(block.indent) + block.text);
            break;
        case Block::Kind::numbered:
            result.append(QStringLiteral("numbered ") + block.label + u'|' + block.text);
            break;
        case Block::Kind::paragraph:
            result.append(QStringLiteral("p|") + block.text);
            break;
        case Block::Kind::divider:
            result.append(QStringLiteral("divider"));
            break;
        }
    }
    return result;
}

} // namespace

class tst_MarkdownNotes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocks_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty") << "" << QStringList{};
        // U+2028 is a line break here too, and lines holding just spaces or tabs give no block.
        QTest::newRow("blank lines only") << "\n  \n\t\n\u2028" << QStringList{};
        QTest::newRow("header after leading spaces") << "  ## Decisions" << QStringList{"h2|Decisions"};
        // A header takes one to four # followed by a space; otherwise the line stays a paragraph
        // and keeps its #.
        QTest::newRow("no space after #") << "#Decisions" << QStringList{"p|#Decisions"};
        QTest::newRow("five #") << "##### Decisions" << QStringList{"p|##### Decisions"};
        QTest::newRow("four #") << "#### Decisions" << QStringList{"h4|Decisions"};
        QTest::newRow("# alone") << "#" << QStringList{"p|#"};
        QTest::newRow("# and a space alone") << "# " << QStringList{"p|#"};
        // One space after the marker belongs to the marker; a further one is text.
        QTest::newRow("second space stays in a header") << "#  Two" << QStringList{"h1| Two"};
        QTest::newRow("dividers, also with spaces")
            << "---\n  ***  \n\t---" << QStringList{"divider", "divider", "divider"};
        QTest::newRow("four hyphens") << "----" << QStringList{"p|----"};
        // The first asterisk and its space form the bullet, which leaves "* *" as its text.
        QTest::newRow("spaced asterisks are a bullet") << "* * *" << QStringList{"bullet0|* *"};
        QTest::newRow("three bullet glyphs")
            << "- item\n* item\n\u2022 item" << QStringList{"bullet0|item", "bullet0|item", "bullet0|item"};
        // Two spaces make one level and level 3 is the deepest: 6 spaces give 3, while 8 and 12
        // would give 4 and 6 but stay at 3.
        QTest::newRow("indent levels by spaces")
            << "  - a\n    - b\n      - c\n        - d\n            - e"
            << QStringList{"bullet1|a", "bullet2|b", "bullet3|c", "bullet3|d", "bullet3|e"};
        // A tab counts as one character of indent, like a space: one tab is half a level and
        // rounds down to 0, two tabs give 1.
        QTest::newRow("a tab is one step")
            << "\t- one\n\t\t- two" << QStringList{"bullet0|one", "bullet1|two"};
        QTest::newRow("bullet text is not trimmed") << "- spaced  " << QStringList{"bullet0|spaced  "};
        // Unlike a #, a hyphen with its space counts even when no text follows.
        QTest::newRow("hyphen and space") << "- " << QStringList{"bullet0|"};
        QTest::newRow("hyphen alone") << "-" << QStringList{"p|-"};
        QTest::newRow("bold paragraph") << "**Owner:** Ana" << QStringList{"p|**Owner:** Ana"};
        // The label keeps its own dot or parenthesis, and takes one or two digits; with three the
        // line is a paragraph.
        QTest::newRow("numbered labels")
            << "1. Review\n12. Review\n3) Review"
            << QStringList{"numbered 1.|Review", "numbered 12.|Review", "numbered 3)|Review"};
        QTest::newRow("three digits") << "100. Review" << QStringList{"p|100. Review"};
        QTest::newRow("no space after the label") << "1.Review" << QStringList{"p|1.Review"};
        QTest::newRow("indented numbered item") << "   2. Review" << QStringList{"numbered 2.|Review"};
        QTest::newRow("second space stays in a numbered item")
            << "1.  Review" << QStringList{"numbered 1.| Review"};
        QTest::newRow("lines are never joined")
            << "First line\nsecond line" << QStringList{"p|First line", "p|second line"};
        QTest::newRow("paragraph trimmed") << " \t text \t" << QStringList{"p|text"};
        // The \r\n pair cannot show whether it is split once or twice, because a blank line in
        // between would give no block.
        QTest::newRow("every newline splits")
            << "a\r\nb\rc\u0085d\u2028e\u2029f\vg\fh"
            << QStringList{"p|a", "p|b", "p|c", "p|d", "p|e", "p|f", "p|g", "p|h"};
        QTest::newRow("raw HTML is only text")
            << "<script>alert(1)</script>" << QStringList{"p|<script>alert(1)</script>"};
        QTest::newRow("a header wins over a bullet") << "# - x" << QStringList{"h1|- x"};
        QTest::newRow("a divider wins over a bullet") << "***" << QStringList{"divider"};
        QTest::newRow("full notes")
            << "## Summary\n\nWe met.\n\n- Ana: slides\n  - draft first\n1. Ship\n---\n**Done**"
            << QStringList{"h2|Summary",       "p|We met.", "bullet0|Ana: slides", "bullet1|draft first",
                           "numbered 1.|Ship", "divider",   "p|**Done**"};
    }

    void blocks() {
        QFETCH(QString, markdown);
        QFETCH(QStringList, expected);
        QCOMPARE(described(MarkdownNotes::blocks(markdown)), expected);
    }

    void hostileLinesStayOneBlockEach() {
        // Replacing each pair of hyphens turns the 10000 characters into "- " repeated 5000 times,
        // a line that could be read as bullets nested 5000 deep.
        const QString nested = QString(10000, u'-').replace(QStringLiteral("--"), QStringLiteral("- "));
        QString notes;
        // Prefixes of 0 to 999 characters, so the lines end in the middle of a marker as often as
        // after one.
        for (int line = 0; line < 1000; ++line)
            notes += nested.left(line) + u'\n';
        const QList<Block> blocks = MarkdownNotes::blocks(notes + nested);
        QCOMPARE(blocks.size(), 1000); // 999 of the lines above (the first is empty) and the last
        QCOMPARE(blocks.last().kind, Block::Kind::bullet);
        // Just the first marker is taken; the other 9998 characters stay as text, the last space
        // included.
        QCOMPARE(blocks.last().text, nested.mid(2));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_MarkdownNotes)
#include "tst_MarkdownNotes.moc"
