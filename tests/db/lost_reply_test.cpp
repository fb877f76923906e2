// A write whose connection is lost between a batch's commit and its reply (a
// relay in front of the server drops the answer and cuts the line): the write
// makes the connection anew, looks the batch's rows up by code and record
// version, and its report says what the database holds; the undo of it then
// takes back exactly those rows.
#include <gtest/gtest.h>

#include "CuttingRelay.h"
#include "DbTestSupport.h"
#include "ShopDatabaseTest.h"
#include "db/Session.h"
#include "db/Undo.h"
#include "db/Writer.h"

namespace {

using namespace dbtest;
using core::Outcome;

// Hands the lines over as the writer's journal would be given them; before the
// commit of the batch chosen, the relay is told to lose the commit's answer.
class LosingJournal : public db::WriteJournal {
public:
    LosingJournal(testing_support::CuttingRelay& relay, int loseAt) : relay_(relay), loseAt_(loseAt) {}
    void pending(core::Report&, std::size_t, std::size_t) override {
        if (++batches_ == loseAt_) relay_.loseNextAnswer();
    }
    void settled(bool committed) override { settled_.push_back(committed); }
    const std::vector<bool>& settledCalls() const { return settled_; }

private:
    testing_support::CuttingRelay& relay_;
    int loseAt_;
    int batches_ = 0;
    std::vector<bool> settled_;
};

class LostReply : public ShopDatabaseTest {};

TEST_P(LostReply, TheBatchOfALostCommitReplyIsLookedUpAndReportedAsTheDatabaseHoldsIt) {
    testing_support::CuttingRelay relay(3050);
    Settings through = settings_;
    through.database = "127.0.0.1/" + std::to_string(relay.port()) + ":" + (dir_ / "shop.fdb").string();
    WriteSettingsFiles(dir_, through);
    Connect();
    for (int i = 0; i < 40; ++i) Stage(product_, {.id = "L" + std::to_string(i), .name = "pen"});
    LosingJournal journal(relay, 3);
    db::WriteOptions options;
    options.batchSize = 8;
    options.journal = &journal;
    core::Report report;
    db::WriteProducts(*session_, product_, prompts_, report, options);

    EXPECT_EQ(relay.cuts(), 1);
    // The report is true: what it says was written is in PRODUCT, and only that.
    EXPECT_EQ(report.count(Outcome::Written), 40);
    EXPECT_EQ(admin_->count("WHERE PROD_ID LIKE 'L%'"), 40);
    // The third batch was settled as the lookup found it, committed.
    ASSERT_GE(journal.settledCalls().size(), 3u);
    EXPECT_TRUE(journal.settledCalls()[2]);

    const core::Report undo = db::UndoWrite(*session_, report, prompts_);
    EXPECT_EQ(undo.count(Outcome::Undone), 40);
    EXPECT_EQ(admin_->count("WHERE PROD_ID LIKE 'L%'"), 0);
}

const Target kTargets[] = {
    {"ServerNone", true, "NONE"},
};
INSTANTIATE_TEST_SUITE_P(Db, LostReply, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
