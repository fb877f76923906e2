#include "app/workbench/FieldVocabulary.h"

#include <array>

#include "core/Text.h"

namespace workbench {

namespace {

// A longer, more specific name beats a shorter one inside it ("國際條碼" over "條碼",
// "建議售價" over "售價"), so a compound whose parts point to different fields is best
// listed whole under the field it means ("廠商編號" is the supplier's code, not a
// product code; "會員價格" the member price, not the store price). Bare words that
// suppliers use for many things ("no", "id", "date") are listed only inside longer
// names ("item no.", "vendor id").
//
// Prices are listed by the side of the sale they are on: what the shop pays its
// supplier (單價 and 未稅/含稅單價 in a quote or delivery note, dealer, net, your
// price) is FIRST_COST; what the shop sells at (售價, 建議售價, 定價, SRP) is
// PSALE_PRICE or SALE_PRICE. PairSuggestion.cpp reads the sides from these rows.
constexpr std::array kVocabulary = {
    FieldNames{"PROD_ID", FieldContent::Any,
               "貨號|品號|料號|商品代號|商品編號|商品代碼|商品貨號|產品編號|產品代號|貨品編號|編號|代號|編碼|型號|"
               "货号|品号|料号|商品代号|商品编号|商品代码|商品货号|产品编号|产品代号|货品编号|编号|代号|编码|型号|"
               "sku|item no.|item number|item code|item id|product code|product id|product no.|part no.|"
               "part number|part #|p/n|item #|article no.|model|model no.|code"},
    FieldNames{"PROD_BARCODE", FieldContent::Barcode,
               "條碼|國際條碼|商品條碼|條碼號|條碼編號|國際條碼號|條形碼|"
               "条码|国际条码|商品条码|条码号|条码编号|条形码|"
               "ean|ean13|ean-13|upc|gtin|isbn|isbn13|barcode|bar code|ean code|upc code"},
    FieldNames{"PROD_NAME", FieldContent::Words,
               "品名|名稱|商品|商品名稱|產品名稱|貨品名稱|品項|品名規格|書名|中文名稱|中文品名|"
               "名称|商品名称|产品名称|货品名称|品项|品名规格|书名|中文名称|"
               "name|description|desc|product|product name|item name|item description|product description|"
               "title|book title"},
    FieldNames{"PROD_SCALE", FieldContent::Any,
               "規格|尺寸|容量|規格說明|商品規格|規格型號|型號規格|"
               "规格|规格说明|商品规格|规格型号|型号规格|"
               "size|sizes|dimension|dimensions"},
    FieldNames{"SALE_PRICE", FieldContent::Money,
               "定價|訂價|建議售價|建議零售價|牌價|市價|原價|市場價|標價|"
               "定价|订价|建议售价|建议零售价|牌价|市价|原价|市场价|标价|"
               "list price|msrp|rrp|srp|suggested retail price|recommended retail price|market price|"
               "original price"},
    FieldNames{"PSALE_PRICE", FieldContent::Money,
               "售價|零售價|門市價|門市售價|價格|賣價|銷售價|"
               "售价|零售价|门市价|门市售价|价格|卖价|销售价|"
               "price|retail|retail price|selling price|sales price|store price"},
    FieldNames{"VIP_PRICE", FieldContent::Money,
               "會員價|會員售價|會員價格|VIP價|VIP售價|VIP價格|貴賓價|"
               "会员价|会员售价|会员价格|VIP价|VIP售价|VIP价格|贵宾价|"
               "vip|vip price|member price|members price"},
    FieldNames{"PROVIDER_ID", FieldContent::Any,
               "廠商|供應商|廠商代號|廠商編號|廠商代碼|供應商代號|供應商編號|供應商代碼|供貨商|"
               "厂商|供应商|厂商代号|厂商编号|厂商代码|供应商代号|供应商编号|供应商代码|供货商|"
               "vendor|supplier|vendor code|vendor id|vendor no.|supplier code|supplier id|supplier no."},
    FieldNames{"UNITNAME", FieldContent::Any,
               "單位|基本單位|單位名稱|計量單位|"
               "单位|基本单位|单位名称|计量单位|"
               "unit|uom|unit of measure"},
    FieldNames{"FIRST_COST", FieldContent::Money,
               "進價|成本|批價|期初成本|進貨價|進貨成本|成本價|採購價|批發價|單位成本|單價|未稅單價|含稅單價|"
               "进价|批价|进货价|进货成本|成本价|采购价|批发价|单位成本|单价|未税单价|含税单价|"
               "cost|unit cost|cost price|purchase price|wholesale price|wholesale|unit price|dealer price|"
               "your price|net price|distributor price"},
    FieldNames{"PD_ITEMID", FieldContent::Any,
               "類別|分類|大類|中類|小類|品類|類別代號|類別編號|類別代碼|分類代號|分類編號|分類代碼|"
               "类别|分类|大类|中类|小类|品类|类别代号|类别编号|类别代码|分类代号|分类编号|分类代码|"
               "category|category code|category id|product category|class"},
    FieldNames{"PUBLISHER", FieldContent::Words,
               "出版社|出版公司|出版商|出版者|出版單位|出版社名稱|出版公司名稱|"
               "出版单位|出版社名称|出版公司名称|"
               "publisher|publisher name"},
    FieldNames{"AUTHOR", FieldContent::Words,
               "作者|著者|作者名|作者姓名|作者名稱|編著|著作者|"
               "作者名称|编著|"
               "author|authors|author name"},
    FieldNames{"RENDER", FieldContent::Words,
               "譯者|翻譯|譯者姓名|譯者名稱|"
               "译者|翻译|译者姓名|译者名称|"
               "translator|translated by|translator name"},
    FieldNames{"PROD_ID2", FieldContent::Any,
               "第二代碼|第二編號|第二貨號|副代碼|副編號|副貨號|"
               "第二代码|第二编号|第二货号|副代码|副编号|副货号|"
               "second code|secondary code|alternate code|alt code"},
    // Titles that contain a field's name but mean something the staging table does
    // not keep: the supplier's, category's or brand's name (the table keeps codes, and
    // no brand) and dates.
    FieldNames{"", FieldContent::Any,
               "廠商名稱|供應商名稱|類別名稱|分類名稱|品牌名稱|出版日期|出版日|單位數量|"
               "厂商名称|供应商名称|类别名称|分类名称|品牌名称|单位数量|"
               "vendor name|supplier name|category name|brand name|publish date|publication date|date published"},
};

}  // namespace

std::span<const FieldNames> FieldVocabulary() { return kVocabulary; }

std::vector<std::string> SplitNames(const FieldNames& row) {
    std::vector<std::string> out;
    std::string_view rest = row.names;
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        const std::string_view name = rest.substr(0, bar);
        if (!name.empty()) out.emplace_back(name);
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return out;
}

FieldContent ContentOf(std::string_view field) {
    for (const FieldNames& row : kVocabulary)
        if (!row.field.empty() && core::EqualsIgnoringAsciiCase(row.field, field)) return row.content;
    return FieldContent::Any;
}

}  // namespace workbench
