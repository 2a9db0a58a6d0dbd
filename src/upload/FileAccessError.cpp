/*
 * Turns a system error number into a readable file error.
 */
#include "upload/FileAccessError.h"

#include <cstring>

namespace murlane {

FileAccessError FileAccessError::fromErrno(const QString& action, const QString& path, int errorNumber) {
    // One arg() call for all three keeps a "%3" in the path literal.
    return FileAccessError(QStringLiteral("%1 \"%2\": %3")
                               .arg(action, path, QString::fromLocal8Bit(std::strerror(errorNumber))));
}

} // namespace murlane
