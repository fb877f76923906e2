/*
 * Turns an import outcome into a row's background in two steps: TintOf reduces the outcome and its
 * warning flag to a tint, and OutcomeBrush blends that tint's hue into the current palette's base
 * colour. Neither keeps any state, so a brush follows the palette in force when it was asked for.
 */
#include "app/window/Tints.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <cmath>

namespace window {

Tint TintOf(core::Outcome outcome, bool warned) {
    using core::Outcome;
    // `warned` matters only for WouldWrite and Written; a warning on a refused or duplicate row
    // leaves its tint as it is.
    switch (outcome) {
        case Outcome::WouldWrite:
        case Outcome::Written: return warned ? Tint::Warn : Tint::Good;
        case Outcome::Known:
        case Outcome::Duplicate:
        case Outcome::Undone:
        case Outcome::NotReached: return Tint::Muted;
        case Outcome::Refused:
        case Outcome::ConversionFailed: return Tint::Bad;
        case Outcome::Kept:
        case Outcome::Pending:
        case Outcome::Note: return Tint::Warn;
        case Outcome::None: return Tint::None;
    }
    return Tint::None;
}

QVariant OutcomeBrush(Tint tint, bool stale) {
    if (tint == Tint::None) return {};
    const QPalette palette = QApplication::palette();
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    QColor hue;
    switch (tint) {
        case Tint::Good: hue = QColor(0x2e, 0xa0, 0x43); break;
        case Tint::Bad: hue = QColor(0xd7, 0x3a, 0x3a); break;
        case Tint::Warn: hue = QColor(0xe0, 0x9a, 0x10); break;
        case Tint::Muted: hue = palette.color(QPalette::Active, QPalette::Mid); break;
        case Tint::None: return {};
    }
    const double share = stale ? 0.10 : 0.28;
    // Linear blend per channel: on a white base, Good's red gives 255 + (46 - 255) * 0.28 =
    // 196.48, so 196; stale gives 234, nearer the base.
    auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * share)); };
    return QBrush(QColor(mix(base.red(), hue.red()), mix(base.green(), hue.green()), mix(base.blue(), hue.blue())));
}

}  // namespace window
