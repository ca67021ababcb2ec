/*
 * The fixture of tests that load files they write: a fresh index and a
 * temporary folder, each file of a test named in0.dtree, in1.dtree and so
 * on in the order written.
 */
#ifndef MORVIK_INDEX_TEST_H
#define MORVIK_INDEX_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "morvik_client.h"
#include "test_dir.h"

class index_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        morvik_init_index(&di);
    }
    void TearDown() override { morvik_free(&di); }

    // Writes text as the test's next file; its path.
    std::string next_file(const std::string &text) { return dir.write("in" + std::to_string(files++) + ".dtree", text); }

    test_dir dir;
    morvik_index di;
    int files = 0;
};

#endif
