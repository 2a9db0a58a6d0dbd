// Writes the program's icon into an icon theme folder at build time: the
// scalable SVG and the PNG sizes desktops look up, all drawn from the same
// glyph the tray shows, so no picture of it is kept in the sources.
//
//   murlane_icons <theme folder, e.g. .../icons/hicolor> <icon name>

#include "app/WaveformGlyph.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

using murlane::WaveformGlyph;

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <theme folder> <icon name>\n", argv[0]);
        return 2;
    }
    const QDir theme(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);

    const auto fail = [](const QString& what) {
        std::fprintf(stderr, "murlane_icons: cannot write %s\n", qPrintable(what));
        return 1;
    };
    const QString scalable = theme.filePath(QStringLiteral("scalable/apps"));
    // The SVG's own canvas; a desktop scales it to whatever it draws.
    constexpr int svgCanvas = 256;
    QFile svg(scalable + QLatin1Char('/') + name + QStringLiteral(".svg"));
    if (!QDir().mkpath(scalable) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        svg.write(WaveformGlyph::badgeSvg(svgCanvas)) < 0 || !svg.flush())
        return fail(svg.fileName());

    // The sizes of the hicolor theme that menus, launchers and task
    // switchers ask for.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = theme.filePath(QStringLiteral("%1x%1/apps").arg(size));
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !WaveformGlyph::badgeImage(size).save(file, "PNG"))
            return fail(file);
    }
    return 0;
}
