// Tests of the dtree file loader on files it cannot open or read, memory
// failure, losses, files that are not dtree files, and freeing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "load_fixture.h"
#include "test_alloc.h"

namespace {

// Whether the index is as after morvik_free: no memory, no tree, "serror".
void expect_empty(const morvik_index *di)
{
    EXPECT_EQ(di->dti.head, nullptr);
    EXPECT_EQ(di->dti.slab_count, 0u);
    EXPECT_EQ(di->dti.size, 0u);
    EXPECT_EQ(di->dti.dc_slabs[0], nullptr);
    EXPECT_EQ(di->dti.dc_cache[0], nullptr);
    EXPECT_EQ(di->dti.comment, nullptr);
    EXPECT_EQ(di->dti.sflags, 0);
    ASSERT_NE(di->error.id, nullptr);
    EXPECT_STREQ(di->error.id, "serror");
    EXPECT_EQ(di->error.size, 0);
    EXPECT_EQ(morvik_classify(di, "Mozilla/5.0 (iPhone; CPU iPhone OS 16_5)"), &di->error);
}

// ---- failures -------------------------------------------------------------

TEST_F(LoadTest, CannotOpen)
{
    std::string p = dir.path("missing.dtree");
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_load_file(&di, p.c_str()), -1);
    // Ends with the message: a trace build may print its trace points first.
    const std::string err = testing::internal::GetCapturedStderr(), msg = "DTREE: cannot open '" + p + "'\n";
    EXPECT_GE(err.size(), msg.size());
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), msg.size())), msg);
    expect_empty(&di);

    EXPECT_EQ(morvik_load_file(&di, nullptr), -1);
    expect_empty(&di);
    EXPECT_EQ(morvik_load_file(nullptr, p.c_str()), -1);
}

TEST_F(LoadTest, ReadErrorFailsTheLoad)
{
    // A directory opens for reading but cannot be read.
    EXPECT_EQ(morvik_load_file(&di, dir.path("").c_str()), -1);
    expect_empty(&di);
}

// A file that needs several node slabs and several data slabs in both trees.
std::string big_file()
{
    std::string text = "#$dups\n#@fallback\n#!fallback,true,false\n";
    for (int i = 0; i < 400; i++) {
        std::string n = std::to_string(i);
        text += "\"" + std::string(90, static_cast<char>('a' + i % 26)) + n + "\";\"id" + n + "\";W" +
                std::to_string(i % 7) + ":" + std::to_string(i % 5) + ";\"id" + std::to_string(i / 2) +
                ":-2\";\"k" + std::to_string(i % 3) + "\"=\"" + std::string(2000, 'v') + "\",\"bare\"," +
                "\"vendor\"=\"true\"\n";
    }
    return text;
}

TEST_F(LoadTest, MemoryFailureLeavesAnEmptyIndex)
{
    const std::string text = big_file();
    std::string p = dir.write("big.dtree", text);

    size_t before = test_alloc_calls();
    ASSERT_EQ(morvik_load_file(&di, p.c_str()), 403);
    size_t used = test_alloc_calls() - before;
    ASSERT_GT(di.dti.slab_count, 1u);
    ASSERT_NE(di.dti.dc_slabs[1], nullptr);
    ASSERT_GE(used, 4u);

    // Every slab the load asks for is needed: refusing any one fails it.
    for (size_t n = 1; n <= used; n++) {
        SCOPED_TRACE(n);
        morvik_free(&di);
        testing::internal::CaptureStderr();
        {
            test_alloc_guard g(static_cast<int>(n));
            EXPECT_EQ(morvik_load_file(&di, p.c_str()), -1);
        }
        testing::internal::GetCapturedStderr();
        expect_empty(&di);
    }
    // And the index loads again afterwards.
    EXPECT_EQ(morvik_load_file(&di, p.c_str()), 403);
    EXPECT_STREQ(di.error.id, "fallback");
}

