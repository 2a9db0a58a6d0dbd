#pragma once

class QQmlEngine;

namespace murlane {

// Links the static QML plugins of every window module into the program, so
// that `import Murlane.Components` (and the window modules) resolve. Call it
// once before the first QML engine is created.
void importQmlModules();

// Points an engine at the modules' resource folder, for engines that do not
// search it by default.
void addQmlImportPath(QQmlEngine& engine);

} // namespace murlane
