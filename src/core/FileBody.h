#pragma once

#include <QIODevice>
#include <QString>

#include <functional>

namespace murlane {

// A request body streamed from a file (HttpRequest::bodyDevice): the file is
// opened for reading when the request is sent; a file that cannot be opened
// fails the request.
std::function<QIODevice*()> fileBody(const QString& path);

} // namespace murlane
