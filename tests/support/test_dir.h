/*
 * A private temporary directory for the files a test writes, removed with
 * everything in it when the object goes.
 */
#ifndef MORVIK_TEST_DIR_H
#define MORVIK_TEST_DIR_H

#include <string>

class test_dir {
public:
    test_dir();
    ~test_dir();
    test_dir(const test_dir &) = delete;
    test_dir &operator=(const test_dir &) = delete;

    bool ok() const { return !dir_.empty(); }
    const std::string &path() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    /* Writes content byte for byte (NUL bytes included); returns the path. */
    std::string write(const std::string &name, const std::string &content) const;
    void remove(const std::string &name) const;

private:
    std::string dir_;
};

/* The whole content of a file, or "" when it cannot be read. */
std::string test_read_file(const std::string &path);

#endif
