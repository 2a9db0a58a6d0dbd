#include "cloud/CryptoHelpers.h"

#include <QMessageAuthenticationCode>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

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
    // OpenSSL's SHA-256 uses the processor's SHA instructions where there are
    // any: over ten times as fast as Qt's own on multi-megabyte parts, whose
    // hash otherwise takes longer than sending them.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), digest, &length, EVP_sha256(), nullptr) == 1)
        return hexString(QByteArrayView(reinterpret_cast<const char*>(digest), qsizetype(length)));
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
