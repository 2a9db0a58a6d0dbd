#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace murlane {

// An HTTP proxy on 127.0.0.1, as a company network puts one in front of the
// internet: a CONNECT request opens a tunnel to the host and port it names
// (the TLS inside is the client's and the origin's business), and a request
// in absolute form ("GET http://host:port/path HTTP/1.1") is passed on to
// that origin in origin form, without the proxy's own headers, its reply
// passed back. It speaks SOCKS5 as well, on the same port and without
// authentication: a CONNECT to this machine (an IPv4 or IPv6 loopback
// address, or the name "localhost") opens a tunnel to that port on
// 127.0.0.1. It goes only to 127.0.0.1, and records the request line (for
// SOCKS5, "SOCKS5 CONNECT <address or name>:<port>") and the
// Proxy-Authorization of everything it was asked.
class TestProxyServer : public QTcpServer {
public:
    struct Asked {
        QByteArray requestLine;
        QByteArray authorization; // Proxy-Authorization as sent; empty when none
    };

    // How it meets each client: as a proxy does; accepting and then saying
    // nothing, whatever it is asked (a proxy that hangs); or closing the
    // connection as soon as it is asked anything.
    enum class Manner { serve, silent, hangUp };

    TestProxyServer();

    bool listen(); // 127.0.0.1, ephemeral port
    void setManner(Manner manner) { m_manner = manner; }
    // This proxy as Qt names it, with the credentials a client should send.
    QNetworkProxy proxy(const QString& user = {}, const QString& password = {}) const;
    const QList<Asked>& asked() const { return m_asked; }

private:
    void serve(QTcpSocket* client);
    // Reads the SOCKS5 greeting and request from what arrived; true once the tunnel is open.
    bool serveSocks(QTcpSocket* client, QByteArray& buffer, bool& greeted,
                    const std::function<QTcpSocket*(const QString&, quint16)>& openUpstream);

    QList<Asked> m_asked;
    Manner m_manner = Manner::serve;
};

} // namespace murlane
