#pragma once

#include "model/MeetingRecord.h"
#include "recorder/SaveServices.h"

#include <QCoroTask>

namespace murlane {

class RecordingRun;

// Finishes the save of a streamed meeting whose earlier save failed after
// some of its media had reached cloud storage. It starts from the stored
// record and redoes only what the record lacks (transcript, meeting memory,
// webhook), writes the record here at every stage and to the cloud, applies
// the call's retention choices to the media in cloud storage and ends with
// finishProcessing(). It reports through the record alone: a stop lands in
// the record's errorMessage behind "Cloud recovery stopped: ", the problems
// that did not stop it in the saved record's errorMessage.
class CloudMeetingRecovery {
public:
    static QCoro::Task<> run(RecordingRun& run, SaveServices services, MeetingRecord record);
};

} // namespace murlane
