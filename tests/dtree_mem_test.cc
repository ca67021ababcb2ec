// Node slabs, data slabs, the string cache and release of a tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dtree_client.h"
#include "test_tree.h"
#include "test_alloc.h"

namespace {

// Checks how a tree hands out nodes, data blocks and strings, and how it releases them. Most tests
// read the counters in the index record straight after a call, so they fix the bookkeeping as well
// as the returned handles and pointers. Nodes and data live in separate slab arrays, yet both add
// to the one size field. Strings are carved from the data slabs too, so they move the same
// position as raw blocks. Failed requests are followed by a look at the counters or by a retry.
bool is_all_zero(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

// Subtracts as integers because pointer subtraction is only defined inside one array. A pointer
// below the slab's base wraps to a huge offset, so a comparison with a small expected offset
// fails.
size_t offset_in_slab(const dtree_dt_index *h, size_t slab, const void *p)
{
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(h->dc_slabs[slab]));
}

// Slot 0 takes a place in the first slab, so one allocation leaves both slab_pos and node_count at
// 2. That keeps handle 0 free to mean "no node".
TEST(DtreeNodeAlloc, FirstNodeIsHandleOneAndSlotZeroStaysReserved)
{
    test_tree t;
    EXPECT_EQ(dtree_alloc_node(t.get()), 1);
    EXPECT_EQ(t->slab_count, 1u);
    EXPECT_EQ(t->slab_pos, 2u);
    EXPECT_EQ(t->node_count, 2u);
    EXPECT_EQ(t->size, DTREE_SLAB_NODES * sizeof(dtree_dt_node));
    EXPECT_EQ(dtree_node_ptr(t.get(), 0)->curr, 0);
    EXPECT_TRUE(is_all_zero(dtree_node_ptr(t.get(), 1), sizeof(dtree_dt_node)));
}

// The 65535 handles and the reserved slot make 65536 nodes in 64 slabs, which is 1024 to a slab.
TEST(DtreeNodeAlloc, HandsOutEveryHandleInOrderThenFailsWithoutChange)
{
    test_tree t;
    for (unsigned want = 1; want <= 65535; want++) {
        packed_ptr p = dtree_alloc_node(t.get());
        ASSERT_EQ(p, want);
    }
    EXPECT_EQ(t->slab_count, 64u);
    EXPECT_EQ(t->node_count, 65536u);
    const size_t size = t->size;
    // Asked twice, so that a failed call which still advanced a counter would show up in the
    // checks below.
    EXPECT_EQ(dtree_alloc_node(t.get()), 0);
    EXPECT_EQ(dtree_alloc_node(t.get()), 0);
    EXPECT_EQ(t->node_count, 65536u);
    EXPECT_EQ(t->slab_count, 64u);
    EXPECT_EQ(t->size, size);
}

TEST(DtreeNodeAlloc, RefusedSlabChangesNothingAndIsAskedForAgain)
{
    test_tree t;
    {
        // The guard lives only in this inner block, so the retry at the end of the test runs after
        // it is gone.
        test_alloc_guard g(1);
        EXPECT_EQ(dtree_alloc_node(t.get()), 0);
    }
    EXPECT_EQ(t->slab_count, 0u);
    EXPECT_EQ(t->node_count, 0u);
    EXPECT_EQ(t->size, 0u);
    EXPECT_EQ(t->slabs[0], nullptr);
    EXPECT_EQ(dtree_alloc_node(t.get()), 1);
}

TEST(DtreeDataAlloc, SizeLimits)
{
    test_tree t;
    EXPECT_EQ(dtree_alloc_mem(t.get(), 0), nullptr);
    EXPECT_EQ(dtree_alloc_mem(t.get(), DTREE_DC_SLAB_SIZE + 1), nullptr);
    EXPECT_EQ(dtree_alloc_mem(t.get(), SIZE_MAX), nullptr);
    // A size this close to SIZE_MAX would wrap to 0 if it were rounded up to a multiple of 8
    // before the limit is checked, and so pass as small.
    EXPECT_EQ(dtree_alloc_mem(t.get(), SIZE_MAX - 3), nullptr);
    void *full = dtree_alloc_mem(t.get(), DTREE_DC_SLAB_SIZE);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full, t->dc_slabs[0]);
    EXPECT_EQ(t->dc_slab_pos, static_cast<size_t>(DTREE_DC_SLAB_SIZE));
    void *next = dtree_alloc_mem(t.get(), 1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next, t->dc_slabs[1]);
    // dc_slab_count is the index of the slab in use, so it is 1 with two slabs present. dc_count
    // counts the blocks handed out, and the four refused requests above added nothing.
    EXPECT_EQ(t->dc_slab_count, 1u);
    EXPECT_EQ(t->dc_count, 2u);
}

