#include "ui/components/MarkdownNotes.h"

namespace murlane {

namespace {

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// Spaces, tabs and the other space separators; newlines are gone by now.
bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// What a regular expression's \s takes at the start of a line without newlines.
bool isLeadingWhiteSpace(QChar c) {
    return isHorizontalSpace(c) || c.unicode() == 0x000B || c.unicode() == 0x000C;
}

QString trimmedHorizontally(const QString& line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isHorizontalSpace(line.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

using Block = MarkdownNotes::Block;

// One to four "#" and a space, at the start of the trimmed line.
std::optional<Block> header(const QString& trimmed) {
    int level = 0;
    while (level < trimmed.size() && level <= 4 && trimmed.at(level) == u'#')
        ++level;
    if (level < 1 || level > 4 || level >= trimmed.size() || trimmed.at(level) != u' ')
        return std::nullopt;
    return Block{.kind = Block::Kind::header, .level = level, .text = trimmed.mid(level + 1)};
}

// Any leading white space, a "-", "*" or "•", and a space, in the line as it
// stands. Each leading space or tab is one step; two steps are one level.
std::optional<Block> bullet(const QString& line) {
    qsizetype marker = 0;
    while (marker < line.size() && isLeadingWhiteSpace(line.at(marker)))
        ++marker;
    if (marker + 1 >= line.size() || line.at(marker + 1) != u' ')
        return std::nullopt;
    const QChar glyph = line.at(marker);
    if (glyph != u'-' && glyph != u'*' && glyph != u'\u2022')
        return std::nullopt;
    int steps = 0;
    while (steps < line.size() && (line.at(steps) == u' ' || line.at(steps) == u'\t'))
        ++steps;
    return Block{.kind = Block::Kind::bullet, .indent = std::min(steps / 2, 3), .text = line.mid(marker + 2)};
}

// One or two decimal digits, "." or ")", and a space, at the start of the
// trimmed line.
std::optional<Block> numbered(const QString& trimmed) {
    qsizetype digits = 0;
    while (digits < trimmed.size() && digits <= 2 && trimmed.at(digits).isDigit())
        ++digits;
    if (digits < 1 || digits > 2 || digits + 1 >= trimmed.size())
        return std::nullopt;
    const QChar mark = trimmed.at(digits);
    if ((mark != u'.' && mark != u')') || trimmed.at(digits + 1) != u' ')
        return std::nullopt;
    return Block{
        .kind = Block::Kind::numbered, .label = trimmed.left(digits + 1), .text = trimmed.mid(digits + 2)};
}

std::optional<Block> blockOf(const QString& line) {
    const QString trimmed = trimmedHorizontally(line);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed == u"---" || trimmed == u"***")
        return Block{.kind = Block::Kind::divider};
    if (auto block = header(trimmed))
        return block;
    if (auto block = bullet(line))
        return block;
    if (auto block = numbered(trimmed))
        return block;
    return Block{.kind = Block::Kind::paragraph, .text = trimmed};
}

} // namespace

QList<MarkdownNotes::Block> MarkdownNotes::blocks(const QString& markdown) {
    QList<Block> result;
    qsizetype start = 0;
    for (qsizetype index = 0; index <= markdown.size(); ++index) {
        if (index < markdown.size() && !isNewline(markdown.at(index)))
            continue;
        if (auto block = blockOf(markdown.mid(start, index - start)))
            result.append(std::move(*block));
        start = index + 1;
    }
    return result;
}

} // namespace murlane
