// Tests of the tables keyed by record (morvik_record_table), the walk over
// an index's entry records (morvik_each_record), and the parser's tables and
// winners' slots that callers key their own per-record data by.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "morvik_client.h"
#include "test_alloc.h"
#include "test_dir.h"

namespace {

TEST(RecordTable, SlotsAreStableDistinctAndBounded)
{
    // Only the addresses of these records matter, their content is never read. The vector must not
    // grow after this, or the keys would move.
    std::vector<morvik_keyvalue> recs(5);
    morvik_record_table t;
    ASSERT_EQ(morvik_record_table_init(&t, recs.size()), 0);
    // At least twice as many slots as records asked for, so ten or more for these five.
    EXPECT_GE(morvik_record_table_slots(&t), 2 * recs.size());

    std::set<long> slots;
    for (const morvik_keyvalue &r : recs) {
        // Starts at the opposite of the expected value, so the check fails if the call leaves it
        // alone. The loops below do the same with 1.
        int fresh = 0;
        const long s = morvik_record_table_add(&t, &r, &fresh);
        ASSERT_GE(s, 0);
        EXPECT_EQ(fresh, 1);
        EXPECT_LT(static_cast<size_t>(s), morvik_record_table_slots(&t));
        slots.insert(s);
    }
    // A set drops repeats, so equal sizes mean that no two records share a slot.
    EXPECT_EQ(slots.size(), recs.size());
    for (const morvik_keyvalue &r : recs) {
        const long s = morvik_record_table_find(&t, &r);
        int fresh = 1;
        // Adding a record again returns the slot it already has and does not count it twice.
        EXPECT_EQ(morvik_record_table_add(&t, &r, &fresh), s);
        EXPECT_EQ(fresh, 0);
    }

    // Made for five, it takes records until it is half full and refuses the
    // next without touching the others; records it does not hold and null
    // are not found.
    std::vector<morvik_keyvalue> more(morvik_record_table_slots(&t));
    size_t taken = recs.size();
    int fresh = 1;
    for (const morvik_keyvalue &r : more) {
        if (morvik_record_table_add(&t, &r, &fresh) < 0) break;
        taken++;
    }
    EXPECT_EQ(taken, morvik_record_table_slots(&t) / 2);
    // The refused call has to clear this as well: it was 1 before that call.
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(t.count, taken);
    // The refused record itself: more gave taken minus five records to the table, so that
    // difference is the index of the next one.
    EXPECT_EQ(morvik_record_table_find(&t, &more[taken - recs.size()]), -1);
    EXPECT_EQ(morvik_record_table_find(&t, nullptr), -1);
    EXPECT_EQ(morvik_record_table_add(&t, nullptr, nullptr), -1);
    for (const morvik_keyvalue &r : recs) EXPECT_GE(morvik_record_table_find(&t, &r), 0);

    morvik_record_table_free(&t);
    // A freed table acts as one with no slots: finding and adding return -1.
    EXPECT_EQ(morvik_record_table_slots(&t), 0u);
    EXPECT_EQ(morvik_record_table_find(&t, &recs[0]), -1);
    EXPECT_EQ(morvik_record_table_add(&t, &recs[0], nullptr), -1);
}

TEST(RecordTable, InitReportsMemoryFailure)
{
    morvik_record_table t;
    {
        // The inner block limits the guard to the init call, so the checks after it run with
        // normal allocation.
        test_alloc_guard fail(1);
        EXPECT_EQ(morvik_record_table_init(&t, 100), -1);
    }
    EXPECT_EQ(t.records, nullptr);
    EXPECT_EQ(morvik_record_table_slots(&t), 0u);
    // Freeing is allowed after a failed init too, so a caller needs no separate path for it.
    morvik_record_table_free(&t);
}

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both are initialised before the first load, because TearDown also runs when an assertion
        // ends SetUp early and then frees them both.
        for (morvik_index *ix : {&d, &b}) morvik_init_index(ix);
        const std::string dir = MORVIK_SOURCE_DIR "/test/data/";
        ASSERT_GT(morvik_load_file(&d, (dir + "parse_devices.dtree").c_str()), 0);
        ASSERT_GT(morvik_load_file(&b, (dir + "parse_browsers.dtree").c_str()), 0);
    }
    void TearDown() override
    {
        for (morvik_index *ix : {&d, &b}) morvik_free(ix);
    }
    morvik_index d, b;
};

// The walk's context: what it has seen so far and when to end it.
struct walk {
    std::vector<std::string> ids;
    size_t stop_after; /* 0: never stop */
};

