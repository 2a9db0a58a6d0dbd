#pragma once

#include <QString>

namespace murlane {

// Where the program keeps its files, and the names that tell the release build
// apart from the development build. The development variant (built with the
// MURLANE_DEV_VARIANT option) gets folders of its own and its own callback
// scheme, so a development copy never touches the user's real meetings, upload
// journal or settings.
class AppPaths {
public:
    enum class Variant { release, development };

    // The variant this binary was built as.
    static Variant variant();

    // "Murlane", or "Murlane Dev" for the development variant: the name of the
    // support, caches and settings folders.
    static QString folderName(Variant variant = AppPaths::variant());

    // The callback URL scheme the desktop file registers: "murlane", or
    // "murlane-dev" for the development variant.
    static QString urlScheme(Variant variant = AppPaths::variant());

    // The application-support folder (meetings, upload journal, instance lock):
    // the generic data location plus folderName(). Created on demand with mode
    // 0700, because it holds meeting transcripts and upload state that are
    // nobody else's business. When the folder cannot be created the path is
    // still returned; the caller's own file operation then fails and reports it.
    static QString supportFolder();

    // The caches folder (downloads that can be fetched again): the generic cache
    // location plus folderName(), created on demand with mode 0700.
    static QString cachesFolder();

    // The folder of the settings file: the generic config location plus
    // folderName(). Not created here; the settings store creates it on its
    // first write.
    static QString configFolder();

    // Creates path (and missing parents) when it does not exist yet; a folder
    // created here gets mode 0700. An existing folder keeps the mode the user
    // gave it. Returns whether the folder exists afterwards.
    static bool ensurePrivateFolder(const QString& path);

    // A folder that is the program's alone (the copy of a recording): made
    // when missing (its parents as ensurePrivateFolder() makes them), then
    // opened without following a link in its place, and set to mode 0700
    // whatever mode it had. Returns the open folder (O_DIRECTORY), or -1 with
    // errno set: ELOOP for a link in its place, ENOTDIR for anything else
    // that is no folder, EPERM for a folder of another user.
    static int openOwnFolder(const QString& path);
    // Whether path is a folder itself, not a link to one: what may be
    // listed and cleaned as the program's own.
    static bool isRealFolder(const QString& path);
};

} // namespace murlane
