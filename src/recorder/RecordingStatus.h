#pragma once

#include "model/CallPreferences.h"
#include "model/SavePhase.h"
#include "upload/MediaStreamingProgress.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// What the windows read of the recording side, carried from one recording
// to the next: the phase (starting, recording, processing), the running
// clock and levels, the last error, the save's phase, the running call's
// choices, the meeting saved last and the upload's progress. The recorder
// owns it; each RecordingRun writes it and announces every change through
// the recorder's signals.
struct RecordingStatus {
    bool isRecording = false;
    bool isProcessing = false;
    bool isStarting = false;
    double duration = 0;
    float micLevel = 0;
    float systemLevel = 0;
    std::optional<QString> lastErrorMessage;
    SavePhase savePhase;
    std::optional<CallPreferences> activeCallPreferences;
    std::optional<QUuid> lastSavedMeetingID;
    std::optional<MediaStreamingProgress> cloudUploadProgress;
};

} // namespace murlane
