/*
 * Serves the section texts from one constant table, both through static look-ups by section or raw
 * value and as a read-only list model. The order of the table is the order of the rows, so a model
 * row is directly an index into it. The list never changes while the program runs, so the model
 * sends no change signals.
 */
#include "ui/settings/SettingsSections.h"

#include <array>

namespace murlane {

namespace {

// The pointers refer to string literals, which live as long as the program, so the table can be
// constexpr and nothing has to be freed.
struct Entry {
    SettingsSection section;
    const char* rawValue;
    const char* symbol;
    const char* description;
};

// One table from section to its texts, so the sidebar, the header and the
// raw-value look-up can never disagree.
constexpr std::array<Entry, 5> entries{{
    {SettingsSection::Account, "Account & Storage", "person.crop.circle",
     "Choose the private home for meeting memory and recordings."},
    {SettingsSection::AiModels, "AI Models", "waveform",
     "AssemblyAI transcribes each call; OpenAI turns it into useful meeting memory."},
    {SettingsSection::Recording, "Recording", "record.circle",
     "Set defaults for new calls. During-call changes apply only to that call."},
    {SettingsSection::Integrations, "Integrations", "arrow.triangle.branch",
     "Deliver completed meeting metadata and recordings to your systems."},
    {SettingsSection::Permissions, "Permissions", "hand.raised.fill",
     "Murlane only captures your screen and microphone while recording."},
}};

// Searches by value rather than using the enum as an index, so the table may be reordered without
// breaking look-ups. A section without an entry gets the first row's texts, which keeps the
// returned reference valid.
const Entry& entry(SettingsSection section) {
    for (const Entry& candidate : entries) {
        if (candidate.section == section)
            return candidate;
    }
    return entries.front();
}

} // namespace

SettingsSections::SettingsSections(QObject* parent)
    : QAbstractListModel(parent) {}

QList<SettingsSection> SettingsSections::all() {
    QList<SettingsSection> sections;
    for (const Entry& candidate : entries)
        sections.append(candidate.section);
    return sections;
}

QString SettingsSections::rawValue(Section section) {
    return QString::fromUtf8(entry(section).rawValue);
}

std::optional<SettingsSection> SettingsSections::fromRawValue(const QString& text) {
    for (const Entry& candidate : entries) {
        // The comparison is exact: "AI Models" gives AiModels, while "ai models" gives no section.
        if (text == QString::fromUtf8(candidate.rawValue))
            return candidate.section;
    }
    return std::nullopt;
}

QString SettingsSections::symbol(Section section) {
    return QString::fromLatin1(entry(section).symbol);
}

QString SettingsSections::description(Section section) {
    return QString::fromUtf8(entry(section).description);
}

int SettingsSections::rowCount(const QModelIndex& parent) const {
    // A flat list: the rows belong to the invalid root index, and a row has no children of its
    // own.
    return parent.isValid() ? 0 : int(entries.size());
}

QVariant SettingsSections::data(const QModelIndex& index, int role) const {
    // Refuses an invalid index, one of another model, one with a parent and one out of range, such
    // as row 5 of 5. After that at() cannot throw.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry& row = entries.at(std::size_t(index.row()));
    switch (role) {
    case SectionRole:
        // Passed as a plain number, from 0 for Account to 4 for Permissions, so reordering the
        // enum changes what a delegate receives.
        return int(row.section);
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromUtf8(row.rawValue);
    case SymbolRole:
        return QString::fromLatin1(row.symbol);
    case DescriptionRole:
        return QString::fromUtf8(row.description);
    default:
        return {};
    }
}

// These are the names delegates use. The map replaces the base class's names, so Qt::DisplayRole
// still answers in data() but has no name here.
QHash<int, QByteArray> SettingsSections::roleNames() const {
    return {{SectionRole, "section"},
            {TitleRole, "title"},
            {SymbolRole, "symbol"},
            {DescriptionRole, "description"}};
}

} // namespace murlane
