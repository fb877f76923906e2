#pragma once
// Hiding columns of a bound grid: a field's visible flag, then one notice so the
// window shows the change (Field::setVisible itself tells no observer).
#include <initializer_list>
#include <string_view>

#include "app/workbench/State.h"

namespace workbench {

inline void HideFields(State& state, core::Table& table, std::initializer_list<std::string_view> names) {
    for (auto name : names) table.fieldByName(name).setVisible(false);
    state.notify(&WorkbenchObserver::columnVisibilityChanged, table);
}

// Restores a table's suspended displays however the scope is left.
class SuspendedDisplay {
public:
    explicit SuspendedDisplay(core::Table& table) : table_(table) { table_.disableControls(); }
    ~SuspendedDisplay() {
        try {
            table_.enableControls();
        } catch (...) {
            // A grid that fails to redraw must not turn a failure into a second one.
        }
    }
    SuspendedDisplay(const SuspendedDisplay&) = delete;
    SuspendedDisplay& operator=(const SuspendedDisplay&) = delete;

private:
    core::Table& table_;
};

}  // namespace workbench
