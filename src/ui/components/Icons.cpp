/*
 * Looks up design symbol names in a table fixed at compile time and answers with a one-character
 * string. Every lookup goes through find(), so glyph() and contains() agree on which names exist.
 * The font is registered once per process by loadFont(), and each Icons object keeps the resulting
 * family name. The text from glyph() has to be drawn in that family, because the code points lie
 * in Unicode's private use area and mean nothing in other fonts.
 */
#include "ui/components/Icons.h"

#include <QFontDatabase>
#include <QLoggingCategory>

#include <array>
#include <mutex>

Q_LOGGING_CATEGORY(lcIcons, "murlane.ui.icons")

namespace murlane {

namespace {

// Design symbol -> Material icon. Where Material has no exact counterpart the
// closest icon of the same meaning stands in (noted beside it).
constexpr std::array entries{
    Icons::Entry{"arrow.clockwise", "refresh", 0xe5d5},
    Icons::Entry{"arrow.down.circle.fill", "arrow_circle_down", 0xf181},
    Icons::Entry{"arrow.triangle.2.circlepath", "sync", 0xe627},
    Icons::Entry{"arrow.triangle.2.circlepath.circle.fill", "change_circle", 0xe2e7},
    Icons::Entry{"arrow.triangle.branch", "call_split", 0xe0b6},
    Icons::Entry{"arrow.turn.down.right", "subdirectory_arrow_right", 0xe5da},
    Icons::Entry{"arrow.up.right", "north_east", 0xf1e1},
    Icons::Entry{"arrow.up.right.circle.fill", "open_in_new", 0xe89e},
    Icons::Entry{"calendar", "calendar_today", 0xe935},
    Icons::Entry{"calendar.badge.plus", "edit_calendar", 0xe742},
    Icons::Entry{"checkmark", "check", 0xe5ca},
    Icons::Entry{"checkmark.circle.fill", "check_circle", 0xe86c},
    Icons::Entry{"checkmark.seal.fill", "verified", 0xef76},
    Icons::Entry{"chevron.down", "expand_more", 0xe5cf},
    Icons::Entry{"chevron.up", "expand_less", 0xe5ce},
    Icons::Entry{"chevron.up.chevron.down", "unfold_more", 0xe5d7},
    Icons::Entry{"circle", "radio_button_unchecked", 0xe836},
    Icons::Entry{"circle.dashed", "pending", 0xef64},                  // not yet done
    Icons::Entry{"clock.badge.checkmark.fill", "auto_delete", 0xea4c}, // clears by itself later
    Icons::Entry{"cloud.fill", "cloud", 0xe2bd},
    Icons::Entry{"desktopcomputer", "desktop_windows", 0xe30c},
    Icons::Entry{"doc.on.doc", "content_copy", 0xe14d},
    Icons::Entry{"exclamationmark", "priority_high", 0xe645},
    Icons::Entry{"exclamationmark.circle.fill", "error", 0xe000},
    Icons::Entry{"exclamationmark.triangle.fill", "warning", 0xe002},
    Icons::Entry{"externaldrive.badge.xmark", "folder_off", 0xeb83}, // local files gone
    Icons::Entry{"finder", "folder_open", 0xe2c8},                   // the file manager
    Icons::Entry{"gearshape", "settings", 0xe8b8},
    Icons::Entry{"hand.raised.fill", "pan_tool", 0xe925},
    Icons::Entry{"icloud", "cloud_queue", 0xe2c2},
    Icons::Entry{"icloud.and.arrow.up.fill", "cloud_upload", 0xe2c3},
    Icons::Entry{"icloud.fill", "cloud", 0xe2bd},
    Icons::Entry{"icloud.slash", "cloud_off", 0xe2c1},
    Icons::Entry{"icloud.slash.fill", "cloud_off", 0xe2c1},
    Icons::Entry{"info.circle", "info_outline", 0xe88f},
    Icons::Entry{"info.circle.fill", "info", 0xe88e},
    Icons::Entry{"key.fill", "vpn_key", 0xe0da},
    Icons::Entry{"ladybug", "bug_report", 0xe868},
    Icons::Entry{"link", "link", 0xe157},
    Icons::Entry{"lock.fill", "lock", 0xe897},
    Icons::Entry{"magnifyingglass", "search", 0xe8b6},
    Icons::Entry{"mic", "mic_none", 0xe02a},
    Icons::Entry{"mic.fill", "mic", 0xe029},
    Icons::Entry{"nosign", "block", 0xe14b},
    Icons::Entry{"pause.fill", "pause", 0xe034},
    Icons::Entry{"person.2", "people_outline", 0xe7fc},
    Icons::Entry{"person.2.fill", "people", 0xe7fb},
    Icons::Entry{"person.crop.circle", "account_circle", 0xe853},
    Icons::Entry{"person.crop.circle.badge.checkmark", "how_to_reg", 0xe174},
    Icons::Entry{"person.crop.circle.badge.plus", "person_add", 0xe7fe},
    Icons::Entry{"play.fill", "play_arrow", 0xe037},
    Icons::Entry{"play.rectangle.fill", "ondemand_video", 0xe63a},
    Icons::Entry{"play.slash.fill", "play_disabled", 0xef6a},
    Icons::Entry{"plus", "add", 0xe145},
    Icons::Entry{"power", "power_settings_new", 0xe8ac},
    Icons::Entry{"record.circle", "radio_button_checked", 0xe837},
    Icons::Entry{"rectangle.dashed.badge.record", "crop_free", 0xe3c2}, // the red border
    Icons::Entry{"rectangle.inset.filled.and.person.filled", "co_present", 0xeaf0},
    Icons::Entry{"rectangle.on.rectangle", "screenshot_monitor", 0xec08}, // screen capture
    Icons::Entry{"rectangle.stack", "library_books", 0xe02f},
    Icons::Entry{"scissors", "content_cut", 0xe14e}, // what a crash cut from a recording
    Icons::Entry{"shippingbox", "inventory_2", 0xe1a1},
    Icons::Entry{"shippingbox.fill", "inventory_2", 0xe1a1},
    Icons::Entry{"sidebar.right", "view_sidebar", 0xf114},
    Icons::Entry{"slider.horizontal.3", "tune", 0xe429},
    Icons::Entry{"sparkles", "auto_awesome", 0xe65f},
    Icons::Entry{"text.alignleft", "format_align_left", 0xe236},
    Icons::Entry{"text.cursor", "text_fields", 0xe262},
    Icons::Entry{"text.quote", "format_quote", 0xe244},
    Icons::Entry{"trash", "delete", 0xe872},
    Icons::Entry{"waveform", "graphic_eq", 0xe1b8},
    Icons::Entry{"waveform.and.magnifyingglass", "manage_search", 0xf02f},
    Icons::Entry{"waveform.badge.mic", "settings_voice", 0xe8c8},
    Icons::Entry{"waveform.circle.fill", "audiotrack", 0xe3a1},
    Icons::Entry{"xmark", "close", 0xe5cd},
};

} // namespace

// Needs a running QGuiApplication, because loading the font goes through QFontDatabase. The family
// is set only here, which is what lets the property be CONSTANT.
Icons::Icons(QObject* parent)
    : QObject(parent)
    , m_family(loadFont()) {}

// Each call returns a new object without a parent, so whoever receives it has to own it. Further
// objects do not load the font again.
Icons* Icons::create(QQmlEngine* qmlEngine, QJSEngine* jsEngine) {
    Q_UNUSED(qmlEngine)
    Q_UNUSED(jsEngine)
    return new Icons;
}

// The copied entries point to string literals, which live as long as the program, so the list may
// be kept.
QList<Icons::Entry> Icons::table() {
    return QList<Entry>(entries.begin(), entries.end());
}

QStringList Icons::symbols() {
    QStringList result;
    // Symbols that share an icon are listed separately: "cloud.fill" and "icloud.fill" both draw
    // 0xe2bd but give two names.
    for (const Entry& entry : entries) {
        result << QLatin1String(entry.symbol);
    }
    return result;
}

// Compares whole names, case included, from the top down, so "mic" finds 0xe02a and not the entry
// of "mic.fill". If a name were entered twice, the first entry would win.
std::optional<Icons::Entry> Icons::find(QStringView symbol) {
    for (const Entry& entry : entries) {
        if (symbol == QLatin1String(entry.symbol)) {
            return entry;
        }
    }
    return std::nullopt;
}

QString Icons::fontPath() {
    return QStringLiteral(":/murlane/icons/MaterialIcons-Regular.ttf");
}

QString Icons::loadFont() {
    static std::once_flag once;
    static QString family;
    // Callers that arrive during the first load wait here until it ends, so none reads the family
    // half written.
    std::call_once(once, [] {
        const int id = QFontDatabase::addApplicationFont(fontPath());
        // A failed load gives the id -1, for which Qt returns an empty list, so the one test below
        // covers that case too.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qCWarning(lcIcons) << "the bundled icon font could not be loaded";
            // Returning normally still marks the attempt as done: it is not repeated, the warning
            // appears once and the family stays "".
            return;
        }
        family = families.first();
    });
    return family;
}

QString Icons::glyph(const QString& symbol) const {
    // Must come before find(), which knows no empty name and would cause a warning for a view that
    // simply wants no icon.
    if (symbol.isEmpty()) {
        return {}; // no icon asked for
    }
    const std::optional<Entry> entry = find(symbol);
    if (!entry) {
        qCWarning(lcIcons) << "no icon for the symbol name" << symbol;
        return {};
    }
    // One QChar is enough because codePoint is 16 bits wide; an icon above 0xFFFF would need a
    // wider field and a surrogate pair. "plus" gives a string of length one holding 0xe145.
    return QString(QChar(entry->codePoint));
}

// Tests a name without logging, unlike glyph(); "" gives false.
bool Icons::contains(const QString& symbol) const {
    return find(symbol).has_value();
}

} // namespace murlane
