#pragma once

#include "model/MeetingInsights.h"
#include "ui/panel/PanelState.h"

#include <QMetaType>

// The values the panel's suites pass through their data tables, declared once
// for all of them.
Q_DECLARE_METATYPE(murlane::PanelState)
Q_DECLARE_METATYPE(murlane::MeetingInsights)
