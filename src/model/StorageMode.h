#pragma once

#include "model/Enumerations.h"
#include "model/RawValueEnum.h"

namespace murlane {

// StorageMode itself is declared in model/Enumerations.h.

template <> struct RawValueTable<StorageMode> {
    static constexpr std::array entries{
        std::pair{StorageMode::managed, "managed"},
        std::pair{StorageMode::ownR2, "ownR2"},
    };
    static constexpr bool listsAllCases = true;
};

// The identity of a case in lists and pickers: its raw value.
inline QString id(StorageMode mode) {
    return rawValue(mode);
}

} // namespace murlane