// Two blocks of 300000 do not fit one slab, so the second opens slab 1. The 8 bytes that follow
// land behind it, although slab 0 still has room.
TEST(DtreeDataAlloc, LargeBlocksNeverGoBackToAnEarlierSlab)
{
    test_tree t;
    char *a = static_cast<char *>(dtree_alloc_mem(t.get(), 300000));
    char *b = static_cast<char *>(dtree_alloc_mem(t.get(), 300000));
    char *c = static_cast<char *>(dtree_alloc_mem(t.get(), 8));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a, t->dc_slabs[0]);
    EXPECT_EQ(b, t->dc_slabs[1]);
    EXPECT_EQ(c, t->dc_slabs[1] + 300000);
    EXPECT_EQ(t->size, 2u * DTREE_DC_SLAB_SIZE);
    EXPECT_TRUE(is_all_zero(b, 300000));
}

TEST(DtreeDataAlloc, BlocksAreEightAlignedAfterStrings)
{
    test_tree t;
    ASSERT_NE(dtree_alloc_string(t.get(), "abc", 3), nullptr);
    // Three characters and the NUL take 4 bytes. The next block skips offsets 4 to 7, starts at 8
    // and ends at 16.
    EXPECT_EQ(t->dc_slab_pos, 4u);
    void *m = dtree_alloc_mem(t.get(), 8);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(offset_in_slab(t.get(), 0, m), 8u);
    EXPECT_EQ(t->dc_slab_pos, 16u);
}

TEST(DtreeDataAlloc, ExhaustingAllDataSlabsIsFinal)
{
    test_tree t;
    for (int i = 0; i < DTREE_DC_MAX_SLABS; i++) ASSERT_NE(dtree_alloc_mem(t.get(), DTREE_DC_SLAB_SIZE), nullptr) << i;
    EXPECT_EQ(dtree_alloc_mem(t.get(), 8), nullptr);
    // The failed request moves the index past the last slab, so after it even one byte or a short
    // string is refused.
    EXPECT_EQ(t->dc_slab_count, static_cast<size_t>(DTREE_DC_MAX_SLABS));
    EXPECT_EQ(dtree_alloc_mem(t.get(), 1), nullptr);
    EXPECT_EQ(dtree_alloc_string(t.get(), "x", 1), nullptr);
    EXPECT_EQ(t->size, static_cast<size_t>(DTREE_DC_MAX_SLABS) * DTREE_DC_SLAB_SIZE);
}

TEST(DtreeDataAlloc, RefusedSlabIsAskedForAgain)
{
    test_tree t;
    {
        test_alloc_guard g(1);
        EXPECT_EQ(dtree_alloc_mem(t.get(), 16), nullptr);
    }
    EXPECT_EQ(t->dc_slabs[0], nullptr);
    EXPECT_EQ(t->size, 0u);
    EXPECT_EQ(t->dc_count, 0u);
    EXPECT_NE(dtree_alloc_mem(t.get(), 16), nullptr);
}

TEST(DtreeStringAlloc, CacheHitsNeedTheExactLength)
{
    test_tree t;
    char *abc = dtree_alloc_string(t.get(), "abcdef", 3);
    ASSERT_NE(abc, nullptr);
    EXPECT_STREQ(abc, "abc");
    EXPECT_EQ(t->dc_cache[0], abc);
    // Only the first 3 characters count, so "abcd" cut to 3 finds the cached "abc" and returns the
    // same pointer.
    EXPECT_EQ(dtree_alloc_string(t.get(), "abcd", 3), abc);
    // "ab" is a prefix of the cached "abc". Accepting it as a hit would return a string one
    // character too long.
    char *ab = dtree_alloc_string(t.get(), "abc", 2);
    ASSERT_NE(ab, nullptr);
    EXPECT_NE(ab, abc);
    EXPECT_STREQ(ab, "ab");
    EXPECT_EQ(t->dc_cache[1], ab);
    // A length beyond the cached string's end is a miss, not a read past it.
    char *longer = dtree_alloc_string(t.get(), "ab", 40);
    ASSERT_NE(longer, nullptr);
    EXPECT_NE(longer, ab);
    EXPECT_STREQ(longer, "ab");
    // Three blocks for four calls: the cache hit allocated nothing.
    EXPECT_EQ(t->dc_count, 3u);
}

