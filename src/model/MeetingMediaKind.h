#pragma once

#include "model/RawValueEnum.h"

namespace murlane {

// Which of a meeting's two recordings is meant. It has no JSON form of its own:
// where a kind is stored, its name is stored; the name is also its identity.
enum class MeetingMediaKind { screen, audio };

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
