/*
 * Decides whether a local path lies inside one of the allowed folders. The folders are resolved
 * once at construction and each candidate on every call, both by the same function, so an allowed
 * folder reached through a link still matches.
 */
#include "cloud/RecordingPathPolicy.h"

#include <QDir>
#include <QFileInfo>

namespace murlane {

namespace {

// The path with every symbolic link of its existing part resolved.
QString resolved(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A file that does not exist has no canonical path, so its folder is resolved and the file
    // name put back.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!parent.isEmpty())
        return QDir(parent).filePath(info.fileName());
    return QDir::cleanPath(info.absoluteFilePath());
}

} // namespace

RecordingPathPolicy::RecordingPathPolicy(QStringList allowedFolders) {
    for (const QString& folder : allowedFolders) {
        if (!folder.isEmpty() && QDir::isAbsolutePath(folder))
            m_allowedFolders.append(resolved(folder));
    }
}

bool RecordingPathPolicy::allows(const QString& path) const {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString candidate = resolved(path);
    for (const QString& folder : m_allowedFolders) {
        // The closing slash keeps siblings out: with /home/a/Rec allowed, /home/a/Rec/x.mp4 passes
        // but /home/a/Rec2/x.mp4 does not.
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        if (candidate.startsWith(prefix) && candidate.size() > prefix.size())
            return true;
    }
    return false;
}

bool RecordingPathPolicy::allowsExistingFile(const QString& path) const {
    return allows(path) && QFileInfo(path).isFile();
}

} // namespace murlane
