// Temporary directories and whole-file reads for tests.
#include "test_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

test_dir::test_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvik_test.XXXXXX";
    // mkdtemp overwrites the X's in its argument, so it gets a writable, NUL-terminated copy; when
    // it fails, dir_ stays empty and ok() is false.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) dir_ = buf.data();
}

test_dir::~test_dir()
{
    std::error_code ec;
    // With ec passed, a failed removal is ignored instead of throwing out of the destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string test_dir::write(const std::string &name, const std::string &content) const
{
    std::string p = path(name);
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

void test_dir::remove(const std::string &name) const
{
    std::error_code ec;
    std::filesystem::remove(path(name), ec);
}

std::string test_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
