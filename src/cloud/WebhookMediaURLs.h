#pragma once

#include <QUrl>

#include <optional>

namespace murlane {

// The links to a meeting's recordings that a webhook delivery hands out: a
// time-limited cloud link or a local file. A missing one means the meeting
// has no such recording to offer.
struct WebhookMediaURLs {
    std::optional<QUrl> screen;
    std::optional<QUrl> audio;
};

} // namespace murlane
