#pragma once

#include "recorder/LegacyRecordingArtifacts.h"
#include "recorder/SaveServices.h"

#include <QCoroTask>

namespace murlane {

class RecordingRun;

// Turns a call that exists only as local recording files into a stored
// meeting, in one run: the record locally and in the chosen cloud, the kept
// recordings uploaded, the transcript from the local file (and its file
// beside the recording when the call stores it), the meeting notes, the
// final record, the webhook with both recordings when the call asks for it,
// and the call's retention choices applied to the local files.
//
// The record is written before and after every step, so the library always
// shows how far the save came. The run ends complete (with a warning when
// the meeting notes or the webhook failed) or stops through the run's
// failProcessing() with the text of what failed; a stop deletes no file and
// keeps the pending meeting, so the panel's retry can run it again. The
// meeting, its files and how the save ends are the run's.
class LegacyRecordingSave {
public:
    static QCoro::Task<> run(RecordingRun& run, SaveServices services, LegacyRecordingArtifacts artifacts);
};

} // namespace murlane
