#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QtQmlIntegration>

#include <optional>

namespace murlane {

// The five sections of the settings window, in sidebar order, with what the
// sidebar and the section header show for each. The list is also the
// sidebar's model; the selected section lives in SettingsController.
class SettingsSections : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings controller owns the section list")

public:
    enum class Section { Account, AiModels, Recording, Integrations, Permissions };
    Q_ENUM(Section)

    enum Role { SectionRole = Qt::UserRole + 1, TitleRole, SymbolRole, DescriptionRole };

    explicit SettingsSections(QObject* parent = nullptr);

    // Every section in sidebar order.
    static QList<Section> all();
    // The sidebar label and header title ("Account & Storage"...).
    static QString rawValue(Section section);
    // A section only for a text equal to one of the raw values; letter case
    // and spaces count.
    static std::optional<Section> fromRawValue(const QString& text);
    static QString symbol(Section section);
    static QString description(Section section);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

using SettingsSection = SettingsSections::Section;

} // namespace murlane
