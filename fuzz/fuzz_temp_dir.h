// A private temporary directory for the files a fuzz target writes; made
// once per process, /tmp if it cannot be made.
#ifndef MORVIK_FUZZ_TEMP_DIR_H
#define MORVIK_FUZZ_TEMP_DIR_H

#include <stdlib.h>

#include <string>

inline std::string fuzz_temp_dir()
{
    char tmpl[] = "/tmp/morvik-fuzz-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

#endif
