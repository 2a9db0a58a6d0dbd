/*
 * Builds the errors a streaming session reports, pairing each Case with the finished English
 * sentence the user reads. The stream's kind and the chunk numbers are folded into that sentence
 * through the label helpers, while backpressure also keeps its raw byte counts, because equality
 * compares case, numbers and text. Errors caught from elsewhere pass through from(), which brings
 * them into the same type so that callers handle a single one.
 */
#include "upload/MediaStreamingError.h"

#include <QLocale>

namespace murlane {

namespace {

// Rounds to one decimal, so different counts can read alike: 5,000,000 and 5,010,000 bytes both
// show as 5.0 MB in an English locale.
QString byteCountText(qint64 bytes) {
    // A file size in the reader's own locale, decimal units as file managers show them.
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

MediaStreamingError::MediaStreamingError(Case errorCase, QString message, std::array<qint64, 3> numbers)
    : UserReadableError(std::move(message))
    , m_case(errorCase)
    , m_numbers(numbers) {}

QString MediaStreamingError::label(MeetingMediaKind kind) {
    // Any kind other than screen falls through to the voice wording.
    return kind == MeetingMediaKind::screen ? QStringLiteral("Screen recording")
                                            : QStringLiteral("Voice recording");
}

QString MediaStreamingError::lowerCaseLabel(MeetingMediaKind kind) {
    return label(kind).toLower();
}

QString MediaStreamingError::contentType(MeetingMediaKind kind) {
    return kind == MeetingMediaKind::screen ? QStringLiteral("video/mp4") : QStringLiteral("audio/mp4");
}

MediaStreamingError MediaStreamingError::mediaWasNotSelected(MeetingMediaKind kind) {
    // The braced return reaches the private constructor, which works only while that constructor
    // is not explicit.
    return {Case::mediaWasNotSelected,
            QStringLiteral("The %1 stream was not enabled for this recording.").arg(lowerCaseLabel(kind))};
}

MediaStreamingError MediaStreamingError::duplicateSequence(MeetingMediaKind kind, qint64 sequence) {
    return {Case::duplicateSequence,
            QStringLiteral("The %1 stream sent duplicate chunk %2.").arg(lowerCaseLabel(kind)).arg(sequence)};
}

MediaStreamingError MediaStreamingError::sequenceTooFarAhead(MeetingMediaKind kind, qint64 expected,
                                                             qint64 received, qint64 window) {
    // With chunk 10 expected and a window of 4, the session still takes chunk 13 but refuses 14,
    // since 14 - 10 reaches the window.
    return {
        Case::sequenceTooFarAhead,
        QStringLiteral("The %1 stream skipped too far ahead (expected %2, received %3; reorder window %4).")
            .arg(lowerCaseLabel(kind))
            .arg(expected)
            .arg(received)
            .arg(window)};
}

MediaStreamingError MediaStreamingError::sequenceGap(MeetingMediaKind kind, qint64 expected,
                                                     qint64 nextReceived) {
    return {Case::sequenceGap, QStringLiteral("The %1 stream is missing chunk %2 before chunk %3.")
                                   .arg(lowerCaseLabel(kind))
                                   .arg(expected)
                                   .arg(nextReceived)};
}

MediaStreamingError MediaStreamingError::backpressure(qint64 limit, qint64 pending, qint64 attempted) {
    // The sentence takes pending, attempted, limit, whereas the stored numbers run limit, pending,
    // attempted; keep both orders when editing.
    return {
        Case::backpressure,
        QStringLiteral("Cloud upload could not keep up. %1 is pending and the next %2 chunk would exceed the "
                       "%3 safety limit.")
            .arg(byteCountText(pending), byteCountText(attempted), byteCountText(limit)),
        {limit, pending, attempted}};
}

MediaStreamingError MediaStreamingError::invalidState(const QString& message) {
    return {Case::invalidState, message};
}

MediaStreamingError MediaStreamingError::emptyStream(MeetingMediaKind kind) {
    return {Case::emptyStream,
            QStringLiteral("The %1 stream ended before it produced any media.").arg(lowerCaseLabel(kind))};
}

MediaStreamingError MediaStreamingError::transport(const QString& message) {
    return {Case::transport, message};
}

MediaStreamingError MediaStreamingError::noMediaSelected() {
    return {Case::noMediaSelected,
            QStringLiteral("Choose at least one recording stream before starting cloud upload.")};
}

// The pointer must hold an exception, since rethrowing a null one is undefined behaviour.
MediaStreamingError MediaStreamingError::from(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const MediaStreamingError& streaming) {
        // Handlers are tried in order, so this one comes first to keep the Case and byte counts.
        return streaming;
    } catch (const std::exception&) {
        return transport(userReadableText(std::current_exception()));
    } catch (...) {
        return transport(QStringLiteral("Cloud upload failed for an unknown reason."));
    }
}

} // namespace murlane
