#pragma once

#include "model/MeetingRecord.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace murlane {

// Whether a failed meeting can be saved again, and from what: the copy of
// its recording kept on this computer because the cloud could not take it
// (sent first, then the save goes on from the cloud), the media that were
// uploaded while it was recorded, a local screen recording on this
// computer, or nothing, with the sentence that says why. At most one of the
// four is set; a meeting that did not fail gets none.
struct MeetingSaveRecovery {
    std::optional<QUrl> screenURL;
    bool cloudMediaAvailable = false;
    bool localCopyAvailable = false;
    std::optional<QString> unavailableReason;

    // Asks the file system whether the local screen recording exists, and
    // whether `tailFolder` (empty: the upload journal's own) holds a copy of
    // the recording. homeFolder: the folder shown as "~"; empty means the user's home.
    static MeetingSaveRecovery forRecord(const MeetingRecord& record, const QString& homeFolder = {},
                                         const QString& tailFolder = {});
    // The path with the home folder written as "~".
    static QString abbreviatingHome(const QString& path, const QString& homeFolder = {});

    bool operator==(const MeetingSaveRecovery&) const = default;
};

} // namespace murlane
