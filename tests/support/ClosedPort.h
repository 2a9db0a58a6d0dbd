#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace murlane {

// A loopback port that nothing listens on, 0 when none could be had: a
// server that cannot be reached.
inline quint16 closedLoopbackPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace murlane
