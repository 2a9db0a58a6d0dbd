#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

#include <QFuture>

namespace murlane {

// HMAC-SHA256 (RFC 2104) of data under key: 32 bytes.
QByteArray hmacSHA256(QByteArrayView key, QByteArrayView data);

// Lower-case hexadecimal, two digits a byte; empty bytes give empty text.
QString hexString(QByteArrayView bytes);

// Feeds every byte of the buffer into a running SHA-256.
void sha256Update(QCryptographicHash& hash, QByteArrayView data);

// Lower-case hex SHA-256 of the bytes, computed on the calling thread. Meant
// for small bodies (documents, empty payloads).
QString sha256Hex(QByteArrayView data);

// The same for bodies large enough to stall the GUI thread: the hash runs on
// a worker of the global thread pool; a coroutine co_awaits the future
// (<QCoroFuture>). A plain function rather than a coroutine, so the bytes are
// captured by an ordinary copy.
QFuture<QString> sha256HexOnWorker(const QByteArray& data);

// Lower-case hex SHA-256 of zero bytes.
QString emptyPayloadHash();

} // namespace murlane
