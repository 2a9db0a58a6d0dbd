#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace murlane {

// What run() throws, as its text; "(no error)" when it throws nothing.
inline QString errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no error)");
}

} // namespace murlane