// Every kind of loss is counted where callers can read it, and
// morvik_load_file says it in one line on standard error; what loses
// nothing (blank lines, exact repeats) is counted but not reported.
TEST_F(LoadTest, LossesAreCountedAndReported)
{
    std::string cut;
    for (int i = 0; i < 15; i++) cut += "a?";
    cut += "[bc]";
    struct Case {
        std::string name, text;
        long bad, overlong, long_patterns, unstored, cut, blank, duplicates, stored;
        const char *message; /* the description after "loaded with losses: ", or null for none */
    } cases[] = {
        {"clean", "#$regex\nab;d1;S;;\n\n  \t\nab;d1;S;;\n", 0, 0, 0, 0, 0, 2, 1, 1, nullptr},
        {"bad line", "no id field\nab;d1;S;;\n", 1, 0, 0, 0, 0, 0, 0, 1, "1 bad lines"},
        {"overlong line", std::string(10239, 'x') + "\nab;d1;S;;\n", 0, 1, 0, 0, 0, 0, 0, 1,
         "1 lines over 10238 characters"},
        {"long pattern", std::string(128, 'p') + ";d1;S;;\n" + std::string(127, 'p') + ";d1;S;;\n", 0, 0, 1, 0, 0,
         0, 0, 1, "1 patterns over 127 characters"},
        {"unstored", "#$regex\n;d1;S;;\n?;d1;S;;\n[ab;d1;S;;\nd\xe9;d1;S;;\nok;d2;S;;\n", 0, 0, 0, 4, 0, 0, 0, 1,
         "4 patterns not stored"},
        {"cut by the walk budget", "#$regex\n" + cut + ";d1;S;;\n", 0, 0, 0, 0, 1, 0, 0, 1,
         "1 patterns cut by the walk budget"},
        {"several", "bad\n" + std::string(128, 'p') + ";d1;S;;\nbad\nok;d2;S;;\n", 2, 0, 1, 0, 0, 0, 0, 1,
         "2 bad lines, 1 patterns over 127 characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir.write("loss.dtree", c.text);
        morvik_load_info info;
        testing::internal::CaptureStderr();
        int lines = morvik_load_file_info(&di, p.c_str(), &info);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports";
        ASSERT_GT(lines, 0);
        EXPECT_EQ(info.lines, lines);
        EXPECT_EQ(info.failure, MORVIK_LOAD_OK);
        EXPECT_EQ(info.bad_lines, c.bad);
        EXPECT_EQ(info.overlong_lines, c.overlong);
        EXPECT_EQ(info.long_patterns, c.long_patterns);
        EXPECT_EQ(info.unstored, c.unstored);
        EXPECT_EQ(info.cut_patterns, c.cut);
        EXPECT_EQ(info.blank_lines, c.blank);
        EXPECT_EQ(info.duplicates, c.duplicates);
        EXPECT_EQ(info.stored, c.stored);
        EXPECT_EQ(info.truncated_files, 0);
        char what[MORVIK_LOSSES_TEXT];
        EXPECT_STREQ(morvik_describe_losses(&info, what, sizeof what), c.message ? c.message : "");
        EXPECT_EQ(morvik_load_losses(&info) > 0, c.message != nullptr);
        morvik_free(&di);

        testing::internal::CaptureStderr();
        EXPECT_EQ(morvik_load_file(&di, p.c_str()), lines);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.message ? "DTREE: '" + p + "' loaded with losses: " + c.message + "\n" : "");
        morvik_free(&di);
    }
    // The description is cut to the buffer, never past it.
    morvik_load_info many{};
    many.bad_lines = many.overlong_lines = many.unstored = 123456789;
    char small[24];
    EXPECT_EQ(std::strlen(morvik_describe_losses(&many, small, sizeof small)), std::strlen("123456789 bad lines"));
    EXPECT_EQ(morvik_load_losses(nullptr), 0);
}

