/*
 * Works out what a failed save can be retried from. forRecord() tries the sources in a fixed
 * order, local copies of unsent media, then cloud media, then the local screen file, and returns
 * at the first that applies; without one it gives a reason to show the user.
 */
#include "recorder/MeetingSaveRecovery.h"

#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QDir>
#include <QFileInfo>

namespace murlane {

// With the home folder /home/user, /home/user/a.mov becomes ~/a.mov, while /home/user2/a.mov stays
// whole because the slash must match too. Only the home folder is cleaned, not `path`. A home of
// "/" shortens no path below it.
QString MeetingSaveRecovery::abbreviatingHome(const QString& path, const QString& homeFolder) {
    const QString home = QDir::cleanPath(homeFolder.isEmpty() ? QDir::homePath() : homeFolder);
    if (path == home)
        return QStringLiteral("~");
    if (home != QStringLiteral("/") && path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

MeetingSaveRecovery MeetingSaveRecovery::forRecord(const MeetingRecord& record, const QString& homeFolder,
                                                   const QString& tailFolder) {
    MeetingSaveRecovery recovery;
    // A save that has not failed gets neither a source nor a reason.
    if (record.saveStatus != MeetingSaveStatus::failed)
        return recovery;
    // What waits on this computer goes first: the cloud may hold only part of it.
    const QString copies =
        tailFolder.isEmpty() ? MediaStreamingUploadJournal::shared().tailFolder() : tailFolder;
    // One kind with a copy is enough; the result does not say which.
    for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
        if (MediaStreamingTailReader::mayHoldMedia(copies, record.id, kind)) {
            recovery.localCopyAvailable = true;
            return recovery;
        }
    }
    // Uploaded media win over a local file: the cloud copy is what the save
    // of a streamed recording works from.
    if (record.hasAudioRecording || record.hasScreenRecording) {
        recovery.cloudMediaAvailable = true;
        return recovery;
    }
    // A missing path and an empty one are treated alike.
    const QString path = record.localScreenPath.value_or(QString());
    if (path.isEmpty()) {
        recovery.unavailableReason =
            QStringLiteral("No part of this call's recording was kept, in your cloud "
                           "storage or on this computer, so there is nothing to "
                           "retry. You can delete this meeting.");
        return recovery;
    }
    // A folder at this path counts as missing too.
    if (!QFileInfo(path).isFile()) {
        recovery.unavailableReason =
            QStringLiteral("Retry is unavailable because the local recovery recording is missing from ") +
            abbreviatingHome(path, homeFolder) +
            QStringLiteral(". Restore that file, then reopen the meeting.");
        return recovery;
    }
    recovery.screenURL = QUrl::fromLocalFile(path);
    return recovery;
}

} // namespace murlane
