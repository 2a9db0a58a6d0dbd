#pragma once

#include "core/UserReadableError.h"

#include <QString>

namespace murlane {

// A file or folder that the program could not create, read, write, rename or
// remove. The message names what failed and why, for the user to read.
class FileSystemError : public UserReadableError {
public:
    explicit FileSystemError(QString message)
        : UserReadableError(std::move(message)) {}

    // "<what failed> "<path>": <the system's reason>"
    static FileSystemError fromErrno(const QString& action, const QString& path, int errorNumber);

    const QString& message() const { return userText(); }
};

} // namespace murlane
