/*
 * Runs Markdown through MarkdownInlineText::toRichText() and judges the result in three ways:
 * against an exact expected string, against a small tag grammar in markupProblem(), and by what
 * QTextDocument makes of it. Expected strings leave out the white-space span, which inner() strips
 * before comparing. The hostile rows repeat markers up to thousands of times and also bound the
 * size of the output. Link destinations are tested on their own through safeLink(), where an empty
 * result means the destination was refused.
 */
#include "SuiteMain.h"
#include "ui/components/MarkdownInlineText.h"

#include <QRegularExpression>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

using namespace murlane;

namespace {

// The wrapper expected around the whole result, compared character for character by inner(). Its
// pre-wrap style keeps runs of spaces and tabs that HTML would otherwise collapse.
const QString prefix = QStringLiteral("<span style=\"white-space: pre-wrap\">");
const QString suffix = QStringLiteral("</span>");

// The rich text without the span that keeps white space.
QString inner(const QString& richText) {
    // QVERIFY and QCOMPARE cannot be used in a function that returns a value, so a missing span is
    // reported by a marker in the text, which then makes the caller's comparison fail and shows
    // what came instead.
    if (!richText.startsWith(prefix) || !richText.endsWith(suffix))
        return QStringLiteral("<no white-space span>") + richText;
    return richText.mid(prefix.size(), richText.size() - prefix.size() - suffix.size());
}

// Only our own tags, every one closed in order, and no markup character
// outside a tag: whatever the notes held, it arrived as text.
QString markupProblem(const QString& richText) {
    // Group 1 is the slash of a closing tag, group 2 the name and group 3 the attributes. A tag
    // with another name, such as `<script>`, does not match; it is left in the text between tags
    // and reported there.
    static const QRegularExpression tag(QStringLiteral("<(/?)(span|b|i|s|code|a)( [^<>]*)?>"));
    // The names of the tags still open, innermost last; `at` is where the last matched tag ended.
    QStringList open;
    qsizetype at = 0;
    QRegularExpressionMatchIterator tags = tag.globalMatch(richText);
    while (tags.hasNext()) {
        const QRegularExpressionMatch match = tags.next();
        const QString between = richText.mid(at, match.capturedStart() - at);
        // A raw double quote counts as markup too, since the converter is expected to write it as
        // `&quot;`. The excerpt is cut to 80 characters to keep failures on the huge inputs
        // readable.
        if (between.contains(u'<') || between.contains(u'>') || between.contains(u'"'))
            return QStringLiteral("markup in text: ") + between.left(80);
        at = match.capturedEnd();
        if (match.captured(1).isEmpty()) {
            // Only links and the white-space span may carry attributes.
            if (!match.captured(3).isEmpty() && match.captured(2) != u"a" && match.captured(2) != u"span")
                return QStringLiteral("attribute on ") + match.captured(0);
            // `<i><b>x</b></i>` pushes i and b, then pops b and i. With `<i><b>x</i>` the closing
            // i pops b, which is misnested. The isEmpty() test below has to come first, because
            // takeLast() needs a non-empty list.
            open.append(match.captured(2));
        } else if (open.isEmpty() || open.takeLast() != match.captured(2)) {
            return QStringLiteral("misnested ") + match.captured(0);
        }
    }
    if (!open.isEmpty())
        return QStringLiteral("unclosed ") + open.join(u',');
    // With no tags at all `at` is still 0, so this looks through the whole text.
    if (richText.mid(at).contains(u'<'))
        return QStringLiteral("markup after the last tag");
    // An empty string means no problem was found; callers compare with QString().
    return {};
}

// What a reader sees of the rich text in Qt's own text views.
QString shown(const QString& richText) {
    QTextDocument document;
    // Parsing as HTML decodes the entities and turns tags into formats, which toPlainText() then
    // drops.
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace

class tst_MarkdownInlineText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the Markdown and the rich text expected inside the wrapper. Where a construct
    // is refused or incomplete, the expected text is the source itself, escaped, so that nothing
    // the writer typed disappears.
    void toRichText_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "Hello there"
                               << "Hello there";
        QTest::newRow("strong label") << "**Owner:** Ana"
                                      << "<b>Owner:</b> Ana";
        QTest::newRow("emphasis both ways") << "*one* and _two_"
                                            << "<i>one</i> and <i>two</i>";
        QTest::newRow("strong with underscores") << "__both__"
                                                 << "<b>both</b>";
        QTest::newRow("strong inside emphasis") << "***both***"
                                                << "<i><b>both</b></i>";
        QTest::newRow("emphasis inside strong") << "**a *b* c**"
                                                << "<b>a <i>b</i> c</b>";
        QTest::newRow("strikethrough") << "~~gone~~ kept"
                                       << "<s>gone</s> kept";
        // Strikethrough takes exactly two tildes; a longer run is text.
        QTest::newRow("three tildes strike nothing") << "~~~no~~~"
                                                     << "~~~no~~~";
        QTest::newRow("code span escapes its text") << "run `a < b && c`"
                                                    << "run <code>a &lt; b &amp;&amp; c</code>";
        QTest::newRow("code span keeps markers") << "`*not* [a](https://x.org)`"
                                                 << "<code>*not* [a](https://x.org)</code>";
        // A code span closes only at a run of as many backticks as opened it, so the single one is
        // content. One space at each end is dropped.
        QTest::newRow("double backticks hold one") << "`` a ` b ``"
                                                   << "<code>a ` b</code>";
        // The run of two finds only a run of one, so both stay as text.
        QTest::newRow("unclosed backticks") << "``open `"
                                            << "``open `";
        // The ampersand must be escaped inside the attribute as well as in text.
        QTest::newRow("https link") << "see [the site](https://example.com/a?b=1&c=2)"
                                    << "see <a href=\"https://example.com/a?b=1&amp;c=2\">the site</a>";
        QTest::newRow("http link with title") << "[a](http://example.org \"Title\")"
                                              << "<a href=\"http://example.org\">a</a>";
        QTest::newRow("mailto link") << "[mail](mailto:ana@example.com)"
                                     << "<a href=\"mailto:ana@example.com\">mail</a>";
        // The scheme and host are lowered, while the path keeps its capital X.
        QTest::newRow("scheme in capitals") << "[a](HTTPS://Example.com/X)"
                                            << "<a href=\"https://example.com/X\">a</a>";
        QTest::newRow("link text with emphasis") << "[**bold** link](https://a.org)"
                                                 << "<a href=\"https://a.org\"><b>bold</b> link</a>";
        // Angle brackets allow a space in the destination, which reaches the attribute as %20.
        QTest::newRow("pointed destination with a space") << "[a](<https://a.org/x y>)"
                                                          << "<a href=\"https://a.org/x%20y\">a</a>";
        // The parenthesis opened after `C_` pairs with the first closing one, so only the last
        // ends the link.
        QTest::newRow("balanced parentheses in a destination")
            << "[w](https://en.wikipedia.org/wiki/C_(language))"
            << "<a href=\"https://en.wikipedia.org/wiki/C_(language)\">w</a>";
        // The quote becomes %22; left raw, it would end the href value and turn the rest into an
        // attribute.
        QTest::newRow("quote cannot leave the attribute")
            << "[x](https://a.org/\"onmouseover=alert(1))"
            << "<a href=\"https://a.org/%22onmouseover=alert(1)\">x</a>";
        QTest::newRow("javascript link stays text") << "[click](javascript:alert(1))"
                                                    << "[click](javascript:alert(1))";
        QTest::newRow("javascript in capitals stays text") << "[click](JavaScript:alert(document.cookie))"
                                                           << "[click](JavaScript:alert(document.cookie))";
        // Text left over from a refused link is escaped like any other, so the script tags arrive
        // as characters.
        QTest::newRow("data link stays text") << "[x](data:text/html,<script>alert(1)</script>)"
                                              << "[x](data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;)";
        QTest::newRow("file link stays text") << "[x](file:///etc/passwd)"
                                              << "[x](file:///etc/passwd)";
        QTest::newRow("relative link stays text") << "[x](/settings)"
                                                  << "[x](/settings)";
        QTest::newRow("http without a host stays text") << "[x](http://)"
                                                        << "[x](http://)";
        QTest::newRow("empty destination stays text") << "[x]()"
                                                      << "[x]()";
        QTest::newRow("brackets without a destination") << "[not a link] here"
                                                        << "[not a link] here";
        // Links do not nest: the inner one wins and the outer brackets and destination become
        // text.
        QTest::newRow("no link inside a link")
            << "[outer [inner](https://a.org)](https://b.org)"
            << "[outer <a href=\"https://a.org\">inner</a>](https://b.org)";
        QTest::newRow("autolink") << "<https://example.com/a>"
                                  << "<a href=\"https://example.com/a\">https://example.com/a</a>";
        // The mailto scheme is added to the href only; the visible text stays the bare address.
        QTest::newRow("mail autolink") << "<ana@example.com>"
                                       << "<a href=\"mailto:ana@example.com\">ana@example.com</a>";
        QTest::newRow("javascript autolink stays text") << "<javascript:alert(1)>"
                                                        << "&lt;javascript:alert(1)&gt;";
        QTest::newRow("raw HTML is text") << "<script>alert('x')</script>"
                                          << "&lt;script&gt;alert('x')&lt;/script&gt;";
        QTest::newRow("HTML tags are text") << "<b>bold</b> <img src=x onerror=alert(1)>"
                                            << "&lt;b&gt;bold&lt;/b&gt; &lt;img src=x onerror=alert(1)&gt;";
        // Entities are not decoded: the ampersand of `&lt;` is itself escaped, so the reader sees
        // `&lt;` as typed.
        QTest::newRow("entities stay as written") << "&lt;b&gt; & \"q\""
                                                  << "&amp;lt;b&amp;gt; &amp; &quot;q&quot;";
        QTest::newRow("unclosed emphasis") << "*unclosed and **more"
                                           << "*unclosed and **more";
        // The failed outer marker must not take the complete inner pair down with it.
        QTest::newRow("unclosed strong around closed emphasis") << "**a *b* c"
                                                                << "**a <i>b</i> c";
        QTest::newRow("intraword underscores") << "snake_case_name"
                                               << "snake_case_name";
        QTest::newRow("spaced asterisks") << "a * b * c"
                                          << "a * b * c";
        // The C++ literal doubles each backslash, so the input reads `\*not\*` and so on. Escaped
        // brackets open no link, which leaves the address as plain text, and the final pair yields
        // one backslash.
        QTest::newRow("escaped markers") << "\\*not\\* \\[x\\](https://a.org) \\` \\\\"
                                         << "*not* [x](https://a.org) ` \\";
        QTest::newRow("backslash before a letter stays") << "C:\\temp"
                                                         << "C:\\temp";
        QTest::newRow("runs of spaces kept") << " two  spaces\tand a tab"
                                             << " two  spaces\tand a tab";
        // The emoji takes two UTF-16 units, so each marker stands beside half of a surrogate pair
        // and must still open or close.
        QTest::newRow("emoji beside markers") << "*\U0001F600*"
                                              << "<i>\U0001F600</i>";
    }

