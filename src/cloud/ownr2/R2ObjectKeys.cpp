/*
 * Builds object keys in layers: the prefix, then the meeting's folder, then a file name, so a
 * change to a lower layer moves every key above it.
 */
#include "cloud/ownr2/R2ObjectKeys.h"

#include "core/UuidText.h"

namespace murlane {

namespace {

QString inFolder(const QUuid& meetingID, const QString& name) {
    return R2ObjectKeys::meetingFolder(meetingID) + QLatin1Char('/') + name;
}

} // namespace

// Ends in a slash, whereas meetingFolder does not; inFolder adds the one before the file name.
QString R2ObjectKeys::meetingsPrefix() {
    return QStringLiteral("meetings/");
}

QString R2ObjectKeys::meetingFolder(const QUuid& meetingID) {
    return meetingsPrefix() + lowerCaseUuidText(meetingID);
}

QString R2ObjectKeys::media(const QUuid& meetingID, MeetingMediaKind kind) {
    return mediaFile(meetingID, kind,
                     kind == MeetingMediaKind::screen ? QStringLiteral("mp4") : QStringLiteral("m4a"));
}

// The extension comes without its dot: "mp4" for a screen recording gives "recording.mp4". Any
// kind other than screen is named as audio.
QString R2ObjectKeys::mediaFile(const QUuid& meetingID, MeetingMediaKind kind, const QString& extension) {
    return inFolder(meetingID, (kind == MeetingMediaKind::screen ? QStringLiteral("recording.")
                                                                 : QStringLiteral("audio.")) +
                                   extension);
}

QString R2ObjectKeys::transcript(const QUuid& meetingID) {
    return inFolder(meetingID, QStringLiteral("transcript.txt"));
}

QString R2ObjectKeys::manifest(const QUuid& meetingID) {
    return inFolder(meetingID, QStringLiteral("meeting.json"));
}

} // namespace murlane