// The six words fill the cache. "f" comes too late to enter it, so each request for it makes a new
// copy, while "b" is still found in its old place.
TEST(DtreeStringAlloc, CacheKeepsTheFirstSixStringsForever)
{
    test_tree t;
    const char *words[] = {"u", "a", "b", "c", "d", "e"};
    for (const char *w : words) ASSERT_NE(dtree_alloc_string(t.get(), w, 1), nullptr);
    for (int i = 0; i < DTREE_DC_CACHE_SIZE; i++) EXPECT_STREQ(t->dc_cache[i], words[i]);
    char *f1 = dtree_alloc_string(t.get(), "f", 1);
    char *f2 = dtree_alloc_string(t.get(), "f", 1);
    ASSERT_TRUE(f1 && f2);
    EXPECT_NE(f1, f2);
    EXPECT_EQ(dtree_alloc_string(t.get(), "b", 1), t->dc_cache[2]);
    for (int i = 0; i < DTREE_DC_CACHE_SIZE; i++) EXPECT_STREQ(t->dc_cache[i], words[i]);
}

TEST(DtreeStringAlloc, BadArgumentsAndEmbeddedNul)
{
    test_tree t;
    EXPECT_EQ(dtree_alloc_string(t.get(), nullptr, 3), nullptr);
    EXPECT_EQ(dtree_alloc_string(t.get(), "abc", -1), nullptr);
    EXPECT_EQ(dtree_alloc_string(nullptr, "abc", 3), nullptr);
    char *e = dtree_alloc_string(t.get(), "", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    // The copy stops at a NUL in the source; the block still has len + 1 bytes.
    char *s = dtree_alloc_string(t.get(), "ab\0cd", 5);
    ASSERT_NE(s, nullptr);
    // Offsets 2 to 5 are the rest of the 6-byte block, so the "cd" behind the NUL was not copied.
    EXPECT_TRUE(is_all_zero(s + 2, 4));
}

TEST(DtreeFree, ReleasesEverythingAndLeavesAFreshRecord)
{
    test_tree t;
    dtree_dt_add_entry e = {};
    static const char payload[] = "p";
    e.data = const_cast<char *>(payload);
    ASSERT_EQ(dtree_add_entry(t.get(), "nokia", &e), 1);
    // Two blocks of this size need two data slabs, so the release has more than one to give back.
    ASSERT_NE(dtree_alloc_mem(t.get(), 300000), nullptr);
    ASSERT_NE(dtree_alloc_mem(t.get(), 300000), nullptr);
    ASSERT_NE(dtree_alloc_string(t.get(), "x", 1), nullptr);
    // Set by hand so that the zero check also proves that free clears the flags. A caller who
    // refills the record has to set them again.
    t->sflags = DTREE_SFLAG_REGEX;
    dtree_free(t.get());
    EXPECT_TRUE(is_all_zero(t.get(), sizeof(dtree_dt_index)));
    dtree_free(t.get());  // freeing a fresh record frees nothing
    EXPECT_TRUE(is_all_zero(t.get(), sizeof(dtree_dt_index)));
    // The record can be filled again.
    EXPECT_EQ(dtree_add_entry(t.get(), "nokia", &e), 1);
    // Compares addresses, not text: the tree returns the very pointer that was stored.
    EXPECT_EQ(dtree_get(t.get(), "nokia", 0), payload);
}

TEST(DtreeFree, NullRecordsAreHarmless)
{
    dtree_init_index(nullptr);
    dtree_free(nullptr);
    EXPECT_EQ(dtree_alloc_node(nullptr), 0);
    EXPECT_EQ(dtree_alloc_mem(nullptr, 8), nullptr);
}

}  // namespace
