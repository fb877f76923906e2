/*
 * Builds a dialog with one check box per entry of db::UpdateFields() and reads the user's choice
 * back from the boxes themselves. The constructor fills boxes_ in that order, and chosen(), box()
 * and clearAll() all walk this list, so no separate copy of the choice has to be kept in step. The
 * Qt parent owns the boxes; boxes_ only points at them.
 */
#include "app/window/UpdateChoiceDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/window/QtPrompts.h"
#include "db/ProductUpdate.h"

namespace window {

UpdateChoiceDialog::UpdateChoiceDialog(QWidget* parent, const std::vector<std::string>& paired,
                                       const std::vector<std::string>& chosen, const core::Table& product)
    : QDialog(parent) {
    setObjectName(QStringLiteral("UpdateChoiceDialog"));
    setWindowTitle(QStringLiteral("更新已存在商品"));
    auto* column = new QVBoxLayout(this);
    for (const db::UpdateField& f : db::UpdateFields()) {
        const core::Field* field = product.findField(f.field);
        // A field the product table lacks still gets a box, labelled with just its name in
        // brackets.
        const QString label = (field ? FromProgramText(field->displayLabel()) : QString()) + QStringLiteral(" (") +
                              QString::fromLatin1(f.field) + QStringLiteral(")");
        auto* box = new QCheckBox(label, this);
        box->setObjectName(QString::fromLatin1(f.field));
        const bool canChoose = std::find(paired.begin(), paired.end(), f.field) != paired.end();
        box->setEnabled(canChoose);
        // A field chosen earlier but no longer paired starts unchecked, so a disabled box never
        // shows a tick the user could not remove.
        box->setChecked(canChoose && std::find(chosen.begin(), chosen.end(), f.field) != chosen.end());
        column->addWidget(box);
        boxes_.emplace_back(f.field, box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // ResetRole triggers neither accepted nor rejected, so this button clears the boxes and leaves
    // the dialog open; the user still has to confirm with OK.
    QPushButton* none = buttons->addButton(QStringLiteral("全部不更新"), QDialogButtonBox::ResetRole);
    none->setObjectName(QStringLiteral("NoUpdates"));
    connect(none, &QPushButton::clicked, this, [this] { clearAll(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

// Reads the boxes as they stand, whether the dialog was accepted or cancelled, so the caller must
// check the dialog's result before using the list.
std::vector<std::string> UpdateChoiceDialog::chosen() const {
    std::vector<std::string> fields;
    for (const auto& [field, box] : boxes_)
        if (box->isEnabled() && box->isChecked()) fields.push_back(field);
    return fields;
}

QCheckBox* UpdateChoiceDialog::box(const std::string& field) const {
    for (const auto& [name, b] : boxes_)
        if (name == field) return b;
    return nullptr;
}

void UpdateChoiceDialog::clearAll() {
    for (const auto& entry : boxes_) entry.second->setChecked(false);
}

}  // namespace window
