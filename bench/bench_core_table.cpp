// Appends and stores 1,000,000 staging-shaped records through field look-up by
// name, then reads every field back as text. Prints records and field writes per
// second and the peak memory against the bytes of the values.
//   bench_core_table [records]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/WorkingTables.h"

// Times two passes over the same table: first append, set by name and post for each record, then a
// read of each cell by row and column number. While writing it adds up the size of the values, and
// that sum becomes the memory budget that the peak of the process is printed against. The record
// count comes from the first argument.
int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    core::Table t("CDS_PRODUCT");
    core::CreateStagingTable(t);
    const char* names[] = {"prod_id",     "PROD_BARCODE", "prod_name",   "PROD_SCALE", "sale_price",
                           "psale_price", "VIP_PRICE",    "PROVIDER_ID", "unitname",   "FIRST_COST",
                           "PD_ITEMID",   "PUBLISHER",    "AUTHOR",      "RENDER",     "PROD_ID2"};
    // Texts of typical lengths; Big5 bytes for the names.
    const std::string name = "\xB4\xFA\xB8\xD5\xB0\xD3\xAB\x7E\xA6\x57\xBA\xD9\x20\x41\x42\x43 500ml x 12";
    std::size_t valueBytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < records; ++i) {
        t.append();
        // Starting from 1000000 keeps the ids at eight characters for the first nine million
        // records, so the value size hardly varies from row to row.
        const std::string id = "P" + std::to_string(1000000 + i);
        const std::string values[] = {id,
                                      "471" + std::to_string(1000000000 + i),
                                      name,
                                      "500ml",
                                      "",
                                      "",
                                      "",
                                      "V" + std::to_string(i % 1000),
                                      "PCE",
                                      "",
                                      "C" + std::to_string(i % 100),
                                      "Publisher Co. Ltd",
                                      "Author Name",
                                      "Translator",
                                      id + "-2"};
        for (int f = 0; f < 15; ++f) {
            // The look-up stays inside the loop on purpose: its cost for each of the 15 fields is
            // part of the write figure.
            const core::Field& field = t.fieldByName(names[f]);
            if (field.kind() == core::FieldKind::ftFloat) {
                // A float field ignores its entry in values, which is why the prices and the cost
                // have empty texts there. It counts as 8 bytes, the size of a double.
                t.setFloat(field, 12.5 + i % 100);
                valueBytes += 8;
            } else {
                t.setString(field, values[f]);
                valueBytes += values[f].size();
            }
        }
        t.post();
    }
    auto t1 = std::chrono::steady_clock::now();
    // The lengths are summed and printed, so the result of each read is used.
    std::size_t textBytes = 0;
    for (int r = 0; r < t.recordCount(); ++r)
        for (int f = 0; f < 15; ++f) textBytes += t.textAt(r, f).size();
    auto t2 = std::chrono::steady_clock::now();

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double write = std::chrono::duration<double>(t1 - t0).count();
    const double read = std::chrono::duration<double>(t2 - t1).count();
    // Linux reports ru_maxrss in kilobytes, so one division gives megabytes. It is the highest
    // value of the whole process, not the present one.
    const double peakMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
    // With the three prices and the cost as floats, the first record holds 140 bytes of values, so
    // its share of the budget is 2 x 140 + 64 = 344 bytes.
    const double budgetMb = (2.0 * static_cast<double>(valueBytes) + 64.0 * records) / (1024.0 * 1024.0);
    std::printf("records %d: append+store %.2f s (%.0f records/s, %.0f field writes/s)\n", records, write,
                records / write, 15.0 * records / write);
    std::printf("read every field as text: %.2f s (%.0f fields/s, %zu bytes)\n", read, 15.0 * records / read,
                textBytes);
    std::printf("values %.1f MB, peak RSS %.1f MB, budget (2 x values + 64 B/record) %.1f MB\n",
                static_cast<double>(valueBytes) / (1024.0 * 1024.0), peakMb, budgetMb);
    return 0;
}
