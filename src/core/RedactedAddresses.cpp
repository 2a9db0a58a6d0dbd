#include "core/RedactedAddresses.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace murlane {

namespace {

// One stretch of the text to leave out, and what stands in its place.
struct Cut {
    qsizetype from = 0;
    qsizetype to = 0;
    bool query = false; // else a user name and password
};

// Where an address starts, past its "scheme://" (or the callback's "murlane:").
struct Address {
    qsizetype start = 0;
    qsizetype afterScheme = 0;
    bool hierarchical = false;
    // The quote or bracket right before it, if any.
    QChar opener;
    // Whether it begins a word of its own, and so ends the address before it.
    bool startsWord = false;
};

bool isOpener(QChar c) {
    return QStringView(u"'\"`(<[{").contains(c);
}

QChar closerOf(QChar opener) {
    switch (opener.unicode()) {
    case u'(':
        return QLatin1Char(')');
    case u'<':
        return QLatin1Char('>');
    case u'[':
        return QLatin1Char(']');
    case u'{':
        return QLatin1Char('}');
    default:
        return opener;
    }
}

// What closes a sentence or a quote after an address rather than belonging to it.
bool isTrailing(QChar c) {
    return QStringView(u"'\"`)]}>.,;:!?").contains(c);
}

QList<Address> addressesIn(const QString& text) {
    static const QRegularExpression start(QStringLiteral(
        R"((?<![A-Za-z0-9+.\-])(?:[A-Za-z][A-Za-z0-9+.\-]*://|(?i:murlane(?:-dev)?):(?=\S)))"));
    QList<Address> found;
    QRegularExpressionMatchIterator matches = start.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        Address address;
        address.start = match.capturedStart();
        address.afterScheme = match.capturedEnd();
        address.hierarchical = match.capturedView().endsWith(u"//");
        if (!address.hierarchical && QStringView(text).mid(address.afterScheme).startsWith(u"//")) {
            address.afterScheme += 2;
            address.hierarchical = true;
        }
        const QChar before = address.start > 0 ? text.at(address.start - 1) : QChar();
        if (isOpener(before))
            address.opener = before;
        address.startsWord = address.start == 0 || before.isSpace() || isOpener(before);
        found.append(address);
    }
    return found;
}

qsizetype firstOf(const QString& text, QStringView characters, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        if (characters.contains(text.at(i)))
            return i;
    }
    return to;
}

// The end of a query that starts at `mark`, an address's reach being `reach`.
qsizetype queryEnd(const QString& text, const Address& address, qsizetype mark, qsizetype reach) {
    if (!address.opener.isNull()) {
        const qsizetype closer = text.lastIndexOf(closerOf(address.opener), reach - 1);
        if (closer > mark)
            return closer;
    }
    // Decoded, a query may hold spaces: it goes on over each later word
    // that holds a separator of its items or of a name and its value.
    qsizetype end = mark;
    while (end < reach && !text.at(end).isSpace())
        ++end;
    for (qsizetype at = end; at < reach;) {
        while (at < reach && text.at(at).isSpace())
            ++at;
        const qsizetype wordStart = at;
        while (at < reach && !text.at(at).isSpace())
            ++at;
        const QStringView word = QStringView(text).mid(wordStart, at - wordStart);
        if (word.contains(u'=') || word.contains(u'&'))
            end = at;
    }
    while (end > mark + 1 && isTrailing(text.at(end - 1)))
        --end;
    return end;
}

} // namespace

QString redactedAddresses(const QString& text) {
    if (!text.contains(QLatin1Char(':')))
        return text;
    const QList<Address> addresses = addressesIn(text);
    if (addresses.isEmpty())
        return text;
    QList<Cut> cuts;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const Address& address = addresses.at(i);
        qsizetype reach = text.indexOf(QLatin1Char('\n'), address.afterScheme);
        if (reach < 0)
            reach = text.size();
        for (qsizetype j = i + 1; j < addresses.size(); ++j) {
            const Address& next = addresses.at(j);
            if (next.startsWord) {
                reach = std::min(reach, next.start - (next.opener.isNull() ? 0 : 1));
                break;
            }
        }
        qsizetype pathStart = address.afterScheme;
        if (address.hierarchical) {
            // Decoded, a password may hold spaces too: the user part runs to
            // the last "@" before the path, however far.
            const qsizetype authorityEnd = firstOf(text, u"/?#", address.afterScheme, reach);
            const qsizetype at = text.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
            if (authorityEnd > address.afterScheme && at >= address.afterScheme)
                cuts.append({address.afterScheme, at + 1, false});
            pathStart = authorityEnd;
        }
        // A "?" that ends a question is no query.
        qsizetype mark = -1;
        for (qsizetype k = pathStart; k + 1 < reach; ++k) {
            if ((text.at(k) == QLatin1Char('?') || text.at(k) == QLatin1Char('#')) &&
                !text.at(k + 1).isSpace()) {
                mark = k;
                break;
            }
        }
        if (mark < 0)
            continue;
        const qsizetype end = queryEnd(text, address, mark, reach);
        if (end > mark + 1)
            cuts.append({mark, end, true});
    }
    if (cuts.isEmpty())
        return text;
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.from < b.from; });
    QString redacted;
    redacted.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype i = 0; i < cuts.size();) {
        Cut cut = cuts.at(i++);
        // A cut inside another (an address within a query) goes with it.
        while (i < cuts.size() && cuts.at(i).from < cut.to)
            cut.to = std::max(cut.to, cuts.at(i++).to);
        redacted += QStringView(text).mid(copied, cut.from - copied);
        redacted += cut.query ? QStringLiteral("?\u2026") : QStringLiteral("\u2026@");
        copied = cut.to;
    }
    redacted += QStringView(text).mid(copied);
    return redacted;
}

} // namespace murlane
