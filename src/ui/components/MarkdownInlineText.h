#pragma once

#include <QString>

namespace murlane {

// One block of the AI notes turned into rich text for a text view: emphasis
// ("*" and "_"), strong emphasis, strikethrough ("~~"), code spans and links,
// following the usual inline Markdown rules. The notes are a language model's
// output, so nothing in them is ever read as HTML: every character of the
// text arrives escaped, and only http, https and mailto destinations become
// links; any other link stays visible as the text that was written.
//
// The parser works in one pass over a flat list with explicit stacks, so
// hostile input (thousands of nested markers or brackets) costs linear time
// and no recursion. Runs of spaces are kept.
class MarkdownInlineText {
public:
    // The rich text of one block: the tags b, i, s, code and a href, inside a
    // span that keeps white space as written.
    static QString toRichText(const QString& markdown);

    // The link a destination may become, fully encoded; empty when it is not
    // an http, https or mailto address.
    static QString safeLink(const QString& destination);
};

} // namespace murlane
