#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtQmlIntegration>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace murlane {

// The views name their glyphs with the symbol names of the design
// ("gearshape", "icloud.slash.fill"...). This is the one table from those
// names to glyphs of the Material Design icon font that ships with the
// program. A name missing here is a fault of the view: the QML test over
// src/ui fails on it, and at run time Icon draws nothing and warns.
class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Family of the bundled icon font.
    Q_PROPERTY(QString family READ family CONSTANT)
    // Every symbol name the table knows, in table order.
    Q_PROPERTY(QStringList symbols READ symbols CONSTANT)

public:
    struct Entry {
        const char* symbol;   // design symbol name
        const char* material; // name of the Material icon drawn for it
        char16_t codePoint;   // that icon's code point in the font
    };

    explicit Icons(QObject* parent = nullptr);

    static Icons* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Every known symbol, in table order.
    static QList<Entry> table();
    static std::optional<Entry> find(QStringView symbol);
    // Loads the bundled font once; returns its family ("" when it could not
    // be loaded).
    static QString loadFont();
    // The resource path of the bundled font.
    static QString fontPath();

    QString family() const { return m_family; }
    static QStringList symbols();

    // The glyph text for a symbol name; "" and a warning for an unknown name.
    Q_INVOKABLE QString glyph(const QString& symbol) const;
    Q_INVOKABLE bool contains(const QString& symbol) const;

private:
    QString m_family;
};

} // namespace murlane
