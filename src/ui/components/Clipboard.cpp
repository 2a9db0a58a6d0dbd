/*
 * Clears, sets and reads back the clipboard, then compares the result with the input exactly.
 */
#include "ui/components/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace murlane {

Clipboard::Clipboard(QObject* parent)
    : QObject(parent) {}

Clipboard* Clipboard::create(QQmlEngine* qmlEngine, QJSEngine* jsEngine) {
    Q_UNUSED(qmlEngine)
    Q_UNUSED(jsEngine)
    return new Clipboard;
}

bool Clipboard::copy(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return false;
    }
    clipboard->clear();
    clipboard->setText(text);
    // Null data or data without text also counts as failure, so success rests on this read-back
    // alone.
    const QMimeData* held = clipboard->mimeData();
    return held && held->hasText() && held->text() == text;
}

} // namespace murlane