// What is not a dtree file is refused by the loads the binding and the tool
// use, with the reason; the plain loader reads every file of lines.
TEST_F(LoadTest, FilesThatAreNotDtreeFilesAreRefused)
{
    // 200,000 bytes of a fixed pseudo-random sequence, with and without NUL.
    std::string noise, noise_no_nul;
    uint32_t x = 12345;
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245u + 12345u;
        char c = static_cast<char>(x >> 24);
        noise += c;
        noise_no_nul += c ? c : '\x01';
    }
    const std::string good = "#$partial\n#@unknown\nacmephone;AcmePhone;S;;vendor=Acme\n";
    std::string lost9, lost10;
    for (int i = 0; i < 9; i++) lost9 += "no id field\n";
    lost10 = lost9 + std::string(128, 'p') + ";d;S;;\n";
    struct Case {
        const char *name;
        std::string text;
        int failure;     /* of morvik_load_file_info; MORVIK_LOAD_OK loads */
        long nul_offset; /* with MORVIK_LOAD_BINARY */
    } cases[] = {
        {"a good file", good, MORVIK_LOAD_OK, 0},
        {"random bytes", noise, MORVIK_LOAD_BINARY, static_cast<long>(noise.find('\0'))},
        {"a good file with a binary last line", good + bytes("x\x01\x02\x00\xff\n"), MORVIK_LOAD_BINARY,
         static_cast<long>(good.size() + 3)},
        {"a NUL beyond the first 64 KiB", good + std::string(70000, '#') + bytes("\n\0\n"), MORVIK_LOAD_BINARY,
         static_cast<long>(good.size() + 70001)},
        {"random bytes without NUL", noise_no_nul, MORVIK_LOAD_NOTHING, 0},
        {"an empty file", "", MORVIK_LOAD_NOTHING, 0},
        {"directives only", "#$regex\n# a comment\n", MORVIK_LOAD_NOTHING, 0},
        {"no line stores a pattern", "no id field\n;d;S;;\n", MORVIK_LOAD_NOTHING, 0},
        {"one stored, nine lost", good + lost9, MORVIK_LOAD_OK, 0},
        {"one stored, ten lost", good + lost10, MORVIK_LOAD_NOTHING, 0},
        {"exact repeats count as stored", good + "acmephone;AcmePhone;S;;\n" + lost10, MORVIK_LOAD_OK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir.write("policy.dtree", c.text);
        morvik_load_info info;
        int r = morvik_load_file_info(&di, p.c_str(), &info);
        EXPECT_EQ(info.failure, c.failure);
        if (c.failure == MORVIK_LOAD_OK) {
            EXPECT_GT(r, 0);
            EXPECT_STREQ(morvik_classify(&di, "Mozilla/5.0 (AcmePhone; Build 42)")->id, "AcmePhone");
        } else {
            EXPECT_EQ(r, -1);
            expect_empty(&di);
        }
        if (c.failure == MORVIK_LOAD_BINARY) {
            EXPECT_EQ(info.nul_offset, c.nul_offset);
            EXPECT_EQ(info.lines, 0) << "refused before any line is read";
        }
        morvik_free(&di);

        // The plain loader keeps reading any file as lines.
        testing::internal::CaptureStderr();
        EXPECT_EQ(morvik_load_file(&di, p.c_str()), static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n') +
                                                                       (!c.text.empty() && c.text.back() != '\n')));
        testing::internal::GetCapturedStderr();
        morvik_free(&di);
    }
}

