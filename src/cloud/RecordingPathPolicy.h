#pragma once

#include <QString>
#include <QStringList>

namespace murlane {

// Which local recording paths a meeting record may make the program read,
// upload or delete: only files inside the recordings folder or the program's
// own folders. A record's paths come from a file that anything could have
// written, so a path elsewhere (or one that reaches elsewhere through "..",
// or a symbolic link) is treated as if the record had none.
class RecordingPathPolicy {
public:
    RecordingPathPolicy() = default;
    explicit RecordingPathPolicy(QStringList allowedFolders);

    const QStringList& allowedFolders() const { return m_allowedFolders; }

    bool allows(const QString& path) const;
    // A path that is allowed and names an existing regular file.
    bool allowsExistingFile(const QString& path) const;

private:
    QStringList m_allowedFolders;
};

} // namespace murlane
