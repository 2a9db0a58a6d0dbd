#pragma once

#include "cloud/CloudStorageContext.h"
#include "model/MeetingRecord.h"
#include "recorder/SaveServices.h"

#include <QCoroTask>

namespace murlane {

class RecordingRun;

// Sends a stored meeting whose webhook delivery failed to the webhook again,
// with the recordings held back for this retry (as links, or as files in a
// multipart form), marks the outcome on the record, applies the call's
// retention choices to those recordings and ends with a published phase. It
// never publishes failed: the meeting itself is safe either way.
class WebhookRedelivery {
public:
    // The library's action: checks that the meeting and the run allow it,
    // publishes that a delivery runs and starts it.
    static void retry(RecordingRun& run, const SaveServices& services, const MeetingRecord& record);
    static QCoro::Task<> run(RecordingRun& run, SaveServices services, MeetingRecord record,
                             CloudStorageContext context);
};

} // namespace murlane
