/*
 * Rethrows a captured failure to learn its type and picks the text for it; a null pointer or an
 * exception of some other type ends at the generic sentence.
 */
#include "services/ErrorText.h"

#include "core/HttpClient.h"
#include "model/MurlaneError.h"

namespace murlane {

QString userReadableText(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const MurlaneError& e) {
        return e.errorDescription();
    } catch (const TransportError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("An unexpected error occurred.");
}

} // namespace murlane
