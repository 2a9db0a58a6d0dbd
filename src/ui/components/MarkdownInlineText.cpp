/*
 * Turns inline Markdown into HTML by way of a flat list of nodes. Parser first indexes backticks,
 * quotes and parentheses, then reads the text from left to right, collecting plain characters and
 * adding nodes for markers, code and links. Delimiter runs are also chained by index, so that
 * processEmphasis can pair them and hang tags on them, first inside each finished link and at the
 * end over the rest. render() then writes the nodes in order and escapes their text. Every link
 * address passes through safeLink, and a rejected one leaves its source characters visible.
 */
#include "ui/components/MarkdownInlineText.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace murlane {

namespace {

// The values index both tag tables and the depth counters in render(), so the order must match the
// tables and styleCount must stay last.
enum Style { strong, emphasis, strikethrough, link, styleCount };

// The link entry is null because its opening tag carries an address; render() builds that tag
// itself and must not read this entry.
constexpr std::array<const char*, styleCount> openingTags{"<b>", "<i>", "<s>", nullptr};
constexpr std::array<const char*, styleCount> closingTags{"</b>", "</i>", "</s>", "</a>"};

// These are also the only characters a backslash can escape: "\*" gives "*", while "\a" keeps its
// backslash.
bool isAsciiPunctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Symbols count as punctuation too, so "€" next to a marker acts like a full stop. Taking a whole
// code point lets characters outside the 16-bit range, such as emoji, be classed correctly.
bool isPunctuation(char32_t c) {
    if (isAsciiPunctuation(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

// Used for the neighbours of markers; the Unicode category brings in the no-break space as well.
bool isWhiteSpace(char32_t c) {
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' ||
           QChar::category(c) == QChar::Separator_Space;
}

// Used for links, where only ASCII blanks separate the parts; a no-break space therefore stays
// part of an address.
bool isLinkSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// One piece of the parsed text. Emphasis never moves text around: a matched
// pair of markers only hangs its tags on the two delimiter runs, which keeps
// the list flat and every step a constant amount of work.
struct Node {
    enum class Type { text, delimiter, code, linkOpen, linkClose };
    Type type = Type::text;
    QString text{}; // text and code: the characters; linkOpen: the encoded address

    // A run of "*", "_" or "~".
    QChar marker{};
    int count = 0; // characters not used by a match, shown as written
    // The length as written. It stays fixed while count falls with each match, because the
    // multiple-of-three rule and the search limits depend on the full run.
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
    // Neighbours in the chain of runs still open to matching, as indexes into m_nodes, with -1 for
    // none. Pointers would break when the vector grows.
    int previousDelimiter = -1;
    int nextDelimiter = -1;
    QList<Style> closeTags{}; // innermost first
    QList<Style> openTags{};  // outermost first
};

class Parser {
public:
    // Only a reference to the text is kept, so the string must outlive the parser. The index has
    // to be complete before parse() looks up closers in it.
    explicit Parser(const QString& text)
        : m_text(text) {
        indexSource();
    }

    // Call it once per parser, since parse() appends to the node list and a second call would
    // write the text twice.
    QString render() {
        parse();
        // Without pre-wrap the line breaks and repeated spaces of the source would collapse, as
        // they do in ordinary HTML.
        QString out = QStringLiteral("<span style=\"white-space: pre-wrap\">");
        // Only the outermost tag of each style is written: nesting a style in
        // itself changes nothing on screen, and thousands of nested markers
        // then cost the text view nothing. The matched pairs are well nested,
        // so their outermost ones are too.
        std::array<int, styleCount> depth{};
        // An autolink inside a bracketed link nests two link nodes; the depth count then writes
        // only the outer address and its one closing tag.
        auto open = [&](Style style, const QString& href = {}) {
            if (depth[style]++ > 0)
                return;
            if (style == link)
                out += QStringLiteral("<a href=\"") + href.toHtmlEscaped() + QStringLiteral("\">");
            else
                out += QLatin1String(openingTags[style]);
        };
        auto close = [&](Style style) {
            if (--depth[style] == 0)
                out += QLatin1String(closingTags[style]);
        };
        for (const Node& node : m_nodes) {
            switch (node.type) {
            case Node::Type::text:
                out += node.text.toHtmlEscaped();
                break;
            case Node::Type::code:
                out += QStringLiteral("<code>") + node.text.toHtmlEscaped() + QStringLiteral("</code>");
                break;
            case Node::Type::linkOpen:
                open(link, node.text);
                break;
            case Node::Type::linkClose:
                close(link);
                break;
            case Node::Type::delimiter:
                // The order matters for a run that closes one pair and opens another. Markers left
                // over lie outside the pair they helped to form: "**a*" gives "*<i>a</i>" and
                // "*a**" gives "<i>a</i>*".
                for (Style style : node.closeTags)
                    close(style);
                out += QString(node.count, node.marker).toHtmlEscaped();
                for (Style style : node.openTags)
                    open(style);
                break;
            }
        }
        out += QStringLiteral("</span>");
        return out;
    }

private:
    struct Bracket {
        int node;
        int linksBefore; // a link made after this bracket opened disables it
    };

    // Plain characters gather in m_pending until the next node is pushed, so ordinary text makes
    // one node and not one per character.
    const QString& m_text;
    std::vector<Node> m_nodes;
    QString m_pending;
    int m_lastDelimiter = -1;
    // A stack of the "[" not yet closed, the innermost at the back.
    std::vector<Bracket> m_brackets;
    int m_linksMade = 0;
    // Where the maximal runs of backticks start, by length, for code spans.
    QHash<qsizetype, std::vector<qsizetype>> m_backtickRuns;
    // Unescaped quote and parenthesis positions, for link titles.
    std::vector<qsizetype> m_doubleQuotes;
    std::vector<qsizetype> m_singleQuotes;
    std::vector<qsizetype> m_parentheses;

    qsizetype size() const { return m_text.size(); }

    // A surrogate pair is joined into one code point, and a lone surrogate is returned as it is.
    // The index must lie inside the text.
    char32_t codePointAt(qsizetype index) const {
        const QChar c = m_text.at(index);
        if (c.isHighSurrogate() && index + 1 < size() && m_text.at(index + 1).isLowSurrogate())
            return QChar::surrogateToUcs4(c, m_text.at(index + 1));
        return c.unicode();
    }

    // Needs an index of at least 1, as it reads the character in front of it.
    char32_t codePointBefore(qsizetype index) const {
        const QChar c = m_text.at(index - 1);
        if (c.isLowSurrogate() && index >= 2 && m_text.at(index - 2).isHighSurrogate())
            return QChar::surrogateToUcs4(m_text.at(index - 2), c);
        return c.unicode();
    }

    qsizetype runLength(qsizetype index) const {
        qsizetype end = index;
        while (end < size() && m_text.at(end) == m_text.at(index))
            ++end;
        return end - index;
    }

    // Link titles and code spans are looked up instead of scanned for, so a
    // text full of unclosed ones stays linear.
    void indexSource() {
        // Walking forward keeps every position list in ascending order, which the binary search in
        // firstAfter relies on.
        for (qsizetype index = 0; index < size();) {
            const QChar c = m_text.at(index);
            if (c == u'`') {
                const qsizetype length = runLength(index);
                m_backtickRuns[length].push_back(index);
                index += length;
                continue;
            }
            // Both characters are stepped over, so an escaped quote or parenthesis cannot end a
            // title.
            if (c == u'\\' && index + 1 < size() && isAsciiPunctuation(m_text.at(index + 1).unicode())) {
                index += 2;
                continue;
            }
            if (c == u'"')
                m_doubleQuotes.push_back(index);
            else if (c == u'\'')
                m_singleQuotes.push_back(index);
            else if (c == u'(' || c == u')')
                m_parentheses.push_back(index);
            ++index;
        }
    }

    // The bound is inclusive: a position equal to `from` is found. Callers therefore pass the
    // index just after the opening mark.
    static std::optional<qsizetype> firstAfter(const std::vector<qsizetype>& positions, qsizetype from) {
        const auto found = std::lower_bound(positions.begin(), positions.end(), from);
        if (found == positions.end())
            return std::nullopt;
        return *found;
    }

    void flush() {
        if (m_pending.isEmpty())
            return;
        m_nodes.push_back(Node{.type = Node::Type::text, .text = m_pending});
        m_pending.clear();
    }

    // Pending text is flushed first, or it would end up behind the node it precedes. The returned
    // index stays valid, since nodes are never erased from the vector.
    int push(Node node) {
        flush();
        m_nodes.push_back(std::move(node));
        return int(m_nodes.size()) - 1;
    }

    void parse() {
        // Every branch moves the index on by at least one character, so the loop ends on any
        // input. Marks that form nothing go back into the text as written.
        qsizetype index = 0;
        while (index < size()) {
            const QChar c = m_text.at(index);
            if (c == u'\\') {
                if (index + 1 < size() && isAsciiPunctuation(m_text.at(index + 1).unicode())) {
                    // The character goes straight to the plain text, so it can no longer act as a
                    // marker or bracket.
                    m_pending += m_text.at(index + 1);
                    index += 2;
                } else {
                    m_pending += c;
                    ++index;
                }
            } else if (c == u'`') {
                index = codeSpan(index);
            } else if (c == u'*' || c == u'_' || c == u'~') {
                index = delimiterRun(index);
            } else if (c == u'[') {
                // The bracket gets a node of its own so that closeBracket can turn it into the
                // link's opening in place. If no link follows, it simply stays the text "[".
                m_brackets.push_back(
                    {push(Node{.type = Node::Type::text, .text = QStringLiteral("[")}), m_linksMade});
                ++index;
            } else if (c == u']') {
                index = closeBracket(index);
            } else if (c == u'<') {
                index = autolink(index);
            } else {
                m_pending += c;
                ++index;
            }
        }
        // The last text is still pending here; without this it would be missing from the output.
        flush();
        processEmphasis(-1);
    }

    qsizetype codeSpan(qsizetype index) {
        const qsizetype length = runLength(index);
        const auto runs = m_backtickRuns.constFind(length);
        // Only a run of the same length closes the span. In "``a`b``" the single backtick at 3 is
        // ignored, the run at 5 closes, the content is "a`b" and parsing goes on at 7.
        const std::optional<qsizetype> closer =
            runs == m_backtickRuns.cend() ? std::nullopt : firstAfter(*runs, index + length);
        if (!closer) {
            m_pending += QString(length, u'`');
            return index + length;
        }
        QString content = m_text.mid(index + length, *closer - index - length);
        // A line break inside code becomes a space, because pre-wrap would otherwise show it as a
        // break.
        content.replace(u'\n', u' ');
        // One space is taken from each side, so code can begin or end with a backtick: "`` `a` ``"
        // gives "`a`". Content made only of spaces is kept whole.
        if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
            content.count(u' ') != content.size())
            content = content.mid(1, content.size() - 2);
        push(Node{.type = Node::Type::code, .text = content});
        return *closer + length;
    }

    qsizetype delimiterRun(qsizetype index) {
        const QChar marker = m_text.at(index);
        const qsizetype length = runLength(index);
        // Three or more tildes strike nothing through.
        if (marker == u'~' && length > 2) {
            m_pending += QString(length, marker);
            return index + length;
        }
        // The start and end of the text count as spaces, so a marker at the very beginning can
        // open and one at the end can close.
        const char32_t before = index > 0 ? codePointBefore(index) : U' ';
        const char32_t after = index + length < size() ? codePointAt(index + length) : U' ';
        // A run leans on the text it touches: in "*a*" the first star is left flanking and the
        // second right flanking. In "a * b" the star is neither, so it can neither open nor close.
        const bool leftFlanking =
            !isWhiteSpace(after) && (!isPunctuation(after) || isWhiteSpace(before) || isPunctuation(before));
        const bool rightFlanking =
            !isWhiteSpace(before) && (!isPunctuation(before) || isWhiteSpace(after) || isPunctuation(after));
        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        // Underscores are stricter inside words: in "snake_case_name" each one flanks both ways
        // without punctuation beside it and stays text, while "a*b*c" does make the b italic.
        if (marker == u'_') {
            canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        }
        const int node = push(Node{.type = Node::Type::delimiter,
                                   .marker = marker,
                                   .count = int(length),
                                   .originalCount = int(length),
                                   .canOpen = canOpen,
                                   .canClose = canClose,
                                   .previousDelimiter = m_lastDelimiter});
        // The push above may have moved the nodes in memory, so the former tail is reached again
        // by its index.
        if (m_lastDelimiter >= 0)
            m_nodes[m_lastDelimiter].nextDelimiter = node;
        m_lastDelimiter = node;
        return index + length;
    }

    // Takes the run out of the chain only. The node stays in the list, so its tags and unused
    // markers are still written.
    void removeDelimiter(int node) {
        Node& removed = m_nodes[node];
        if (removed.previousDelimiter >= 0)
            m_nodes[removed.previousDelimiter].nextDelimiter = removed.nextDelimiter;
        if (removed.nextDelimiter >= 0)
            m_nodes[removed.nextDelimiter].previousDelimiter = removed.previousDelimiter;
        if (m_lastDelimiter == node)
            m_lastDelimiter = removed.previousDelimiter;
        removed.previousDelimiter = removed.nextDelimiter = -1;
    }

    static bool canPair(const Node& opener, const Node& closer) {
        if (opener.marker != closer.marker || !opener.canOpen)
            return false;
        // Tildes match only whole runs of equal length, so "~~a~" strikes nothing through.
        if (closer.marker == u'~')
            return opener.count == closer.count;
        // A run that can both open and close pairs with another only when the
        // lengths do not add up to a multiple of three, unless both are one.
        if ((opener.canClose || closer.canOpen) && (opener.originalCount + closer.originalCount) % 3 == 0 &&
            !(opener.originalCount % 3 == 0 && closer.originalCount % 3 == 0))
            return false;
        return true;
    }

    static int markerIndex(QChar marker) { return marker == u'*' ? 0 : marker == u'_' ? 1 : 2; }

    // Pairs the delimiter runs after `bottom` (a node index; -1 for all),
    // nearest opener first, and then forgets them all. The lowest opener
    // worth trying is remembered per kind of closer, so a text of closers
    // without openers is not searched again and again.
    void processEmphasis(int bottom) {
        int first = m_lastDelimiter;
        // An index above `bottom` means the run stands later in the text, as the chain follows
        // node order. With none there, nothing is left to pair.
        if (first <= bottom)
            return;
        while (m_nodes[first].previousDelimiter > bottom)
            first = m_nodes[first].previousDelimiter;

        // One limit per marker, per whether the closer can also open, and per its original length
        // modulo 3. These are the closer's properties canPair looks at; for tildes, lengths 1 and
        // 2 fall into different slots.
        int openersBottom[3][2][3];
        for (auto& byMarker : openersBottom)
            for (auto& byOpen : byMarker)
                std::fill(std::begin(byOpen), std::end(byOpen), bottom);

        int current = first;
        while (current >= 0) {
            // This reference and the one to the opener stay valid because nothing is pushed while
            // pairs are matched.
            Node& closer = m_nodes[current];
            if (!closer.canClose) {
                current = closer.nextDelimiter;
                continue;
            }
            int& lowest =
                openersBottom[markerIndex(closer.marker)][closer.canOpen ? 1 : 0][closer.originalCount % 3];
            int opener = closer.previousDelimiter;
            while (opener > bottom && opener > lowest && !canPair(m_nodes[opener], closer))
                opener = m_nodes[opener].previousDelimiter;
            if (opener <= bottom || opener <= lowest) {
                // Nothing before this closer suited its kind, so the next closer of that kind
                // stops searching here.
                lowest = closer.previousDelimiter;
                // The successor has to be read before removal, which resets the links of the
                // removed run to -1.
                const int next = closer.nextDelimiter;
                // A run that can also open stays in the chain, as a later closer may still need
                // it.
                if (!closer.canOpen)
                    removeDelimiter(current);
                current = next;
                continue;
            }
            Node& open = m_nodes[opener];
            int used = 0;
            Style style = emphasis;
            if (closer.marker == u'~') {
                used = closer.count;
                style = strikethrough;
            } else {
                // Two markers are used from each side when both have them, otherwise one.
                used = closer.count >= 2 && open.count >= 2 ? 2 : 1;
                style = used == 2 ? strong : emphasis;
            }
            open.count -= used;
            closer.count -= used;
            // A later pair on the same runs lies outside the earlier one, hence prepend here and
            // append below. For "***a***" the first round adds strong and the second emphasis,
            // giving "<i><b>a</b></i>".
            open.openTags.prepend(style);
            closer.closeTags.append(style);
            // Dropping the runs in between keeps pairs from crossing: "*a _b* c_" gives "<i>a
            // _b</i> c_". The depth counting in render() depends on this nesting.
            for (int between = open.nextDelimiter; between != current;) {
                const int next = m_nodes[between].nextDelimiter;
                removeDelimiter(between);
                between = next;
            }
            // An opener with markers left can serve a later closer. A closer with markers left is
            // tried again, since `current` has not moved.
            if (open.count == 0)
                removeDelimiter(opener);
            if (closer.count == 0) {
                const int next = closer.nextDelimiter;
                removeDelimiter(current);
                current = next;
            }
        }
        // Leftover runs are forgotten here, so a star inside a link's text cannot pair with one
        // after the link.
        while (m_lastDelimiter > bottom)
            removeDelimiter(m_lastDelimiter);
    }

    qsizetype closeBracket(qsizetype index) {
        if (m_brackets.empty()) {
            m_pending += u']';
            return index + 1;
        }
        const Bracket bracket = m_brackets.back();
        // The bracket is used up whether or not a link comes of it, so the next "]" belongs to the
        // one outside it.
        m_brackets.pop_back();
        // No link inside a link: a bracket that opened before the last link
        // was made closes as plain text.
        std::optional<std::pair<QString, qsizetype>> target;
        if (bracket.linksBefore == m_linksMade)
            target = inlineLink(index + 1);
        if (!target) {
            m_pending += u']';
            return index + 1;
        }
        flush();
        // The node's text changes from "[" to the address, so the bracket itself is no longer
        // shown.
        m_nodes[bracket.node].type = Node::Type::linkOpen;
        m_nodes[bracket.node].text = target->first;
        // Only runs after the bracket are paired now, which keeps emphasis inside the link's text
        // from reaching out of it.
        processEmphasis(bracket.node);
        push(Node{.type = Node::Type::linkClose});
        // This disables all brackets still open: they recorded a lower count, so their own "]"
        // will close as text.
        ++m_linksMade;
        return target->second;
    }

    QString unescaped(qsizetype begin, qsizetype end) const {
        QString result;
        result.reserve(end - begin);
        for (qsizetype at = begin; at < end; ++at) {
            // The bound is `end` and not the text's size, so a backslash in last place is kept and
            // nothing beyond the destination is read.
            if (m_text.at(at) == u'\\' && at + 1 < end && isAsciiPunctuation(m_text.at(at + 1).unicode()))
                ++at;
            result += m_text.at(at);
        }
        return result;
    }

    void skipLinkSpace(qsizetype& index) const {
        while (index < size() && isLinkSpace(m_text.at(index)))
            ++index;
    }

    // "(destination "title")" after the closing bracket: the safe address and
    // the index after the closing parenthesis, or nothing.
    std::optional<std::pair<QString, qsizetype>> inlineLink(qsizetype index) const {
        // The parenthesis must follow the "]" directly; "[a] (b)" is not a link.
        if (index >= size() || m_text.at(index) != u'(')
            return std::nullopt;
        qsizetype at = index + 1;
        skipLinkSpace(at);
        // Only the extent is found here; the address is read out once the
        // whole link has been recognised.
        qsizetype destinationStart = at;
        qsizetype destinationEnd = at;
        // The form in angle brackets may contain spaces, but a line break or a second "<" ends the
        // attempt.
        if (at < size() && m_text.at(at) == u'<') {
            ++at;
            destinationStart = at;
            while (at < size() && m_text.at(at) != u'>') {
                const QChar c = m_text.at(at);
                if (c == u'<' || c == u'\n' || c == u'\r')
                    return std::nullopt;
                // An escaped character is skipped as a pair, so "\>" does not end the address.
                at +=
                    c == u'\\' && at + 1 < size() && isAsciiPunctuation(m_text.at(at + 1).unicode()) ? 2 : 1;
            }
            if (at >= size())
                return std::nullopt;
            destinationEnd = at;
            ++at;
        } else {
            // Parentheses in a bare address must balance: in "(a(b)c)" the depth goes to 1 and
            // back to 0, and the last one ends the address "a(b)c". Nesting deeper than 32 is not
            // taken as a link.
            int depth = 0;
            while (at < size()) {
                const QChar c = m_text.at(at);
                if (isLinkSpace(c) || c.unicode() < 0x20 || c.unicode() == 0x7F)
                    break;
                if (c == u'\\' && at + 1 < size() && isAsciiPunctuation(m_text.at(at + 1).unicode())) {
                    at += 2;
                    continue;
                }
                if (c == u'(') {
                    if (++depth > 32)
                        return std::nullopt;
                } else if (c == u')') {
                    if (depth == 0)
                        break;
                    --depth;
                }
                ++at;
            }
            if (depth != 0)
                return std::nullopt;
            destinationEnd = at;
        }
        const qsizetype beforeSpace = at;
        skipLinkSpace(at);
        // A title counts only after at least one space. It is checked for its extent alone and its
        // text is not kept.
        if (at < size() && at > beforeSpace) {
            std::optional<qsizetype> closer;
            const QChar opening = m_text.at(at);
            if (opening == u'"') {
                closer = firstAfter(m_doubleQuotes, at + 1);
            } else if (opening == u'\'') {
                closer = firstAfter(m_singleQuotes, at + 1);
            } else if (opening == u'(') {
                closer = firstAfter(m_parentheses, at + 1);
                // The next unescaped parenthesis must be the closing one, so a title in
                // parentheses cannot contain another opening one.
                if (closer && m_text.at(*closer) != u')')
                    closer.reset();
            }
            if (opening == u'"' || opening == u'\'' || opening == u'(') {
                if (!closer)
                    return std::nullopt;
                at = *closer + 1;
                skipLinkSpace(at);
            }
        }
        if (at >= size() || m_text.at(at) != u')')
            return std::nullopt;
        // The address is checked last, and an empty result makes the whole link fall back to plain
        // text.
        const QString href = MarkdownInlineText::safeLink(unescaped(destinationStart, destinationEnd));
        if (href.isEmpty())
            return std::nullopt;
        return std::pair{href, at + 1};
    }

    // "<https://…>" and "<name@host>"; anything else after "<" is text.
    qsizetype autolink(qsizetype index) {
        qsizetype end = index + 1;
        // The scan also stops at the next "<", so a text such as "<<<<" is not scanned to its end
        // from each one.
        while (end < size()) {
            const QChar c = m_text.at(end);
            if (c == u'>' || c == u'<' || isLinkSpace(c) || c.unicode() < 0x20)
                break;
            ++end;
        }
        if (end < size() && m_text.at(end) == u'>' && end > index + 1) {
            const QString inside = m_text.mid(index + 1, end - index - 1);
            // Exactly one "@" that is neither first nor last, and no colon, makes it a mail
            // address; "mailto:" is then put in front for the link but not shown.
            const bool email = !inside.contains(u':') && inside.count(u'@') == 1 &&
                               !inside.startsWith(u'@') && !inside.endsWith(u'@');
            const QString href =
                MarkdownInlineText::safeLink(email ? QStringLiteral("mailto:") + inside : inside);
            if (!href.isEmpty()) {
                push(Node{.type = Node::Type::linkOpen, .text = href});
                // The text is pushed as one node without being parsed, so underscores or stars in
                // an address stay as written.
                push(Node{.type = Node::Type::text, .text = inside});
                push(Node{.type = Node::Type::linkClose});
                return end + 1;
            }
        }
        // Only the "<" is used up, and what follows is parsed in the normal way.
        m_pending += u'<';
        return index + 1;
    }
};

} // namespace

QString MarkdownInlineText::safeLink(const QString& destination) {
    const QString trimmed = destination.trimmed();
    const qsizetype colon = trimmed.indexOf(u':');
    // Catches both a missing and an empty scheme, so relative addresses give "".
    if (colon <= 0)
        return {};
    const QString scheme = trimmed.left(colon).toLower();
    if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
        return {};
    const QUrl url(trimmed, QUrl::TolerantMode);
    // QUrl stores the scheme in lower case, which is why it is compared with the lowered copy;
    // "HTTPS:" is therefore accepted.
    if (!url.isValid() || url.scheme() != scheme)
        return {};
    // A mail address has no host and must have a path, while a web address needs a host:
    // "https:foo" is rejected.
    if (scheme == u"mailto" ? url.path().isEmpty() : url.host().isEmpty())
        return {};
    // The result is plain ASCII with spaces and similar characters percent-encoded; render() still
    // escapes it for the attribute.
    return url.toString(QUrl::FullyEncoded);
}

// The parser lives only within this expression, so its reference to `markdown` stays valid. Empty
// input gives an empty span.
QString MarkdownInlineText::toRichText(const QString& markdown) {
    return Parser(markdown).render();
}

} // namespace murlane