    void toRichText() {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QString richText = MarkdownInlineText::toRichText(markdown);
        QCOMPARE(inner(richText), expected);
        // Also catches a row whose expected string is itself bad markup.
        QCOMPARE(markupProblem(richText), QString());
    }

    void hostileInput_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected"); // empty: only checked for markup

        // Big enough that recursion per nesting level could exhaust the stack and a rescan from
        // every opener would take quadratic time.
        const int n = 10000;
        // The 10,000 markers on each side could form 5,000 strong pairs, yet one tag is expected:
        // a style nested in itself is written once. In these rows `+` binds tighter than `<<`, so
        // each sum is a single column.
        QTest::newRow("10,000 nested strong markers")
            << QString(n, u'*') + u'x' + QString(n, u'*') << "<b>x</b>";
        QTest::newRow("10,000 nested brackets")
            << QString(n, u'[') + u'x' + QString(n, u']') << QString(n, u'[') + u'x' + QString(n, u']');
        QTest::newRow("10,000 nested links")
            << QStringLiteral("[").repeated(n) + u'x' + QStringLiteral("](https://a.org)").repeated(n)
            << QString();
        QTest::newRow("10,000 unclosed openers")
            << QStringLiteral("*a ").repeated(n) << QStringLiteral("*a ").repeated(n);
        QTest::newRow("10,000 closers without openers")
            << QStringLiteral("a* ").repeated(n) << QStringLiteral("a* ").repeated(n);
        // Half of n, because each repeat holds two markers: 5,000 repeats give 10,000 markers on
        // each side.
        QTest::newRow("alternating markers nested")
            << QStringLiteral("*_").repeated(n / 2) + u'x' + QStringLiteral("_*").repeated(n / 2)
            << QString();
        QTest::newRow("emphasis nested by words")
            << QStringLiteral("*a _b ").repeated(n / 2) + QStringLiteral("c_ d*").repeated(n / 2)
            << QString();
        // Every run has a different length, so none can close another and each search for a closer
        // fails. The runs add up to 9,870 backticks, and the 140 letters between them bring the
        // text to 10,010 characters.
        QTest::newRow("unclosed code spans of every length up to 140") << [] {
            QString text;
            for (int length = 1; length <= 140; ++length)
                text += QString(length, u'`') + u'x';
            return text;
        }() << QString();
        // A title's closing quote is the one at the end of the next repeat, where a bracket
        // follows and not the parenthesis that would complete the link.
        QTest::newRow("10,000 unclosed link titles")
            << QStringLiteral("[a](https://a.org \"").repeated(n) << QString();
        // Each repeat opens two parentheses and closes none, so no destination ever ends.
        QTest::newRow("10,000 unclosed destinations")
            << QStringLiteral("[a](https://a.org/(").repeated(n) << QString();
        QTest::newRow("10,000 angle brackets")
            << QStringLiteral("<a").repeated(n) << QStringLiteral("&lt;a").repeated(n);
        QTest::newRow("10,000 script tags")
            << QStringLiteral("<script>").repeated(n) << QStringLiteral("&lt;script&gt;").repeated(n);
    }

    void hostileInput() {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QString richText = MarkdownInlineText::toRichText(markdown);
        // This comes first because it applies to every row, also those without an exact
        // expectation.
        QCOMPARE(markupProblem(richText), QString());
        if (!expected.isEmpty())
            QCOMPARE(inner(richText), expected);
        // The output grows with the input, never with its nesting.
        QVERIFY2(richText.size() < 8 * markdown.size() + 200, qPrintable(QString::number(richText.size())));
    }

    void textViewsShowWhatWasWritten_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces and tab") << " two  spaces\tand a tab"
                                        << " two  spaces\tand a tab";
        // The tags are escaped on the way in and decoded by the document, so the text comes back
        // as it was written.
        QTest::newRow("markup as text") << "<b>x</b> & <script>"
                                        << "<b>x</b> & <script>";
        // The two spaces inside the code span must survive as well.
        QTest::newRow("styles removed") << "**a** *b* ~~c~~ `d  e` [f](https://a.org)"
                                        << "a b c d  e f";
    }

    void textViewsShowWhatWasWritten() {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(shown(MarkdownInlineText::toRichText(markdown)), expected);
    }

    void textViewsSeeTheStyles() {
        QTextDocument document;
        document.setHtml(
            MarkdownInlineText::toRichText(QStringLiteral("**b** *i* ~~s~~ [l](https://a.org)")));
        QTextCursor cursor(&document);
        // charFormat() describes the character before the cursor, so the cursor goes one past the
        // wanted position. The plain text is "b i s l", which puts the styled letters at 0, 2, 4
        // and 6 and the spaces between them at odd positions.
        auto formatAt = [&](int position) {
            cursor.setPosition(position + 1);
            return cursor.charFormat();
        };
        QCOMPARE(formatAt(0).fontWeight(), int(QFont::Bold));
        QVERIFY(formatAt(2).fontItalic());
        QVERIFY(formatAt(4).fontStrikeOut());
        QVERIFY(formatAt(6).isAnchor());
        QCOMPARE(formatAt(6).anchorHref(), QStringLiteral("https://a.org"));
        // The space after the strong letter must not be part of the link.
        QVERIFY(!formatAt(1).isAnchor());
    }

    // An accepted destination comes back as a URL; an empty expected string stands for a refusal.
    // Only http, https and mailto are accepted in these rows, and each needs something to point
    // to.
    void safeLink_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https") << "https://a.org/x"
                               << "https://a.org/x";
        QTest::newRow("http") << "http://a.org"
                              << "http://a.org";
        QTest::newRow("mailto") << "mailto:ana@a.org"
                                << "mailto:ana@a.org";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        // Leading spaces must not hide the scheme from the check.
        QTest::newRow("javascript with spaces") << "  javascript:alert(1)"
                                                << "";
        QTest::newRow("vbscript") << "vbscript:msgbox"
                                  << "";
        QTest::newRow("data") << "data:text/html,x"
                              << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        // A bare host name is refused; no scheme is guessed for it.
        QTest::newRow("no scheme") << "a.org"
                                   << "";
        QTest::newRow("relative") << "/x"
                                  << "";
        QTest::newRow("empty mailto") << "mailto:"
                                      << "";
        // Three slashes leave the host empty and make `/x` the path, so the accepted scheme alone
        // is not enough.
        QTest::newRow("no host") << "https:///x"
                                 << "";
    }

    void safeLink() {
        QFETCH(QString, destination);
        QFETCH(QString, expected);
        // A null and an empty QString compare equal, so either will do for a refusal.
        QCOMPARE(MarkdownInlineText::safeLink(destination), expected);
    }
};

// Q_OBJECT is used in a source file here, so the moc file has to be included below, once the class
// is complete.
MURLANE_TEST_MAIN(tst_MarkdownInlineText)
#include "tst_MarkdownInlineText.moc"
