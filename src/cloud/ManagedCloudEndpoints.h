#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace murlane {

// The Murlane Cloud meetings endpoints, built on the managed API base URL.
// Paths are appended to whatever path the base URL has.
class ManagedCloudEndpoints {
public:
    // base + "/" + component (the component may hold "/").
    static QUrl appendingPath(const QUrl& base, const QString& component);

    // "v1/meetings" with "offset" and, for a non-empty query, "q".
    static QUrl meetingsPage(const QUrl& base, qint64 offset, const std::optional<QString>& query);

    // "v1/meetings/<lower-case id>"; none for the null UUID, so no outside
    // value can choose the path.
    static std::optional<QUrl> meeting(const QUrl& base, const QUuid& id);
};

} // namespace murlane
