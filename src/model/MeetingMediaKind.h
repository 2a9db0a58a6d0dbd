#pragma once

#include "model/Enumerations.h"
#include "model/RawValueEnum.h"

namespace murlane {

// MeetingMediaKind itself is declared in model/Enumerations.h.

template <> struct RawValueTable<MeetingMediaKind> {
    static constexpr std::array entries{
        std::pair{MeetingMediaKind::screen, "screen"},
        std::pair{MeetingMediaKind::audio, "audio"},
    };
    static constexpr bool listsAllCases = true;
};

// The identity of a case in lists and pickers: its raw value.
inline QString id(MeetingMediaKind kind) {
    return rawValue(kind);
}

} // namespace murlane
