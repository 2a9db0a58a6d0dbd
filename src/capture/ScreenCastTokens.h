#pragma once

#include <QString>

#include <functional>

namespace murlane {

class UserDefaults;

// Where the screen-sharing portal's restore token is kept between recordings:
// with it, the desktop shares the same screen again without asking. Either
// function may be empty; then nothing is remembered.
struct ScreenCastTokens {
    std::function<QString()> load;
    std::function<void(const QString&)> save;

    QString read() const { return load ? load() : QString(); }
    void write(const QString& token) const {
        if (save)
            save(token);
    }

    // Kept in the settings under "ScreenCastRestoreToken". The settings live
    // on the GUI thread; a capture worker reads and writes them there.
    static ScreenCastTokens inSettings(UserDefaults& defaults);
};

} // namespace murlane
