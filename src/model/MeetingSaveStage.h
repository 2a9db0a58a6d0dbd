/*
 * Ties the stages of a save to the names stored in meeting files.
 */
#pragma once

#include "model/Enumerations.h"
#include "model/RawValueEnum.h"

namespace murlane {

// MeetingSaveStage itself is declared in model/Enumerations.h.

template <> struct RawValueTable<MeetingSaveStage> {
    // Changing a string makes MeetingRecord::fromJson() throw for files that hold the old name,
    // and a stage without an entry would be written as empty text.
    static constexpr std::array entries{
        std::pair{MeetingSaveStage::finalizing, "finalizing"},
        std::pair{MeetingSaveStage::transcribing, "transcribing"},
        std::pair{MeetingSaveStage::analyzing, "analyzing"},
        std::pair{MeetingSaveStage::storingMetadata, "storingMetadata"},
        std::pair{MeetingSaveStage::uploadingMedia, "uploadingMedia"},
        std::pair{MeetingSaveStage::deliveringWebhook, "deliveringWebhook"},
        std::pair{MeetingSaveStage::cleaningUp, "cleaningUp"},
        std::pair{MeetingSaveStage::complete, "complete"},
    };
};

} // namespace murlane
