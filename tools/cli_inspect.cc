/*
 * morvik stats and morvik dump: what loading a dtree file reads, stores and
 * loses, and the file in the writer's canonical form. (morvik lint is in
 * cli_lint.cc.)
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cli.h"
#include "morvik_client.h"

/* ======================================================================
 * stats
 * ====================================================================== */

namespace {

const char morvik_stats_help[] =
    "usage: morvik stats FILE\n"
    "\n"
    "Loads the dtree file FILE and prints what the load read and kept: lines,\n"
    "entry lines, patterns stored, exact repeats, blank lines, the losses by\n"
    "kind (bad lines, lines over 10238 characters, patterns over 127\n"
    "characters, patterns stored nowhere, patterns cut by the walk budget),\n"
    "records, nodes against the 65535 a tree holds, bytes of index memory and\n"
    "the load's time in milliseconds. Exit status 1 when the file cannot be\n"
    "loaded or nothing in it loads.\n";

} // namespace

int morvik_cmd_stats(int argc, char **argv)
{
    const char *file = nullptr;
    int status = morvik_cli_one_file("stats", morvik_stats_help, argc, argv, &file);
    if (status >= 0) return status;
    morvik_index di;
    morvik_load_info info;
    double ms = 0;
    if (morvik_cli_load("stats", file, &di, &info, &ms, nullptr, nullptr) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;
    char what[MORVIK_LOSSES_TEXT];
    printf("file: %s\n", file);
    printf("data version: %s\n", di.data_version ? di.data_version : "-");
    printf("digest: sha256 %s\n", info.digest);
    printf("lines: %ld\n", info.lines);
    printf("entries: %ld\n", info.entries);
    printf("stored: %ld\n", info.stored);
    printf("duplicates: %ld\n", info.duplicates);
    printf("blank lines: %ld\n", info.blank_lines);
    printf("losses: %ld\n", morvik_load_losses(&info));
    printf("  bad lines: %ld\n", info.bad_lines);
    printf("  overlong lines: %ld\n", info.overlong_lines);
    printf("  long patterns: %ld\n", info.long_patterns);
    printf("  not stored: %ld\n", info.unstored);
    printf("  cut patterns: %ld\n", info.cut_patterns);
    if (morvik_load_losses(&info)) printf("  in words: %s\n", morvik_describe_losses(&info, what, sizeof what));
    printf("records: %ld\n", morvik_cli_record_count(&di));
    printf("nodes: %zu of 65535\n", di.dti.node_count ? di.dti.node_count - 1 : 0);
    printf("bytes: %zu\n", di.dti.size);
    printf("load ms: %.2f\n", ms);
    morvik_free(&di);
    return fflush(stdout) == 0 ? MORVIK_CLI_OK : MORVIK_CLI_DATA;
}

/* ======================================================================
 * dump
 * ====================================================================== */

namespace {

const char morvik_dump_help[] =
    "usage: morvik dump FILE\n"
    "\n"
    "Loads the dtree file FILE and writes the index on standard output in the\n"
    "writer's canonical form: the comment, the options, the error identifier\n"
    "and the string cache first, then one entry line per stored pattern path\n"
    "in tree order, every field quoted. What the loader skipped is not there.\n";

} // namespace

int morvik_cmd_dump(int argc, char **argv)
{
    const char *file = nullptr;
    int status = morvik_cli_one_file("dump", morvik_dump_help, argc, argv, &file);
    if (status >= 0) return status;
    /* A closed standard output would hand its descriptor to the temporary
     * file below, and the dump would be "written" into itself. */
    if (fcntl(1, F_GETFL) < 0) {
        morvik_cli_error("dump", "cannot write to standard output: %s", strerror(errno));
        return MORVIK_CLI_DATA;
    }
    morvik_index di;
    morvik_load_info info;
    if (morvik_cli_load("dump", file, &di, &info, nullptr, nullptr, nullptr) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;

    /* The writer wants a path; it writes into a private temporary file that
     * is then copied out, so a failed write leaves nothing half-done on the
     * way (standard output may be a pipe the writer cannot reopen). */
    char tmp[] = "/tmp/morvik-dump-XXXXXX";
    const char *tmpdir = getenv("TMPDIR");
    char tpath[PATH_MAX];
    int w = snprintf(tpath, sizeof tpath, "%s/morvik-dump-XXXXXX", tmpdir && *tmpdir ? tmpdir : "/tmp");
    char *name = w > 0 && static_cast<size_t>(w) < sizeof tpath ? tpath : tmp;
    int fd = mkstemp(name);
    if (fd < 0) {
        morvik_cli_error("dump", "cannot make a temporary file: %s", strerror(errno));
        morvik_free(&di);
        return MORVIK_CLI_DATA;
    }
    int rc = MORVIK_CLI_OK;
    if (morvik_write_file(&di, name) < 0) {
        morvik_cli_error("dump", "cannot write the dump");
        rc = MORVIK_CLI_DATA;
    }
    morvik_free(&di);
    if (rc == MORVIK_CLI_OK) {
        /* fd still names the file the writer replaced in place (fopen "w"
         * truncates, it does not make a new file). */
        lseek(fd, 0, SEEK_SET);
        morvik_cli_out *out = static_cast<morvik_cli_out *>(malloc(sizeof(morvik_cli_out)));
        if (!out) {
            morvik_cli_error("dump", "out of memory");
            rc = MORVIK_CLI_DATA;
        } else {
            morvik_cli_out_init(out, 1);
            char chunk[65536];
            ssize_t got;
            while ((got = read(fd, chunk, sizeof chunk)) != 0) {
                if (got < 0) {
                    if (errno == EINTR) continue;
                    morvik_cli_error("dump", "cannot read the dump back: %s", strerror(errno));
                    rc = MORVIK_CLI_DATA;
                    break;
                }
                morvik_cli_put(out, chunk, static_cast<size_t>(got));
            }
            if (morvik_cli_flush(out) < 0) {
                morvik_cli_error("dump", "cannot write to standard output: %s", strerror(errno));
                rc = MORVIK_CLI_DATA;
            }
            free(out);
        }
    }
    close(fd);
    unlink(name);
    return rc;
}
