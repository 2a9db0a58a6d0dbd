#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace murlane {

// The value of the first query item called name in a callback URL, decoded;
// none when there is no such item or it has no "=" (an item with "=" and
// nothing after it gives the empty text).
std::optional<QString> firstQueryValue(const QUrl& url, const QString& name);

} // namespace murlane
