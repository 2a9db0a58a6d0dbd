#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace murlane {

// The AI notes of a meeting read line by line into blocks. The notes are
// written by a language model, so this is deliberately not a Markdown engine:
// every non-blank line is exactly one block, chosen by a small fixed grammar,
// and the text of a block is left for the inline renderer (MarkdownInlineText).
class MarkdownNotes {
public:
    struct Block {
        enum class Kind { header, bullet, numbered, paragraph, divider };

        Kind kind = Kind::paragraph;
        int level = 0;   // header: 1 to 4
        int indent = 0;  // bullet: 0 to 3
        QString label{}; // numbered: as written, "1." or "12)"
        QString text{};  // everything but a divider

        bool operator==(const Block&) const = default;
    };

    // The blocks of the notes, in order. Lines break at every newline
    // character (a CR LF pair gives an empty line between, which is dropped);
    // blank lines give no block.
    static QList<Block> blocks(const QString& markdown);
};

} // namespace murlane
