/*
 * Maps the save states to the names kept in meeting files; a new MeetingRecord starts as
 * processing until its creator says otherwise.
 */
#pragma once

#include "model/Enumerations.h"
#include "model/RawValueEnum.h"

namespace murlane {

// MeetingSaveStatus itself is declared in model/Enumerations.h.

template <> struct RawValueTable<MeetingSaveStatus> {
    static constexpr std::array entries{
        std::pair{MeetingSaveStatus::processing, "processing"},
        std::pair{MeetingSaveStatus::saved, "saved"},
        std::pair{MeetingSaveStatus::failed, "failed"},
    };
};

} // namespace murlane