// Nonzero asks for the next record, zero ends the walk. With stop_after 2 the first call returns
// 1, as 1 < 2, and the second returns 0.
int collect(void *ctx, const morvik_keyvalue *record)
{
    auto *w = static_cast<walk *>(ctx);
    w->ids.push_back(record->id);
    return w->stop_after == 0 || w->ids.size() < w->stop_after;
}

TEST(EachRecord, VisitsEveryPatternsRecordAndStops)
{
    test_dir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("small.dtree", "#@none\n"
                                                      "\"alpha\";\"A\";S;;\"k\"=\"1\"\n"
                                                      "\"beta\";\"A\";S;;\n"
                                                      "\"gamma\";\"G\";W2;;\"k\"=\"2\"\n");
    morvik_index di;
    // The count is of lines, not of entries: three patterns and the "#@" line make 4.
    ASSERT_EQ(morvik_load_file(&di, path.c_str()), 4);
    walk all{{}, 0};
    // Returns 1 when the walk reached the end and 0 when the callback stopped it, as below.
    EXPECT_EQ(morvik_each_record(&di, collect, &all), 1);
    // One visit per stored pattern; the error record is no entry's.
    std::multiset<std::string> ids(all.ids.begin(), all.ids.end());
    // A multiset leaves the order of the visits open but keeps repeats: alpha and beta share the
    // identifier A, which therefore comes twice.
    EXPECT_EQ(ids, (std::multiset<std::string>{"A", "A", "G"}));

    walk two{{}, 2};
    EXPECT_EQ(morvik_each_record(&di, collect, &two), 0);
    EXPECT_EQ(two.ids.size(), 2u);
    // Without an index or without a callback the result is 0, the same as for a stopped walk.
    EXPECT_EQ(morvik_each_record(nullptr, collect, &all), 0);
    EXPECT_EQ(morvik_each_record(&di, nullptr, nullptr), 0);
    morvik_free(&di);
}

TEST_F(RecordsTest, ParsedSlotsAreTheWinnersSlotsInTheParsersTables)
{
    morvik_parser p;
    // No system index is given, which is allowed; its table is then null and its slot -1 in the
    // checks below.
    ASSERT_EQ(morvik_parser_init(&p, &d, &b, nullptr), 0);
    const morvik_record_table *dt = morvik_parser_table(&p, MORVIK_DEVICES);
    const morvik_record_table *bt = morvik_parser_table(&p, MORVIK_BROWSERS);
    ASSERT_NE(dt, nullptr);
    ASSERT_NE(bt, nullptr);
    EXPECT_EQ(morvik_parser_table(&p, MORVIK_OS), nullptr);
    EXPECT_EQ(morvik_parser_table(&p, MORVIK_INDEXES), nullptr);

    // Every record the device index can hand out has its slot, the error
    // record included.
    EXPECT_GE(morvik_record_table_find(dt, &d.error), 0);
    // The callback goes on while records are found. For a missing one the comma expression records
    // a failure with its identifier and yields 0, which ends the walk at the first gap. The
    // const_cast only fits the table through the void pointer; the callback casts it back to
    // const.
    morvik_each_record(
        &d, [](void *ctx, const morvik_keyvalue *r) { return morvik_record_table_find(static_cast<const morvik_record_table *>(ctx), r) >= 0 ? 1 : (ADD_FAILURE() << r->id, 0); },
        const_cast<morvik_record_table *>(dt));

    // The last two texts, one of them empty, are there for the case without a known device: the
    // result must still name a device record that has a slot.
    for (const char *ua : {"Mozilla/5.0 (Linux; Android 13; SM-G991B) Chrome/116.0.5845.96 Mobile Safari/537.36",
                           "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "nothing known here", ""}) {
        morvik_parsed r;
        morvik_parse(&p, ua, nullptr, &r);
        // The slot in the result has to be the one a lookup by record gives, so callers can index
        // their own arrays with it directly.
        EXPECT_EQ(r.device_slot, morvik_record_table_find(dt, r.device_record)) << ua;
        EXPECT_EQ(r.browser_slot, morvik_record_table_find(bt, r.browser_record)) << ua;
        EXPECT_GE(r.device_slot, 0) << ua;
        EXPECT_EQ(r.os_slot, -1) << ua; // no system index
    }
    morvik_parser_free(&p);
    // The tables belong to the parser: after the free it hands out null, and dt and bt must not be
    // used any more.
    EXPECT_EQ(morvik_parser_table(&p, MORVIK_DEVICES), nullptr);
}

} // namespace
