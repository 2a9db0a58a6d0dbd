/*
 * Converts a call's four choices to and from JSON. The plain pair is strict: one missing, null or
 * non-boolean key makes the read throw. The stored-default pair wraps it and answers a failed read
 * with the built-in values.
 */
#include "model/CallPreferences.h"

#include "model/JsonCoding.h"
#include "model/ModelLogging.h"

namespace murlane {

QJsonObject CallPreferences::toJson() const {
    return QJsonObject{
        {QLatin1StringView("keepScreenRecording"), keepScreenRecording},
        {QLatin1StringView("keepAudioRecording"), keepAudioRecording},
        {QLatin1StringView("storeTranscriptInCloud"), storeTranscriptInCloud},
        {QLatin1StringView("sendToWebhook"), sendToWebhook},
    };
}

CallPreferences CallPreferences::fromJson(const QJsonObject& object) {
    return CallPreferences{
        .keepScreenRecording = json::requireBool(object, QLatin1StringView("keepScreenRecording")),
        .keepAudioRecording = json::requireBool(object, QLatin1StringView("keepAudioRecording")),
        .storeTranscriptInCloud = json::requireBool(object, QLatin1StringView("storeTranscriptInCloud")),
        .sendToWebhook = json::requireBool(object, QLatin1StringView("sendToWebhook")),
    };
}

QByteArray CallPreferences::toStoredDefault() const {
    return json::compactBytes(toJson());
}

CallPreferences CallPreferences::fromStoredDefault(const QByteArray& bytes) {
    // A setting that was never written is normal, so it returns before the parse and logs no
    // warning.
    if (bytes.isEmpty())
        return builtInDefaults();
    try {
        // Broken JSON and a single bad key end alike: the readable choices are dropped too, never
        // mixed with defaults.
        return fromJson(json::objectFromBytes(bytes));
    } catch (const JsonDecodeError& error) {
        qCWarning(lcModel).noquote() << "The stored call preferences were unreadable; using the defaults:"
                                     << error.userText();
        return builtInDefaults();
    }
}

} // namespace murlane
