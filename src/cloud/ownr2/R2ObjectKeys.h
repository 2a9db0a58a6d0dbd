#pragma once

#include "model/MeetingMediaKind.h"

#include <QString>
#include <QUuid>

namespace murlane {

// Where a meeting's objects lie in the user's own bucket: one folder per
// meeting, "meetings/<lower-case id>/", holding the recordings, the
// transcript and the manifest. Every part of the program that names an
// object goes through here, so the uploads, the library and the deletion
// agree on the layout.
class R2ObjectKeys {
public:
    // "meetings/": every meeting folder starts with it.
    static QString meetingsPrefix();
    // "meetings/<lower-case id>".
    static QString meetingFolder(const QUuid& meetingID);
    // The streamed recording: "recording.mp4" (screen) or "audio.m4a" (audio).
    static QString media(const QUuid& meetingID, MeetingMediaKind kind);
    // A recording file uploaded whole: "recording.<extension>" or "audio.<extension>".
    static QString mediaFile(const QUuid& meetingID, MeetingMediaKind kind, const QString& extension);
    // "transcript.txt", left by earlier versions.
    static QString transcript(const QUuid& meetingID);
    // "meeting.json".
    static QString manifest(const QUuid& meetingID);
};

} // namespace murlane
