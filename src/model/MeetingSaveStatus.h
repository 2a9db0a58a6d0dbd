#pragma once

#include "model/RawValueEnum.h"

namespace murlane {

// Whether a meeting's save is running, finished or stopped.
enum class MeetingSaveStatus { processing, saved, failed };

template <> struct RawValueTable<MeetingSaveStatus> {
    static constexpr std::array entries{
        std::pair{MeetingSaveStatus::processing, "processing"},
        std::pair{MeetingSaveStatus::saved, "saved"},
        std::pair{MeetingSaveStatus::failed, "failed"},
    };
};

} // namespace murlane
