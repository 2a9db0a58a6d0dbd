/*
 * Derives file paths purely from the arguments, without touching the disk or checking that
 * anything exists.
 */
#include "upload/MediaStreamingTailFiles.h"

#include <QDir>

namespace murlane::MediaStreamingTailFiles {

QString prefixOf(const QUuid& meetingID, MeetingMediaKind kind) {
    // Without braces the id takes 36 characters, so the dash lands at index 36, where listed()
    // expects it.
    return meetingID.toString(QUuid::WithoutBraces).toLower() + QLatin1Char('-') + rawValue(kind);
}

QString indexPath(const QString& folder, const QString& prefix) {
    return QDir(folder).filePath(prefix + QStringLiteral(".ends"));
}

QString partPath(const QString& folder, const QString& prefix, int number) {
    // The number is not zero-padded, so partNumbers() must sort as integers: by name, 10 precedes
    // 2.
    return QDir(folder).filePath(prefix + QLatin1Char('-') + QString::number(number) +
                                 QStringLiteral(".part"));
}

QString initPath(const QString& folder, const QString& prefix) {
    return QDir(folder).filePath(prefix + QStringLiteral(".init"));
}

} // namespace murlane::MediaStreamingTailFiles
