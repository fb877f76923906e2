#pragma once
// The tints that tell outcomes apart in the staging grid and the report panel.
// Each is the palette's base colour with a little of a hue mixed in, so the text
// colour of the palette stays readable on it in a light and in a dark theme; the
// outcome's text is always there beside it for readers who do not tell the hues
// apart.
#include <QBrush>
#include <QVariant>

#include "core/ImportReport.h"

namespace window {

enum class Tint { None, Good, Muted, Bad, Warn };

// written or to be: Good (Warn with a warning); known or duplicate: Muted; refused
// or not converted: Bad; undone: Muted; kept by the undo: Warn.
Tint TintOf(core::Outcome outcome, bool warned);
// The brush of a tint for a row (none for Tint::None); `stale` fades it.
QVariant OutcomeBrush(Tint tint, bool stale);

}  // namespace window
