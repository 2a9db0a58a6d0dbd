/*
 * Captures only the path, so each call opens a fresh device, which the caller then owns.
 */
#include "core/FileBody.h"

#include <QFile>

namespace murlane {

std::function<QIODevice*()> fileBody(const QString& path) {
    return [path]() -> QIODevice* {
        auto* file = new QFile(path);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            return nullptr;
        }
        return file;
    };
}

} // namespace murlane
