/*
 * Builds the message in one arg() call, so a "%3" inside a path is not taken for a placeholder.
 */
#include "model/FileSystemError.h"

#include <cstring>

namespace murlane {

FileSystemError FileSystemError::fromErrno(const QString& action, const QString& path, int errorNumber) {
    return FileSystemError(QStringLiteral("%1 \"%2\": %3")
                               .arg(action, path, QString::fromLocal8Bit(std::strerror(errorNumber))));
}

} // namespace murlane
