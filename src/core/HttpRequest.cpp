/*
 * Works out how long a whole exchange may last, from the request's own setting or else its body
 * size.
 */
#include "core/HttpRequest.h"

#include <algorithm>

namespace murlane {

std::chrono::milliseconds effectiveDeadline(const HttpRequest& request, qint64 streamedBodySize) {
    if (request.deadline)
        return *request.deadline;
    qint64 bodySize = request.body.size();
    if (request.bodyDevice)
        bodySize = std::max<qint64>(request.bodySize >= 0 ? request.bodySize : streamedBodySize, 0);
    // Whole units only: a 100 KiB body adds one second.
    return std::chrono::minutes(10) + std::chrono::seconds(bodySize / (64 * 1024));
}

} // namespace murlane
