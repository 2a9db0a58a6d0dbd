#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace murlane {

// Makes a FIFO (named pipe) at path, mode 0600; false when it could not.
bool makeTestFifo(const QString& path);

// Runs work on a thread of its own and waits for it. Code that must never
// open a FIFO returns at once; when work has not returned after `patience` it
// is taken to be blocked in open() on one of `fifos`: each is opened for
// writing once, which lets a blocked open() return and the thread finish, and
// the answer is false. The patience is a hang detector, not a time limit: no
// load makes a few file look-ups take that long.
bool finishesWithoutBlockingOnFifos(const std::function<void()>& work, const QStringList& fifos,
                                    std::chrono::seconds patience = std::chrono::seconds(60));

} // namespace murlane
