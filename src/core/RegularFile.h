#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace murlane {

// Whole-file reads and replacements of the files the program keeps for itself
// (meeting files, settings, the upload journal). Those folders are the user's,
// so anything may sit where a file is expected: a FIFO, whose open() would
// block the reading thread until a writer comes (at start-up, forever), a
// socket, a device, a folder, or a symbolic link to any of them or to a file
// elsewhere. Reads take regular files only and never block on anything else;
// replacements never write through a link.
class RegularFile {
public:
    enum class Status {
        read,       // bytes holds the whole file
        missing,    // nothing at the path (or a dangling link)
        notRegular, // something that is not a regular file, even behind a link; not read
        failed,     // a regular file that could not be read; error says why
        tooLarge,   // a regular file larger than the caller accepts; not read (or not kept)
    };

    struct Contents {
        Status status = Status::missing;
        QByteArray bytes;
        // For failed: the system's reason. For notRegular: what stands there
        // ("a FIFO", "a socket", "a folder", "a device", "not a regular file").
        QString error;
    };

    // Whether a read follows a link at the path: a symbolic link, or a file
    // that has other names as well (a hard link).
    enum class Links {
        follow,
        // What stands there through a link is notRegular ("a link"), not
        // read: a file only the program writes is never one.
        refuse,
    };

    // Reads the whole file at path when it is a regular file (a link to one is
    // followed unless refused). Anything else is reported as notRegular
    // without being read. A file of more than maxBytes (when not negative) is
    // tooLarge: its size is looked at before anything is read, and one that
    // grows past the limit while it is read is dropped, so no more than
    // maxBytes are ever held.
    static Contents read(const QString& path, qint64 maxBytes = -1, Links links = Links::follow);

    // Replaces the file at path whole or not at all: the bytes go to a new file
    // beside it (mode 0600), are flushed to disk and renamed over path. A
    // symbolic link at path is itself replaced, so the bytes never land in the
    // file it pointed to. Returns the reason on failure, none on success.
    static std::optional<QString> replace(const QString& path, const QByteArray& bytes);

    // Opens a file that the program keeps for itself and writes in place
    // (the instance lock, the upload journal's reserve, kept part bytes), by
    // its name in the open folder `folder` (AT_FDCWD: `path` as it is), with
    // open()'s `flags` (O_CREAT makes it with `mode`). A link at the name is
    // refused, never followed: a symbolic link (ELOOP), and a file that has
    // another name as well (EMLINK), which may be a file of the user's that
    // a hard link put there; so is anything but a regular file (EINVAL).
    // Opening never blocks, and never empties the file: O_TRUNC is not taken,
    // empty it once it is open. Returns the descriptor, or -1 with errno set.
    static int openOwn(int folder, const QString& path, int flags, mode_t mode = 0600);
    // The same, but a link of either kind at the name loses the name to a new
    // file of the program's own: only the name goes, and the file it led to
    // keeps its bytes and its other names.
    static int openOwnReplacingLinks(int folder, const QString& path, int flags, mode_t mode = 0600);
};

} // namespace murlane
