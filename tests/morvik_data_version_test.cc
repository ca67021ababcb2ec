// Tests of what a load says about the data it read: the version a file
// names in its "# data-version:" comment, kept through the writer, and the
// SHA-256 digest of the file's bytes.
#include <gtest/gtest.h>

#include <string>

#include "index_test.h"
#include "morvik_client.h"
#include "morvik_internal.h"

namespace {

class DataVersionTest : public index_test {
protected:
    int load(const std::string &text)
    {
        morvik_free(&di);
        return morvik_load_file_info(&di, next_file(text).c_str(), &info);
    }

    morvik_load_info info;
};

const std::string entry = "\"acme\";\"acmePhone\";S;;\"vendor\"=\"Acme\"\n";

// Known SHA-256 values: the standard test messages, and a message that
// needs a second padding block.
TEST_F(DataVersionTest, DigestIsTheFilesSha256)
{
    const struct {
        std::string content;
        const char *sha256;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        char hex[MORVIK_DIGEST_TEXT];
        ASSERT_EQ(0, morvik_digest_file(dir.write("m.txt", c.content).c_str(), hex));
        EXPECT_STREQ(c.sha256, hex) << c.content.size() << " bytes";
    }
    char hex[MORVIK_DIGEST_TEXT] = "x";
    EXPECT_EQ(-1, morvik_digest_file(dir.path("missing").c_str(), hex));
    EXPECT_STREQ("", hex);
}

// The processor's SHA instructions (where it has them) and the plain code
// give the same digest for every length around the block and padding
// boundaries, and for messages of many blocks fed in pieces of any size.
TEST(Digest, AcceleratedAndPlainAgree)
{
    std::string msg;
    for (int i = 0; i < 70000; i++) msg += static_cast<char>((i * 131 + i / 7) & 0xff);
    char fast[MORVIK_DIGEST_TEXT], plain[MORVIK_DIGEST_TEXT];
    for (size_t n : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{119},
                     size_t{120}, size_t{128}, size_t{1000}, size_t{4097}, msg.size()}) {
        morvik_digest_bytes(msg.data(), n, true, fast);
        morvik_digest_bytes(msg.data(), n, false, plain);
        EXPECT_STREQ(plain, fast) << n << " bytes";
    }
    morvik_digest_bytes("abc", 3, false, plain);
    EXPECT_STREQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", plain);
}

TEST_F(DataVersionTest, LoadRecordsTheDigestOfEveryByteRead)
{
    // An overlong line and a NUL inside a line are lost to the index but
    // are part of the file, and so of its digest.
    const std::string text = "# t\n" + entry + std::string(20000, 'x') + "\nab\0cd\n";
    ASSERT_GT(load(text), 0);
    char want[MORVIK_DIGEST_TEXT];
    ASSERT_EQ(0, morvik_digest_file(dir.path("in0.dtree").c_str(), want));
    EXPECT_STREQ(want, info.digest);
    EXPECT_EQ(64u, std::string(info.digest).size());

    // One byte more is another digest.
    ASSERT_GT(load(text + " "), 0);
    EXPECT_STRNE(want, info.digest);

    // A failed load has none.
    morvik_free(&di);
    EXPECT_LT(morvik_load_file_info(&di, dir.path("missing").c_str(), &info), 0);
    EXPECT_STREQ("", info.digest);
}

TEST_F(DataVersionTest, VersionComesFromTheFirstVersionComment)
{
    const struct {
        std::string header;
        std::string version; // "": none
    } cases[] = {
        {"# devices\n# data-version: 2026.12.21\n", "2026.12.21"},
        {"# data-version: 3.1-rc2 (the comment goes on)\n", "3.1-rc2"},
        {"# a\n# data-version: 1\n# data-version: 2\n", "1"},
        {"# data-version:    7\t\n", "7"},
        {"# data-version:\n# data-version: 9\n", "9"},  // an empty one does not count
        {"# devices\n#data-version: 5\n", ""},      // the documented form has its blank
        {"# devices\n# Data-Version: 5\n", ""},     // and its letter case
        {"# devices\n# the data-version: 5\n", ""}, // and starts the comment
        {"# devices\n", ""},
        {"# x\n# data-version: " + std::string(100, 'v') + "\n", std::string(MORVIK_DATA_VERSION_MAX, 'v')},
    };
    for (const auto &c : cases) {
        ASSERT_GT(load(c.header + entry), 0) << c.header;
        if (c.version.empty()) {
            EXPECT_EQ(nullptr, di.data_version) << c.header;
        } else {
            EXPECT_STREQ(c.version.c_str(), di.data_version) << c.header;
        }
        // The version line is a comment: the entries are all there is.
        EXPECT_EQ(1, info.stored);
        EXPECT_EQ(0, morvik_load_losses(&info));
    }
    morvik_free(&di);
    EXPECT_EQ(nullptr, di.data_version);
}

TEST_F(DataVersionTest, WriterKeepsTheVersion)
{
    for (const std::string header : {"# devices\n# data-version: 2.0\n", "# data-version: 2.0\n# devices\n"}) {
        ASSERT_GT(load(header + entry), 0);
        const std::string out = dir.path("out.dtree");
        ASSERT_GT(morvik_write_file(&di, out.c_str()), 0);
        const std::string written = test_read_file(out);
        EXPECT_NE(std::string::npos, written.find("# data-version: 2.0\n")) << written;
        EXPECT_EQ(written.find("data-version:"), written.rfind("data-version:")) << "written once:\n" << written;
        morvik_index back;
        ASSERT_GT(morvik_load_file(&back, out.c_str()), 0);
        EXPECT_STREQ("2.0", back.data_version);
        morvik_free(&back);
    }
}

} // namespace
