#pragma once

#include <QString>
#include <QStringList>

namespace murlane {

// Which local recording paths a meeting record may make the program read,
// upload or delete. A record's paths come from a file that anything could
// have written, so a path the policy refuses is treated as if the record had
// none. A path is allowed when it lies inside one of the recording folders
// and not inside (or at) any of the protected paths: the program's own
// folders and files (meetings, upload journal, instance lock, settings) are
// never a recording, even when the user's recordings folder encloses them.
// Symbolic links and ".." are resolved first, so neither reaches around the
// rule.
class RecordingPathPolicy {
public:
    RecordingPathPolicy() = default;
    explicit RecordingPathPolicy(const QStringList& recordingFolders, const QStringList& protectedPaths = {});

    const QStringList& allowedFolders() const { return m_allowedFolders; }
    const QStringList& protectedPaths() const { return m_protectedPaths; }

    bool allows(const QString& path) const;
    // A path that is allowed and names an existing regular file.
    bool allowsExistingFile(const QString& path) const;
    // Removes the file at an allowed path; a path the policy refuses (or an
    // empty one) is left alone.
    void removeFile(const QString& path) const;

private:
    QStringList m_allowedFolders;
    QStringList m_protectedPaths;
};

} // namespace murlane
