#include "ui/components/Palette.h"

namespace murlane {

Palette::Palette(bool dark, QObject* parent)
    : QObject(parent)
    , m_dark(dark) {}

void Palette::setDark(bool dark) {
    if (m_dark == dark) {
        return;
    }
    m_dark = dark;
    Q_EMIT changed();
}

QColor Palette::ink() const {
    return m_dark ? QColor(255, 255, 255) : QColor::fromRgbF(0.11f, 0.11f, 0.12f);
}

QColor Palette::background() const {
    return m_dark ? QColor::fromRgbF(0.105f, 0.11f, 0.115f) : QColor::fromRgbF(0.965f, 0.965f, 0.97f);
}

QColor Palette::sidebar() const {
    return m_dark ? QColor::fromRgbF(0.13f, 0.135f, 0.14f) : QColor::fromRgbF(0.925f, 0.925f, 0.93f);
}

QColor Palette::onAccent() const {
    return QColor(255, 255, 255);
}

// The accent is one red in both looks; on light backgrounds it is a shade
// darker so white text on it keeps its contrast.
QColor Palette::accent() const {
    return m_dark ? QColor::fromRgbF(1.0f, 0.25f, 0.28f) : QColor::fromRgbF(0.9f, 0.16f, 0.2f);
}

// The named colours follow the usual desktop system colours: brighter on dark
// backgrounds, deeper on light ones, so text in them stays readable.
QColor Palette::red() const {
    return m_dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xe0, 0x2b, 0x20);
}
QColor Palette::orange() const {
    return m_dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc9, 0x6a, 0x00);
}
QColor Palette::green() const {
    return m_dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x9e, 0x3e);
}
QColor Palette::blue() const {
    return m_dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x6e, 0xe0);
}

} // namespace murlane
