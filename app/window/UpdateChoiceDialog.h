#pragma once
// "更新已存在商品…": one check box per field an import may update in known
// products (enabled where the mapping pairs it), "全部不更新" to clear them all.
// The window keeps the choice for as long as it is open (never in a template).
#include <QDialog>
#include <string>
#include <vector>

#include "core/Table.h"

class QCheckBox;

namespace window {

class UpdateChoiceDialog : public QDialog {
    Q_OBJECT
public:
    // `paired`: the fields that may be chosen; `chosen`: those checked at first;
    // `product`: the staging table whose labels name them.
    UpdateChoiceDialog(QWidget* parent, const std::vector<std::string>& paired, const std::vector<std::string>& chosen,
                       const core::Table& product);

    // The fields checked, in the order of db::UpdateFields().
    std::vector<std::string> chosen() const;
    // The check box of a field (nullptr: none).
    QCheckBox* box(const std::string& field) const;
    void clearAll();

private:
    std::vector<std::pair<std::string, QCheckBox*>> boxes_;
};

}  // namespace window
