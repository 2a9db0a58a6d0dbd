/*
 * Takes one small object through the whole multipart cycle in a bucket: create, upload a part,
 * complete, read back and delete. The order is fixed, because the part and the completion need the
 * upload ID from the first reply, and the completion needs the part's ETag. Each request is signed
 * just before it is sent, and its reply is checked before the next one starts. A step marker
 * records how far the run got; when something throws, it selects the clean-up, and the original
 * error is rethrown after endpointError has had a chance to reword it.
 */
#include "cloud/ownr2/R2ConnectionTest.h"

#include "cloud/CloudLogging.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/r2/R2MultipartUploadIDParser.h"
#include "cloud/r2/R2ReplyCheck.h"
#include "cloud/r2/R2ServiceError.h"
#include "cloud/streaming/MediaUploadedPart.h"
#include "core/HttpClient.h"
#include "core/UuidText.h"
#include "model/HttpReplyCheck.h"
#include "model/MurlaneError.h"

#include <QDateTime>
#include <QUuid>

#include <functional>
#include <optional>

namespace murlane {

namespace {

// How far the test got, which decides what it cleans up.
enum class Step { create, part, complete, readBack };

// Request and body are taken by value, so the coroutine owns them while the send is suspended. The
// status of the reply is left to the caller to check.
QCoro::Task<HttpResponse> sendSigned(HttpClient& http, R2SignedRequest request, QByteArray body = {}) {
    co_return co_await http.send(httpRequest(request, std::move(body)));
}

// Sends a clean-up request once and ignores how it ends.
QCoro::Task<> sendIgnoringOutcome(HttpClient& http, std::function<R2SignedRequest()> build) {
    // Building and sending have separate try blocks so that the log tells a signing failure from a
    // failed request. The optional carries the request from one block to the other.
    std::optional<R2SignedRequest> request;
    try {
        request = build();
    } catch (...) {
        qCWarning(lcCloud).noquote() << "A clean-up request could not be signed:"
                                     << userReadableText(std::current_exception());
        co_return;
    }
    try {
        co_await sendSigned(http, *request);
    } catch (...) {
        // The error that caused the clean-up is the one to report.
        qCWarning(lcCloud).noquote() << "A clean-up request failed:"
                                     << userReadableText(std::current_exception());
    }
}

} // namespace

// Only the address is kept, so the client must outlive this object and any run still in progress.
R2ConnectionTest::R2ConnectionTest(HttpClient& http)
    : m_http(&http) {}

// An exception_ptr can't be inspected directly, so the error is rethrown here to learn its type.
// It must not be null, which std::rethrow_exception does not allow.
std::exception_ptr R2ConnectionTest::endpointError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transportError) {
        // A proxy that failed is named as such; the endpoint is not to blame.
        if (transportError.isProxyFailure())
            return error;
        if (transportError.failure() == TransportFailure::tlsFailure)
            return std::make_exception_ptr(MurlaneError::invalidConfiguration(
                QStringLiteral("Couldn't open a secure connection to your R2 endpoint. Double-check the "
                               "Account ID — it's the "
                               "32-character ID shown on the Cloudflare R2 overview page, not the Access Key "
                               "ID or a token ID. "
                               "If it's correct, a VPN or proxy may be intercepting TLS.")));
        if (transportError.failure() == TransportFailure::hostNotFound)
            return std::make_exception_ptr(MurlaneError::invalidConfiguration(QStringLiteral(
                "Couldn't resolve your R2 endpoint. Check the Account ID and your network connection.")));
    } catch (...) {
    }
    // Reached by other transport failures and by errors of any other type, which the empty
    // catch-all lets through to here.
    return error;
}

