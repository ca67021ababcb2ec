// Tests of where the library's messages go and of why a load failed: a
// load's options route its messages (a file that cannot be opened, a write
// of the index that fails later) to a function, which may also silence
// them, standard error staying the default; a failed open or read says its
// errno.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "morvik_client.h"
#include "test_dir.h"

namespace {

// Copies the text into the vector, so the checks do not depend on how long the library keeps the
// message.
void collect(void *ctx, const char *message) { static_cast<std::vector<std::string> *>(ctx)->push_back(message); }
void quiet(void *, const char *) {}

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        // TearDown frees di even in tests where no load succeeds, so it needs a defined state
        // first.
        morvik_init_index(&di);
        opts.message = collect;
        opts.message_ctx = &said;
    }
    // Runs before the members are destroyed, so said still exists while di, which may hold a
    // pointer to it, is freed.
    void TearDown() override { morvik_free(&di); }

    test_dir dir;
    morvik_index di;
    morvik_load_info info;
    morvik_load_options opts;
    std::vector<std::string> said;
};

TEST_F(MessagesTest, FailedOpensSayTheirErrnoToTheMessageFunction)
{
    const std::string missing = dir.path("missing.dtree");
    // A single name of 5000 characters is longer than file systems allow, so the open fails with
    // ENAMETOOLONG and not ENOENT.
    const std::string long_path = dir.path(std::string(5000, 'p'));
    // The directory itself is the odd case: it can be opened but not read, so it fails one step
    // later, with MORVIK_LOAD_READ and EISDIR.
    const struct {
        std::string path;
        int failure, sys_errno;
    } cases[] = {
        {missing, MORVIK_LOAD_OPEN, ENOENT},
        {long_path, MORVIK_LOAD_OPEN, ENAMETOOLONG},
        {dir.path(), MORVIK_LOAD_READ, EISDIR},
    };
    for (const auto &c : cases) {
        // Each case compares the whole list, so messages of the case before must be gone.
        said.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, morvik_load_file_opts(&di, c.path.c_str(), &info, &opts));
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "nothing on standard error";
        EXPECT_EQ(c.failure, info.failure) << c.path.substr(0, 80);
        EXPECT_EQ(c.sys_errno, info.sys_errno) << c.path.substr(0, 80);
        // The exact text, without a newline, is pinned for failed opens only.
        if (c.failure == MORVIK_LOAD_OPEN) {
            EXPECT_EQ(std::vector<std::string>{"DTREE: cannot open '" + c.path + "'"}, said);
        }
    }
    // A load that succeeds has no errno.
    ASSERT_GT(morvik_load_file_opts(&di, dir.write("ok.dtree", "\"a\";\"b\";S;;\n").c_str(), &info, &opts), 0);
    EXPECT_EQ(MORVIK_LOAD_OK, info.failure);
    EXPECT_EQ(0, info.sys_errno);
}

TEST_F(MessagesTest, DefaultIsStandardErrorAndAQuietFunctionSilences)
{
    const std::string missing = dir.path("missing.dtree");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, morvik_load_file_opts(&di, missing.c_str(), &info, nullptr));
    // On standard error the message ends with a newline, which a message function does not get.
    EXPECT_EQ("DTREE: cannot open '" + missing + "'\n", testing::internal::GetCapturedStderr());

    // The context may be null because quiet never looks at it.
    morvik_load_options silent{quiet, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, morvik_load_file_opts(&di, missing.c_str(), &info, &silent));
    EXPECT_EQ(-1, openddr_load_resources_opts(&di, missing.c_str(), &info, &silent));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(ENOENT, info.sys_errno);
}

TEST_F(MessagesTest, TheIndexKeepsItsMessageFunctionUntilFreed)
{
    ASSERT_GT(morvik_load_file_opts(&di, dir.write("ok.dtree", "\"a\";\"b\";S;;\n").c_str(), &info, &opts), 0);
    const std::string nowhere = dir.path("no/such/dir/out.dtree");
    testing::internal::CaptureStderr();
    // The write is given no options, so the function and its context can only come from the index,
    // which kept them from the load.
    EXPECT_EQ(-1, morvik_write_file(&di, nowhere.c_str()));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // Exactly one message: the load that succeeded said nothing.
    EXPECT_EQ(std::vector<std::string>{"DTREE: cannot open '" + nowhere + "'"}, said);
    // Freed here to look at the cleared pointer below. TearDown frees di once more, so morvik_free
    // has to accept an index already freed.
    morvik_free(&di);
    EXPECT_EQ(nullptr, di.dti.message);
}

TEST_F(MessagesTest, OpenddrMessagesGoTheSameWay)
{
    EXPECT_EQ(-1, openddr_load_resources_opts(&di, dir.path("nothing").c_str(), &info, &opts));
    EXPECT_EQ(MORVIK_LOAD_OPEN, info.failure);
    EXPECT_EQ(ENOENT, info.sys_errno);
    // Fatal on a wrong count, since the next line reads said[0].
    ASSERT_EQ(1u, said.size());
    // The search leaves out the closing quote, so a file name may follow the directory in the
    // message.
    EXPECT_NE(std::string::npos, said[0].find("OpenDDR: cannot open '" + dir.path("nothing")));
}

} // namespace
