/*
 * Checks that the column list built from the staging table mirrors its fields: one gridCol row per
 * field, in field order, holding position, name, caption and width. The single test creates the
 * staging fields, builds the working tables from them, and then looks at the other two tables,
 * which must have their fields but no rows yet.
 */
#include <gtest/gtest.h>

#include "core/Cp950.h"
#include "core/WorkingTables.h"

namespace {

TEST(WorkingTables, StartUpBuildsTheTargetFieldListFromTheStagingFields) {
    core::WorkingTables w;
    core::CreateStagingTable(w.product);
    core::BuildWorkingTables(w);

    const int widths[] = {200, 200, 500, 300, 80, 80, 80, 100, 100, 80, 100, 500, 500, 200, 200};
    const char* names[] = {"PROD_ID",     "PROD_BARCODE", "PROD_NAME",   "PROD_SCALE", "SALE_PRICE",
                           "PSALE_PRICE", "VIP_PRICE",    "PROVIDER_ID", "UNITNAME",   "FIRST_COST",
                           "PD_ITEMID",   "PUBLISHER",    "AUTHOR",      "RENDER",     "PROD_ID2"};
    ASSERT_EQ(w.gridCol.recordCount(), 15);
    EXPECT_EQ(w.gridCol.recNo(), 0);
    for (int p = 0; p < 15; ++p) {
        EXPECT_EQ(w.gridCol.textAt(p, 0), std::to_string(p));
        EXPECT_EQ(w.gridCol.textAt(p, 1), names[p]);
        EXPECT_EQ(w.gridCol.textAt(p, 3), std::to_string(widths[p])) << names[p];
    }
    EXPECT_EQ(w.gridCol.textAt(0, 2), core::Big5("商品編號"));
    // The caption expected here is the field name itself, unlike the Chinese captions of rows 0
    // and 14.
    EXPECT_EQ(w.gridCol.textAt(3, 2), "PROD_SCALE");
    EXPECT_EQ(w.gridCol.textAt(14, 2), core::Big5("第二代碼"));

    const auto& p = w.product;
    EXPECT_TRUE(p.fieldByName("PROD_ID").required());
    // The list above has this field as PSALE_PRICE, so the line also requires lookup to ignore
    // case.
    EXPECT_TRUE(p.fieldByName("psale_price").required());
    EXPECT_TRUE(p.fieldByName("VIP_PRICE").required());
    EXPECT_FALSE(p.fieldByName("PROD_BARCODE").required());
    EXPECT_EQ(p.fieldByName("PROD_NAME").size(), 50);

    EXPECT_EQ(w.gridCol2.recordCount(), 0);
    EXPECT_EQ(&w.gridCol2.fieldByName("colno"), &w.gridCol2.field(0));
    EXPECT_EQ(w.gridCol2.field(1).size(), 50);
    EXPECT_EQ(w.dataMaping.recordCount(), 0);
    ASSERT_EQ(w.dataMaping.fieldCount(), 5);
    EXPECT_EQ(w.dataMaping.field(1).name(), "Tar_FiledName");
    EXPECT_EQ(w.dataMaping.field(4).name(), "Src_FiledName");
}

}  // namespace
