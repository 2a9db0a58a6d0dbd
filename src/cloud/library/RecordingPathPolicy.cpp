#include "cloud/library/RecordingPathPolicy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace murlane {

namespace {

// The path with every symbolic link of its existing part resolved: the
// deepest ancestor that exists is made canonical and the rest appended, so a
// link anywhere along the way is seen even when the file itself is missing.
// Past the existing part, "." and ".." are taken as written.
QString resolved(const QString& path) {
    const QString whole = QFileInfo(path).canonicalFilePath();
    if (!whole.isEmpty())
        return whole;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = clean;
    QString rest;
    while (true) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return clean;
        rest = rest.isEmpty() ? existing.mid(slash + 1) : existing.mid(slash + 1) + QLatin1Char('/') + rest;
        existing = existing.left(slash);
    }
}

QStringList resolvedAbsolute(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths) {
        if (!path.isEmpty() && QDir::isAbsolutePath(path))
            result.append(resolved(path));
    }
    return result;
}

bool isInside(const QString& candidate, const QString& folder) {
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return candidate.startsWith(prefix) && candidate.size() > prefix.size();
}

} // namespace

RecordingPathPolicy::RecordingPathPolicy(const QStringList& recordingFolders,
                                         const QStringList& protectedPaths)
    : m_allowedFolders(resolvedAbsolute(recordingFolders))
    , m_protectedPaths(resolvedAbsolute(protectedPaths)) {}

bool RecordingPathPolicy::allows(const QString& path) const {
    // A record's path is written by the program as a plain absolute path; "."
    // or ".." in it can only be meant to reach around the folders, and through
    // a link they reach somewhere else than the text says.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return false;
    const QString candidate = resolved(path);
    for (const QString& protectedPath : m_protectedPaths) {
        if (candidate == protectedPath || isInside(candidate, protectedPath))
            return false;
    }
    return std::any_of(m_allowedFolders.cbegin(), m_allowedFolders.cend(),
                       [&](const QString& folder) { return isInside(candidate, folder); });
}

bool RecordingPathPolicy::allowsExistingFile(const QString& path) const {
    return allows(path) && QFileInfo(path).isFile();
}

void RecordingPathPolicy::removeFile(const QString& path) const {
    if (!path.isEmpty() && allows(path))
        QFile::remove(path);
}

} // namespace murlane
