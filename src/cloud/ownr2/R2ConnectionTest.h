#pragma once

#include "cloud/r2/R2RequestSigner.h"

#include <QCoroTask>

#include <exception>

namespace murlane {

class HttpClient;

// Proves that an R2 account and bucket work for what recording needs: it
// starts a multipart upload of a small object, uploads its one part,
// completes it, reads the object back and deletes it. Whatever step fails,
// what was left behind is cleaned up once (an open upload aborted, a finished
// object deleted) and the failure is thrown with a text for the user.
class R2ConnectionTest {
public:
    explicit R2ConnectionTest(HttpClient& http);

    QCoro::Task<> run(R2RequestSigner signer);

    // Advice for the two transport failures a wrong account ID causes; any
    // other error comes back unchanged.
    static std::exception_ptr endpointError(std::exception_ptr error);

private:
    HttpClient* m_http;
};

} // namespace murlane
