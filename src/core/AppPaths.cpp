#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace murlane {

AppPaths::Variant AppPaths::variant() {
#if MURLANE_DEV_VARIANT
    return Variant::development;
#else
    return Variant::release;
#endif
}

QString AppPaths::folderName(Variant variant) {
    return variant == Variant::development ? QStringLiteral("Murlane Dev") : QStringLiteral("Murlane");
}

QString AppPaths::urlScheme(Variant variant) {
    return variant == Variant::development ? QStringLiteral("murlane-dev") : QStringLiteral("murlane");
}

QString AppPaths::supportFolder() {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + folderName();
    ensurePrivateFolder(path);
    return path;
}

QString AppPaths::cachesFolder() {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' + folderName();
    ensurePrivateFolder(path);
    return path;
}

QString AppPaths::configFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + folderName();
}

bool AppPaths::ensurePrivateFolder(const QString& path) {
    if (QFileInfo(path).isDir())
        return true;
    // The parents are the desktop's shared XDG folders and get the usual mode;
    // only our own folder is made private, from the moment it exists.
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    const bool created = QDir().mkdir(
        info.absoluteFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return created || QFileInfo(path).isDir();
}

} // namespace murlane
