#pragma once

#include <QByteArray>

#include <cstdint>

namespace murlane {

// One mixed chunk of call audio: 32-bit float mono samples at 48 kHz in
// little-endian order, 4 bytes per frame. `presentationTime` is the host-clock
// time (nanoseconds) of its first frame. `frameCount` is 4800 (0.1 s) except
// for the last chunk of a finish, which may be shorter.
struct TimestampedPCMChunk {
    QByteArray data;
    std::int64_t presentationTime = 0;
    int frameCount = 0;

    bool operator==(const TimestampedPCMChunk&) const = default;
};

} // namespace murlane
