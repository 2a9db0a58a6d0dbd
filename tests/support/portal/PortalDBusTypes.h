#pragma once

// The structures the ScreenCast portal's backend interface puts on the wire.

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace murlane::testing {

// (ii): a stream's position or size.
struct PortalPair {
    int first = 0;
    int second = 0;
};

// (ua{sv}): one stream of a started cast, by its PipeWire node.
struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};
using PortalStreams = QList<PortalStream>;

// (suv): what a backend keeps to restore a session without asking again.
struct PortalRestoreData {
    QString vendor;
    uint version = 0;
    QDBusVariant data;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const PortalPair& pair) {
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}
inline const QDBusArgument& operator>>(const QDBusArgument& argument, PortalPair& pair) {
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}
inline QDBusArgument& operator<<(QDBusArgument& argument, const PortalStream& stream) {
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}
inline const QDBusArgument& operator>>(const QDBusArgument& argument, PortalStream& stream) {
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}
inline QDBusArgument& operator<<(QDBusArgument& argument, const PortalRestoreData& restore) {
    argument.beginStructure();
    argument << restore.vendor << restore.version << restore.data;
    argument.endStructure();
    return argument;
}
inline const QDBusArgument& operator>>(const QDBusArgument& argument, PortalRestoreData& restore) {
    argument.beginStructure();
    argument >> restore.vendor >> restore.version >> restore.data;
    argument.endStructure();
    return argument;
}

} // namespace murlane::testing

Q_DECLARE_METATYPE(murlane::testing::PortalPair)
Q_DECLARE_METATYPE(murlane::testing::PortalStream)
Q_DECLARE_METATYPE(murlane::testing::PortalRestoreData)
