#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace murlane {

// The retention and delivery choices of one call. A default-constructed value
// holds the built-in defaults for new calls: keep both recordings and store
// the transcript in the cloud, but send nothing to the webhook.
struct CallPreferences {
    bool keepScreenRecording = true;
    bool keepAudioRecording = true;
    bool storeTranscriptInCloud = true;
    bool sendToWebhook = false;

    static CallPreferences builtInDefaults() { return {}; }

    // Writes all four keys; reading requires all four.
    QJsonObject toJson() const;
    static CallPreferences fromJson(const QJsonObject& object);

    // The defaults for new calls as stored under the setting "CallPreferences"
    // (compact JSON bytes). Absent (empty) or undecodable bytes give the
    // built-in defaults, so a damaged setting never blocks a recording.
    QByteArray toStoredDefault() const;
    static CallPreferences fromStoredDefault(const QByteArray& bytes);

    bool operator==(const CallPreferences& other) const = default;
};

} // namespace murlane
