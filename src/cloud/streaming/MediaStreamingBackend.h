#pragma once

#include "model/RawValueEnum.h"

namespace murlane {

// The backend that began a multipart upload; stored by name with the upload.
enum class MediaStreamingBackend { managed, ownR2 };

template <> struct RawValueTable<MediaStreamingBackend> {
    static constexpr std::array entries{
        std::pair{MediaStreamingBackend::managed, "managed"},
        std::pair{MediaStreamingBackend::ownR2, "ownR2"},
    };
    static constexpr bool listsAllCases = true;
};

} // namespace murlane
