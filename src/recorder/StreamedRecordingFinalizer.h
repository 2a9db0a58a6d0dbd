#pragma once

#include "recorder/SaveEnding.h"
#include "recorder/SaveServices.h"

#include <QCoroTask>

namespace murlane {

class RecordingRun;

// Everything between the end of capture and the stored meeting for a
// recording whose segments were uploaded while it ran: wait for every
// append, complete the uploads, transcribe the call through an hour-long
// link to the uploaded audio, write the meeting memory, store the record
// here at every stage and twice in the cloud, deliver the webhook when the
// call asks for it, apply the call's retention choices and end the save.
//
// Nothing that reached cloud storage is deleted on a failure: the meeting
// is kept as failed with what was uploaded, so the library's retry can
// finish it from there. It hands back how the save ended; the run ends
// processing with it.
class StreamedRecordingFinalizer {
public:
    static QCoro::Task<SaveEnding> run(RecordingRun& run, SaveServices services);
};

} // namespace murlane
