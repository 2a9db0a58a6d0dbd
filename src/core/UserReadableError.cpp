/*
 * Finds the sentence for a stored exception by rethrowing it; the UserReadableError handler must
 * precede the std::exception one, its base class, to be reached.
 */
#include "core/UserReadableError.h"

namespace murlane {

QString userReadableText(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const UserReadableError& readable) {
        return readable.userText();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("An unexpected error occurred.");
}

} // namespace murlane
