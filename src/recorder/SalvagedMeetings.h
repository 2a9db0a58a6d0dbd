#pragma once

#include "cloud/streaming/MediaStreamingMediaResult.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

class CloudStorageManager;

// What the salvage of interrupted uploads changes in a meeting's record:
// the upload layer says what it kept and lost, the recorder's side writes
// it where the library shows it.
namespace SalvagedMeetings {

// The text of a meeting record whose recording a crash cut short.
QString interruptedMessage();
// The text of a meeting record whose recording waits on this computer.
QString keptLocallyMessage();

// The record of a recording that a crash cut short: its save failed with
// the transcript still to make, the media listed are safe in the cloud, so
// the library offers to finish it, and a record without a length takes the
// kept media's. What the salvage could not keep (`dropped`) is kept in the
// record's own field, which a later successful save leaves as it is. A
// saved meeting is left alone.
void markInterrupted(CloudStorageManager& manager, const QUuid& meetingID,
                     const QList<MediaStreamingMediaResult>& media, std::optional<double> keptSeconds,
                     const QString& dropped);
// The record of a recording kept on this computer: a meeting not saved yet
// says so, and that a retry sends it.
void markKeptLocally(CloudStorageManager& manager, const QUuid& meetingID);

} // namespace SalvagedMeetings

} // namespace murlane
