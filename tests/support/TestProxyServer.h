#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QTcpServer>

namespace murlane {

// An HTTP proxy on 127.0.0.1, as a company network puts one in front of the
// internet: a CONNECT request opens a tunnel to the host and port it names
// (the TLS inside is the client's and the origin's business), and a request
// in absolute form ("GET http://host:port/path HTTP/1.1") is passed on to
// that origin in origin form, without the proxy's own headers, its reply
// passed back. It goes only to 127.0.0.1, and records the request line and
// the Proxy-Authorization of everything it was asked.
class TestProxyServer : public QTcpServer {
public:
    struct Asked {
        QByteArray requestLine;
        QByteArray authorization; // Proxy-Authorization as sent; empty when none
    };

    TestProxyServer();

    bool listen(); // 127.0.0.1, ephemeral port
    // This proxy as Qt names it, with the credentials a client should send.
    QNetworkProxy proxy(const QString& user = {}, const QString& password = {}) const;
    const QList<Asked>& asked() const { return m_asked; }

private:
    void serve(QTcpSocket* client);

    QList<Asked> m_asked;
};

} // namespace murlane
