#include "cloud/CryptoHelpers.h"

#include <QMessageAuthenticationCode>
#include <QtConcurrent/QtConcurrentRun>

namespace murlane {

QByteArray hmacSHA256(QByteArrayView key, QByteArrayView data) {
    return QMessageAuthenticationCode::hash(data.toByteArray(), key.toByteArray(),
                                            QCryptographicHash::Sha256);
}

QString hexString(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

void sha256Update(QCryptographicHash& hash, QByteArrayView data) {
    hash.addData(data);
}

QString sha256Hex(QByteArrayView data) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    sha256Update(hash, data);
    return hexString(hash.result());
}

QFuture<QString> sha256HexOnWorker(const QByteArray& data) {
    return QtConcurrent::run([data] { return sha256Hex(data); });
}

QString emptyPayloadHash() {
    return QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace murlane
