#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

namespace murlane {

// A downloaded update waiting to be installed: the version the user reads and
// the downloaded package.
struct ReadyUpdate {
    QString version;
    QUrl localURL;

    bool operator==(const ReadyUpdate&) const = default;
};

} // namespace murlane

Q_DECLARE_METATYPE(murlane::ReadyUpdate)
