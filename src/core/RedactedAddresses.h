#pragma once

#include <QString>

namespace murlane {

// A text for the log with every address in it stripped of what may carry a
// secret: its query and fragment become "?…", a user name and password
// "…@". Addresses are found however they are written: "scheme://…" and the
// program's own callbacks ("murlane:" and "murlane-dev:", with or without
// "//"), percent-encoded or decoded as QUrl::toString() gives them, spaces
// included, several in one text. A query runs to the quote or bracket that
// closes a quoted address, else over every word of its line that reads as
// part of a query (one with "=" or "&"), up to an address that starts a word
// of its own; punctuation that ends a sentence stays. A user part runs to the
// last "@" before the path, spaces and all. A decoded space inside the last
// value of an unquoted query cannot be told from the sentence going on: the
// word after it stays. The rest of the text stays as it is.
QString redactedAddresses(const QString& text);

} // namespace murlane
