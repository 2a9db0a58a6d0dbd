#pragma once

#include <QDateTime>
#include <QUrl>

namespace murlane {

// A time-limited link to one stored recording.
struct RemoteMediaAccess {
    QUrl url{};
    QDateTime expiresAt{};

    bool operator==(const RemoteMediaAccess&) const = default;
};

} // namespace murlane