QCoro::Task<> R2ConnectionTest::run(R2RequestSigner signer) {
    // A new UUID for each run keeps two tests of the same bucket from touching each other's
    // object.
    const QString key = QStringLiteral("_murlane/connection-tests/") +
                        lowerCaseUuidText(QUuid::createUuid()) + QStringLiteral(".txt");
    const QByteArray payload("Murlane multipart connection test");

    // Moved on before each request rather than after it, so a request that fails midway counts as
    // begun and gets its clean-up.
    Step step = Step::create;
    QString uploadID;
    // The error is stored because C++ forbids co_await inside a catch handler, and the clean-up
    // has to await.
    std::exception_ptr failure;
    try {
        const HttpResponse created = co_await sendSigned(
            *m_http, signer.createMultipartUploadRequest(key, QStringLiteral("text/plain"),
                                                         R2RequestSigner::signingTime()));
        validateR2Reply(created);
        // Until this returns there is no ID to abort with, so the step stays at create and a
        // failure here sends no clean-up.
        uploadID = R2MultipartUploadIDParser::uploadIDFrom(created, key);

        step = Step::part;
        // Query lists are built before each co_await: GCC 12 miscompiles an
        // initializer list inside an awaited expression.
        const QueryItems partQuery{{QStringLiteral("partNumber"), QStringLiteral("1")},
                                   {QStringLiteral("uploadId"), uploadID}};
        const HttpResponse part = co_await sendSigned(
            *m_http,
            signer.request("PUT", key, partQuery, QStringLiteral("application/octet-stream"),
                           sha256Hex(payload), R2RequestSigner::signingTime()),
            payload);
        validateR2Reply(part);
        const QByteArray etag = part.isHttp ? part.header("ETag") : QByteArray();
        if (etag.isEmpty())
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 did not return an ETag for the multipart connection test."));

        step = Step::complete;
        MediaUploadedPart receipt;
        receipt.partNumber = 1;
        receipt.etag = QString::fromUtf8(etag);
        const QByteArray completion = OwnR2MediaStreamingTransport::completionXML({receipt});
        const QueryItems completeQuery{{QStringLiteral("uploadId"), uploadID}};
        const HttpResponse completed =
            co_await sendSigned(*m_http,
                                signer.request("POST", key, completeQuery, QStringLiteral("application/xml"),
                                               sha256Hex(completion), R2RequestSigner::signingTime()),
                                completion);
        validateR2Reply(completed);
        // S3 may answer a completion with status 200 and still put an error document in the body,
        // so the status check alone is not enough.
        R2ServiceError::rejectErrorDocument(completed);

        // The upload has now become an object and its ID is used up, so from here the clean-up
        // deletes the key instead of aborting.
        step = Step::readBack;
        const HttpResponse readBack =
            co_await sendSigned(*m_http, signer.request("GET", key, R2RequestSigner::signingTime()));
        validateR2Reply(readBack);
        if (readBack.body != payload)
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 returned different bytes after completing the multipart test."));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (step == Step::part || step == Step::complete) {
            const QueryItems abortQuery{{QStringLiteral("uploadId"), uploadID}};
            // Signing happens inside the callback, so an exception from it is logged there and
            // can't replace the stored failure. The captured locals stay alive because the call is
            // awaited in this block.
            std::function<R2SignedRequest()> abort = [&] {
                return signer.request("DELETE", key, abortQuery, std::nullopt, emptyPayloadHash(),
                                      R2RequestSigner::signingTime());
            };
            co_await sendIgnoringOutcome(*m_http, std::move(abort));
        } else if (step == Step::readBack) {
            std::function<R2SignedRequest()> remove = [&] {
                return signer.request("DELETE", key, R2RequestSigner::signingTime());
            };
            co_await sendIgnoringOutcome(*m_http, std::move(remove));
        }
        std::rethrow_exception(endpointError(failure));
    }

    // Deleting is part of the test as well, so its reply is checked. This lies outside the try
    // block: an error goes straight to the caller, without a clean-up or endpointError.
    const HttpResponse deleted =
        co_await sendSigned(*m_http, signer.request("DELETE", key, R2RequestSigner::signingTime()));
    validateR2Reply(deleted);
}

} // namespace murlane
