#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <dlfcn.h>
#include <link.h>
#include <string>
#include <vector>

namespace murlane {

// A copy of a real shared library with only its first quarter, as a disk
// that filled while it was installed leaves one: its headers are whole, so
// the loader maps it, and falls on the first page past its end.
class CutShortLibrary {
public:
    // The one of `libraries` (names such as libavcodec.so.59) of `module`
    // ("libavcodec"); empty when none is.
    static std::string nameOf(const std::vector<std::string>& libraries, const char* module) {
        const std::string start = std::string(module) + ".so.";
        for (const std::string& library : libraries) {
            if (library.rfind(start, 0) == 0)
                return library;
        }
        return {};
    }

    // The file the loader opens for `library` (a name such as
    // libavcodec.so.59), found by opening it here; empty when it cannot be.
    // It stays open: some of what it pulls in allocates as it loads and
    // would leave that behind as a leak when closed.
    static QString fileOf(const char* library) {
        void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        link_map* map = nullptr;
        if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
            return {};
        return QFileInfo(QFile::decodeName(map->l_name)).canonicalFilePath();
    }

    // Writes the cut copy of `library` to `path`; false when it could not.
    static bool write(const char* library, const QString& path) {
        QFile real(fileOf(library));
        QFile copy(path);
        if (!real.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
            return false;
        const QByteArray start = real.read(real.size() / 4);
        return !start.isEmpty() && copy.write(start) == start.size();
    }
};

} // namespace murlane