// A failed load says why, and distinguishes the tree's two limits from a
// refusal of the system allocator.
TEST_F(LoadTest, FailureReasons)
{
    morvik_load_info info;
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_load_file_info(&di, dir.path("missing.dtree").c_str(), &info), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.failure, MORVIK_LOAD_OPEN);
    EXPECT_EQ(morvik_load_file_info(&di, dir.path("").c_str(), &info), -1);
    EXPECT_EQ(info.failure, MORVIK_LOAD_READ);

    // 70,000 distinct patterns of ten characters need more than 65,535 nodes.
    std::string nodes;
    for (int i = 0; i < 70000; i++) nodes += "z" + std::to_string(1000000000 + i * 7919LL % 1000000000) + ";d;S;;\n";
    std::string p = dir.write("nodes.dtree", nodes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(morvik_load_file_info(&di, p.c_str(), &info), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.failure, MORVIK_LOAD_NODES);
    expect_empty(&di);

    // 512 data slabs of 524,288 bytes hold less than 27,000 values of 10,000 bytes.
    p = dir.path("data.dtree");
    {
        FILE *f = fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string value(10000, 'v');
        for (int i = 0; i < 27000; i++) fprintf(f, "p%d;d%d;S;;k=%s%d\n", i, i, value.c_str(), i);
        ASSERT_EQ(fclose(f), 0);
    }
    EXPECT_EQ(morvik_load_file_info(&di, p.c_str(), &info), -1);
    EXPECT_EQ(info.failure, MORVIK_LOAD_DATA);
    expect_empty(&di);

    p = dir.write("small.dtree", "p;d;S;;k=v\n");
    {
        test_alloc_guard g(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(morvik_load_file_info(&di, p.c_str(), &info), -1);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(info.failure, MORVIK_LOAD_MEMORY);
    EXPECT_EQ(morvik_load_file_info(&di, p.c_str(), &info), 1);
    EXPECT_EQ(info.failure, MORVIK_LOAD_OK);
}

// Equal-rank WEAK records spread over three data slabs: the record created
// first wins, on every load, wherever the slabs land. Between loads other
// blocks are held so the allocator hands out different addresses.
TEST_F(LoadTest, TiesAcrossThreeDataSlabsFollowCreationOrder)
{
    std::string text = "#$partial\n";
    const std::string pad(9000, 'x');
    for (int i = 0; i < 150; i++)
        text += "t" + std::to_string(i) + ";r" + std::to_string(i) + ";W5;;pad=" + pad + std::to_string(i) + "\n";
    std::string p = dir.write("slabs.dtree", text);
    std::vector<void *> held;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        morvik_free(&di);
        ASSERT_EQ(morvik_load_file(&di, p.c_str()), 151);
        ASSERT_NE(di.dti.dc_slabs[2], nullptr) << "the records span three slabs";
        EXPECT_STREQ(morvik_classify(&di, "t149 t75 t0")->id, "r0");
        EXPECT_STREQ(morvik_classify(&di, "t149 t75")->id, "r75");
        EXPECT_STREQ(morvik_classify(&di, "t149 t120 t140")->id, "r120");
        held.push_back(std::malloc(DTREE_DC_SLAB_SIZE * (round + 1)));
    }
    for (void *b : held) std::free(b);
}

TEST_F(LoadTest, FreeTwiceAndReuse)
{
    ASSERT_EQ(load("#@none\np;d1;S;;k=v\n"), 2);
    morvik_free(&di);
    morvik_free(&di);
    expect_empty(&di);
    ASSERT_EQ(load("#$partial\nq;d2;S;;\n"), 2);
    EXPECT_EQ(record_of(&di, "p"), nullptr);
    EXPECT_STREQ(morvik_classify(&di, "x q y")->id, "d2");
}

// Bytes chosen to hit the parser's special characters often.
std::string garbage(uint32_t seed, size_t len)
{
    static const char special[] = "\n\n\n;;;;\"\"\",,==#$@!^$:\\ \t\r\0SWBCN0123456789-.+()?[]";
    std::string s;
    s.reserve(len);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < len; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint32_t r = x % 100;
        if (x % 16384 == 7 && i + 12000 < len) {
            s += std::string(10237 + x / 16384 % 4, 'L');  // around the line limit
            i += 10239;
        } else if (r < 45) {
            s += special[x / 100 % (sizeof special - 1)];
        } else if (r < 50) {
            s += static_cast<char>(0x80 + x / 100 % 128);
        } else {
            s += static_cast<char>('a' + x / 100 % 26);
        }
    }
    return s;
}

size_t count_lines(const std::string &s)
{
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n + (!s.empty() && s.back() != '\n');
}

TEST_F(LoadTest, GarbageIsReadLineByLine)
{
    for (uint32_t seed = 1; seed <= 24; seed++) {
        SCOPED_TRACE(seed);
        std::string text = (seed % 2 ? "#$regex\n#$dups\n" : "#$partial\n") + garbage(seed, 60000);
        morvik_free(&di);
        ASSERT_EQ(load(text), static_cast<int>(count_lines(text)));
        // Classify the garbage itself; the sanitizers watch.
        size_t start = 0;
        for (int i = 0; i < 200 && start < text.size(); i++) {
            size_t end = text.find('\n', start);
            std::string ua = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const morvik_keyvalue *r = morvik_classify(&di, ua.c_str());
            ASSERT_NE(r, nullptr);
            ASSERT_NE(r->id, nullptr);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
}

}  // namespace
