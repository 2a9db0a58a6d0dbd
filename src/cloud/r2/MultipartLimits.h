#pragma once

#include <QtGlobal>

namespace murlane {

// The limits S3 sets on a multipart upload, which R2 keeps too. Every piece
// of code that cuts, sends, lists or checks parts takes them from here.
struct MultipartLimits {
    // Parts are numbered 1...10,000, so an upload has at most 10,000 parts.
    static constexpr int largestPartNumber = 10000;
    // Every part but the last is at least this large (5 MiB): the smallest
    // part an upload may be cut into.
    static constexpr qint64 smallestPartSize = qint64(5) * 1024 * 1024;
    // No part is larger (5 GiB).
    static constexpr qint64 largestPartSize = qint64(5) * 1024 * 1024 * 1024;
    // The largest object a single PUT may carry (5 GiB); a larger one goes in parts.
    static constexpr qint64 largestSinglePutSize = qint64(5) * 1024 * 1024 * 1024;

    static constexpr bool isPartNumber(qint64 number) { return number >= 1 && number <= largestPartNumber; }
};

} // namespace murlane
