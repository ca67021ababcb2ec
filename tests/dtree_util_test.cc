// Depth and path of nodes, the ordered walk, and the time helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dtree_client.h"
#include "test_tree.h"

namespace {

// Checks the functions that read a finished tree, namely depth, path and the ordered walk, and
// then the time and trace helpers. The walk's callback receives nothing but the payload, so the
// tests collect visits through this file-level pointer. It is set only while walk() runs, which
// makes walk() the one place that may pass record_visit to dtree_print. Payloads double as labels,
// so a visiting order can be compared as a list of strings.
std::vector<std::string> *visited;

const char *record_visit(void *payload)
{
    visited->push_back(static_cast<const char *>(payload));
    return static_cast<const char *>(payload);
}

// Every payload in the tree must be a C string, since record_visit reads it as one.
std::vector<std::string> walk(test_tree &t, long *count)
{
    std::vector<std::string> seen;
    visited = &seen;
    *count = dtree_print(t.get(), record_visit);
    // seen is a local, so the pointer must not outlive this call.
    visited = nullptr;
    return seen;
}

TEST(DtreeNodePath, DepthAndPath)
{
    test_tree t(DTREE_SFLAG_DUPS);
    ASSERT_EQ(t.add("ABC", "one"), 1);
    // Keys ignore case, so this is a second entry for the node of "ABC" and goes on its dup chain.
    // The path comes back in lower case.
    ASSERT_EQ(t.add("abc", "two"), 1);
    ASSERT_EQ(t.add("a+b", "three"), 1);
    EXPECT_EQ(dtree_node_depth(t.get(), t.get()->head), 0);
    char buf[DTREE_PATH_MAX] = "untouched";
    EXPECT_STREQ(dtree_node_path(t.get(), t.get()->head, buf), "");

    const dtree_dt_node *c = dtree_get_node(t.get(), "abc", 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dtree_node_depth(t.get(), c), 3);
    EXPECT_STREQ(dtree_node_path(t.get(), c, buf), "abc");
    // dup is a handle, not a pointer. The duplicate reports the same depth and path as the node it
    // hangs from.
    const dtree_dt_node *dup = dtree_node_ptr(t.get(), c->dup);
    EXPECT_EQ(dtree_node_depth(t.get(), dup), 3);
    EXPECT_STREQ(dtree_node_path(t.get(), dup, buf), "abc");

    // '+' and ';' lead to the same node, and the path shows '.' for both, so a path need not equal
    // the pattern that was added.
    const dtree_dt_node *plus = dtree_get_node(t.get(), "a;b", 0, 0);
    ASSERT_NE(plus, nullptr);
    EXPECT_STREQ(dtree_node_path(t.get(), plus, buf), "a.b");

    // An absent node has depth -1 and leaves the buffer as it was.
    std::strcpy(buf, "untouched");
    EXPECT_EQ(dtree_node_depth(t.get(), dtree_node_ptr(t.get(), 0)), -1);
    EXPECT_EQ(dtree_node_path(t.get(), dtree_node_ptr(t.get(), 0), buf), buf);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(dtree_node_depth(t.get(), nullptr), -1);
}

// The buffer has to hold DTREE_MAX_PATTERN characters and the NUL. The walk must reach the same
// depth.
TEST(DtreeNodePath, LongestPatternFitsThePathBuffer)
{
    test_tree t;
    const std::string k(DTREE_MAX_PATTERN, 'q');
    ASSERT_EQ(t.add(k.c_str(), "long"), 1);
    const dtree_dt_node *n = dtree_get_node(t.get(), k.c_str(), 0, 0);
    ASSERT_NE(n, nullptr);
    char buf[DTREE_PATH_MAX];
    EXPECT_EQ(dtree_node_path(t.get(), n, buf), k);
    long count = 0;
    EXPECT_EQ(walk(t, &count), std::vector<std::string>{"long"});
    EXPECT_EQ(count, 1);
}

TEST(DtreeWalk, VisitsEntriesDepthFirstInSlotOrder)
{
    test_tree t;
    for (const char *p : {"b", "a1", "a", "1x", "a-", "a/", "a.", "a;"}) ASSERT_EQ(t.add(p, p), 1);
    long count = 0;
    // A node's own entry comes before its children, and digits come before letters: "a" precedes
    // "a1", and "1x" precedes both.
    EXPECT_EQ(walk(t, &count), (std::vector<std::string>{"1x", "a", "a1", "a-", "a/", "a.", "a;", "b"}));
    EXPECT_EQ(count, 8);
    // Without a callback the walk still counts the entries.
    EXPECT_EQ(dtree_print(t.get(), nullptr), 8);
}

TEST(DtreeWalk, DupEntriesComeInInsertionOrderBeforeChildren)
{
    test_tree t(DTREE_SFLAG_DUPS);
    for (const char *p : {"ab-3", "ab-1", "ab-2"}) {
        // Filled by position, so the order of the struct's fields matters here. The text is only
        // the payload; all three entries share the key "ab".
        dtree_dt_add_entry e = {const_cast<char *>(p), nullptr, DTREE_FLAG_WEAK, 0, 0, 0};
        ASSERT_EQ(dtree_add_entry(t.get(), "ab", &e), 1);
    }
    ASSERT_EQ(t.add("abc", "abc"), 1);
    ASSERT_EQ(t.add("a", "a"), 1);
    long count = 0;
    EXPECT_EQ(walk(t, &count), (std::vector<std::string>{"a", "ab-3", "ab-1", "ab-2", "abc"}));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(dtree_print(t.get(), nullptr), 5);
}

TEST(DtreeWalk, TreeWithoutHead)
{
    test_tree t;
    // Starts at -1 so that a 0 afterwards must come from the walk.
    long count = -1;
    EXPECT_TRUE(walk(t, &count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dtree_print(nullptr, nullptr), 0);
    // A key that stores nothing still creates the head, and the walk finds nothing.
    EXPECT_EQ(t.add("", "x"), 0);
    EXPECT_TRUE(walk(t, &count).empty());
    EXPECT_EQ(count, 0);
}

TEST(DtreeTime, Subtraction)
{
    struct Case {
        long end_s, end_ns, start_s, start_ns, want_s, want_ns;
    };
    // The first row borrows a second: 100 - 200 is -100 ns, which becomes 999999900 ns, and 5 - 3
    // seconds drops from 2 to 1.
    const Case cases[] = {
        {5, 100, 3, 200, 1, 999999900},
        {5, 300, 3, 200, 2, 100},
        {3, 0, 3, 0, 0, 0},
        {10, 0, 9, 999999999, 0, 1},
    };
    for (const Case &c : cases) {
        // r starts at -1 in both fields, so a field left unwritten fails the checks.
        struct timespec end = {c.end_s, c.end_ns}, start = {c.start_s, c.start_ns}, r = {-1, -1};
        dtree_timersubn(&end, &start, &r);
        EXPECT_EQ(r.tv_sec, c.want_s);
        EXPECT_EQ(r.tv_nsec, c.want_ns);
    }
}

TEST(DtreeTime, WallClock)
{
    struct timespec a = {0, 0}, b = {0, 0};
    ASSERT_EQ(dtree_gettime(&a), 0);
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &b), 0);
    EXPECT_GT(a.tv_sec, 1600000000);  // a real wall-clock reading, not a monotonic one
    // b is read after a, so its seconds may be equal or later.
    EXPECT_LE(a.tv_sec, b.tv_sec);
    EXPECT_LT(dtree_gettime(nullptr), 0);
}

// The hook prints the trace points up to the level the library was built
// with (MORVIK_TRACE_LEVEL, 0 by default: nothing), each as formatted.
TEST(DtreeTrace, HookPrintsUpToTheBuildsLevel)
{
    testing::internal::CaptureStderr();
    dtree_printd(1, "trace %d %s\n", 1, "x");
    dtree_printd(4, "%s\n", "detail");
    // The expected text follows the build's level: 0 gives nothing, 1 to 3 the first line, 4 and
    // up both.
    const std::string want = std::string(MORVIK_TRACE_LEVEL >= 1 ? "trace 1 x\n" : "") +
                             (MORVIK_TRACE_LEVEL >= 4 ? "detail\n" : "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}

}  // namespace
