#pragma once

#include <QString>

#include <exception>

namespace murlane {

// The text a window shows for a failure a service threw: a MurlaneError's
// description, a transport error's message, or what() of anything else.
QString userReadableText(const std::exception_ptr& error);

} // namespace murlane
