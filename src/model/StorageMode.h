#pragma once

#include "model/RawValueEnum.h"

namespace murlane {

// Where a meeting's media and records are stored: Murlane Cloud (managed) or
// the user's own Cloudflare R2 bucket. Persisted by name in meeting records and
// under the setting "StorageMode"; the name is also its identity in lists.
enum class StorageMode { managed, ownR2 };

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
