/*
 * Turns the latest upload progress into one status sentence and a yes-or-no warning. Both
 * functions read only their argument and keep no state. Each tests for missing progress first,
 * then for a failure or a notice, and only then weighs the bytes still waiting against the
 * buffer's limit, so a failed upload with an empty buffer still warns.
 */
#include "ui/panel/CloudUploadStatus.h"

#include <QLocale>

#include <algorithm>

namespace murlane {

namespace {

// Decimal units, as file managers show sizes.
QString byteCountText(qint64 bytes) {
    // One decimal in steps of 1000: 1,500,000 bytes read as 1.5 MB in an English locale.
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

QString CloudUploadStatus::text(const std::optional<MediaStreamingProgress>& progress) {
    if (!progress)
        return QStringLiteral("Preparing cloud upload");
    if (progress->state.is(MediaStreamingState::Phase::failed))
        return progress->state.message();
    // A full disk, or a cloud that cannot be reached: the call goes on, and the user is told how.
    if (progress->notice)
        return *progress->notice;
    if (progress->pendingBytes < 1)
        return progress->uploadedBytes < 1 ? QStringLiteral("Streaming securely")
                                           : QStringLiteral("Streaming securely \u00B7 caught up");
    const QString buffered = byteCountText(progress->pendingBytes);
    // Without a positive limit there is no ratio to form, and the plain buffered line at the end
    // is used.
    if (progress->maximumPendingBytes > 0) {
        const double ratio = double(progress->pendingBytes) / double(progress->maximumPendingBytes);
        // The higher threshold has to be tested first, since 0.95 passes both; 150 MB waiting of
        // 200 MB gives 0.75 and reaches only the slow line.
        if (ratio >= fallingBehindRatio)
            return QStringLiteral("Cloud connection is falling behind \u00B7 ") + buffered +
                   (progress->keepsLocalCopy
                        ? QStringLiteral(
                              " buffered \u00B7 the rest waits on this computer if it cannot catch up")
                        : QStringLiteral(
                              " buffered \u00B7 recording will stop before memory becomes unbounded"));
        if (ratio >= slowRatio)
            return QStringLiteral("Cloud connection is slow \u00B7 ") + buffered +
                   QStringLiteral(" buffered safely");
    }
    return QStringLiteral("Streaming \u00B7 ") + buffered + QStringLiteral(" buffered");
}

bool CloudUploadStatus::isBehind(const std::optional<MediaStreamingProgress>& progress) {
    if (!progress)
        return false;
    if (progress->state.is(MediaStreamingState::Phase::failed) || progress->notice)
        return true;
    // Keeps the division below from a zero limit.
    if (progress->maximumPendingBytes <= 0)
        return false;
    const double ratio = double(progress->pendingBytes) / double(progress->maximumPendingBytes);
    return std::min(ratio, 1.0) >= slowRatio;
}

} // namespace murlane
