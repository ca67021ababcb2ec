/*
 * morvik import: an OpenDDR resource directory written as a dtree file,
 * through a temporary file beside the result that a signal cleans up.
 */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "cli.h"
#include "morvik_client.h"

namespace {

const char morvik_import_help[] =
    "usage: morvik import DIR OUT\n"
    "\n"
    "Reads the OpenDDR resource directory DIR (DeviceDataSource.xml and\n"
    "BuilderDataSource.xml, with DeviceDataSourcePatch.xml and\n"
    "BuilderDataSourcePatch.xml when present) and writes the index it builds as\n"
    "the dtree file OUT. The file is written under a temporary name in OUT's\n"
    "directory and renamed to OUT once complete, so OUT is either the whole new\n"
    "file or left as it was. Prints the counts: device elements, patterns stored\n"
    "and lost, nodes against the 65535 a tree holds, and the bytes written.\n"
    "\n"
    "Entries that a strong entry of another device before them on the same path\n"
    "always beats are left out and counted as \"shadowed\" (not a loss), unless\n"
    "the path is the only one of their device, which stays a record of the file.\n"
    "\n"
    "The XML is read line by line: an element the reader cannot read (one not\n"
    "on one line, in a line over 1046 characters, or with an attribute form it\n"
    "does not read, such as single quotes) is counted as a loss, like a pattern\n"
    "the tree cannot store. OUT is still written, but the exit status is 1\n"
    "when the import lost anything.\n";

/* The temporary file of an import, removed when a signal ends the tool
 * before the rename. Set once before the file exists, cleared after. */
char morvik_import_tmp[PATH_MAX];
// The signal handler reads the path only while this is nonzero. It is raised once mkstemp has put
// the real name in the buffer, so the handler never unlinks the bare template.
volatile sig_atomic_t morvik_import_tmp_set = 0;

// Restoring the default action and raising the signal again makes the process die by that signal,
// so the parent sees a signal death and not an ordinary exit status. unlink, signal and raise may
// all be called from a handler.
void morvik_import_signal(int sig)
{
    if (morvik_import_tmp_set) unlink(morvik_import_tmp);
    signal(sig, SIG_DFL);
    raise(sig);
}

/* Whether dir/name is a readable regular file. */
bool morvik_readable(const char *dir, const char *name)
{
    char p[PATH_MAX];
    int n = snprintf(p, sizeof p, "%s/%s", dir, name);
    // snprintf returns the length it needed, so a result that did not fit counts as not readable
    // instead of testing a shortened path.
    if (n < 0 || static_cast<size_t>(n) >= sizeof p) return false;
    struct stat sb;
    return stat(p, &sb) == 0 && S_ISREG(sb.st_mode) && access(p, R_OK) == 0;
}

/* openddr_load_resources_info, with the loader's "cannot open" lines for
 * the optional patch files that dir does not have held back: their absence
 * is normal, and a successful import should not print what looks like an
 * error. Every other line the loader writes still reaches standard error. */
int morvik_import_load(const char *dir, morvik_index *di, morvik_load_info *info)
{
    bool missing = !morvik_readable(dir, "DeviceDataSourcePatch.xml") || !morvik_readable(dir, "BuilderDataSourcePatch.xml");
    // If tmpfile or dup fails, saved stays -1 and the load runs with standard error untouched: the
    // extra lines then show, but nothing is lost.
    FILE *held = missing ? tmpfile() : nullptr;
    int saved = held ? dup(2) : -1;
    if (saved >= 0) {
        // Text already buffered must reach the real standard error before descriptor 2 points at
        // the held file.
        fflush(stderr);
        dup2(fileno(held), 2);
    }
    int devices = openddr_load_resources_info(di, dir, info);
    if (saved < 0) {
        if (held) fclose(held);
        return devices;
    }
    // The loader's buffered lines have to land in the held file before descriptor 2 is put back,
    // or they would escape the filter below.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    rewind(held);
    char line[PATH_MAX + 64];
    while (fgets(line, sizeof line, held)) {
        bool expected = false;
        for (const char *patch : {"DeviceDataSourcePatch.xml'", "BuilderDataSourcePatch.xml'"}) {
            const char *at = strstr(line, patch);
            // The name must end the line: "OpenDDR: cannot open 'res/DeviceDataSourcePatch.xml'"
            // is dropped, while the same line with a reason after the quote is passed on. 22 is
            // the length of the prefix with its opening quote.
            expected = expected || (strncmp(line, "OpenDDR: cannot open '", 22) == 0 && at &&
                                    strcmp(at + strlen(patch), "\n") == 0);
        }
        if (!expected) fputs(line, stderr);
    }
    fclose(held);
    return devices;
}

} // namespace

// Everything that can be checked cheaply is checked before the load, and the temporary file is
// created only after the load succeeds, so a failed load leaves nothing on disk. From then on,
// failures set rc and run on to the shared cleanup at the end.
int morvik_cmd_import(int argc, char **argv)
{
    const char *args[2];
    int n = 0;
    for (int i = 1; i < argc; i++) {
        if (morvik_cli_is_help(argv[i])) {
            fputs(morvik_import_help, stdout);
            return MORVIK_CLI_OK;
        }
        // A lone "-" passes as an ordinary argument. Arguments are judged in order, so help is
        // printed only if no earlier one was rejected.
        if (argv[i][0] == '-' && argv[i][1] != '\0') return morvik_cli_usage("import", "unknown option '%s'", argv[i]);
        if (n == 2) return morvik_cli_usage("import", "too many arguments");
        args[n++] = argv[i];
    }
    if (n < 2) return morvik_cli_usage("import", "needs DIR and OUT");
    const char *dir = args[0], *out = args[1];

    struct stat sb;
    if (stat(dir, &sb) != 0) {
        morvik_cli_error("import", "cannot open '%s': %s", dir, strerror(errno));
        return MORVIK_CLI_DATA;
    }
    if (!S_ISDIR(sb.st_mode)) {
        morvik_cli_error("import", "'%s' is not a directory (an OpenDDR resource directory is)", dir);
        return MORVIK_CLI_DATA;
    }
    for (const char *need : {"DeviceDataSource.xml", "BuilderDataSource.xml"}) {
        if (!morvik_readable(dir, need)) {
            morvik_cli_error("import", "'%s' has no readable %s: not an OpenDDR resource directory", dir, need);
            return MORVIK_CLI_DATA;
        }
    }
    // A failing stat is fine here, since OUT need not exist yet.
    if (stat(out, &sb) == 0 && S_ISDIR(sb.st_mode)) {
        morvik_cli_error("import", "'%s' is a directory; name the file to write", out);
        return MORVIK_CLI_DATA;
    }

    /* The temporary file goes beside OUT, so that the rename stays within one
     * file system and cannot fail half way. */
    const char *slash = strrchr(out, '/');
    // "data/x" gives "data/.morvik-import-XXXXXX", "/x" gives "/.morvik-import-XXXXXX" with an
    // empty directory part, and a plain "x" uses the current directory.
    int w = slash ? snprintf(morvik_import_tmp, sizeof morvik_import_tmp, "%.*s/.morvik-import-XXXXXX",
                             static_cast<int>(slash - out), out)
                  : snprintf(morvik_import_tmp, sizeof morvik_import_tmp, ".morvik-import-XXXXXX");
    // A cut-off template would lose the trailing X's that mkstemp requires.
    if (w < 0 || static_cast<size_t>(w) >= sizeof morvik_import_tmp) {
        morvik_cli_error("import", "the path '%s' is too long", out);
        return MORVIK_CLI_DATA;
    }

    morvik_index di;
    morvik_load_info info;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int devices = morvik_import_load(dir, &di, &info);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (devices < 0) {
        morvik_cli_error("import", "cannot import '%s': %s", dir, morvik_cli_failure_text(info.failure));
        return MORVIK_CLI_DATA;
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = morvik_import_signal;
    sigemptyset(&sa.sa_mask);
    int fd = mkstemp(morvik_import_tmp);
    if (fd < 0) {
        morvik_cli_error("import", "cannot write beside '%s': %s", out, strerror(errno));
        morvik_free(&di);
        return MORVIK_CLI_DATA;
    }
    morvik_import_tmp_set = 1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
    // Only the name is needed from here on, as the writer is given the path.
    close(fd);
    /* mkstemp makes the file private; the result gets the usual mode. */
    mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // file gets mode 0644.
    umask(mask);
    chmod(morvik_import_tmp, 0666 & ~mask);

    int lines = morvik_write_file(&di, morvik_import_tmp);
    int rc = MORVIK_CLI_OK;
    if (lines < 0) {
        morvik_cli_error("import", "cannot write '%s'", out);
        rc = MORVIK_CLI_DATA;
    } else if (rename(morvik_import_tmp, out) != 0) {
        morvik_cli_error("import", "cannot write '%s': %s", out, strerror(errno));
        rc = MORVIK_CLI_DATA;
    }
    // The flag is cleared only after this unlink, so a signal arriving in between still removes
    // the file. After a successful rename the temporary name is already gone.
    if (rc != MORVIK_CLI_OK) unlink(morvik_import_tmp);
    morvik_import_tmp_set = 0;

    if (rc == MORVIK_CLI_OK) {
        char what[MORVIK_LOSSES_TEXT];
        long bytes = stat(out, &sb) == 0 ? static_cast<long>(sb.st_size) : -1;
        // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200 ms.
        double ms = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
                    static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
        printf("devices: %d\n", devices);
        printf("patterns: %ld\n", info.entries);
        printf("stored: %ld\n", info.stored);
        printf("duplicates: %ld\n", info.duplicates);
        printf("shadowed: %ld\n", info.shadowed);
        long losses = morvik_load_losses(&info);
        // what is filled only when there are losses, and the error message below reads it under
        // the same condition.
        if (losses) printf("losses: %ld (%s)\n", losses, morvik_describe_losses(&info, what, sizeof what));
        else printf("losses: 0\n");
        printf("records: %ld\n", morvik_cli_record_count(&di));
        // The count is unsigned, so zero is handled apart to keep the subtraction from wrapping.
        printf("nodes: %zu of 65535\n", di.dti.node_count ? di.dti.node_count - 1 : 0);
        printf("index bytes: %zu\n", di.dti.size);
        printf("import ms: %.1f\n", ms);
        printf("entry lines: %d\n", lines);
        printf("bytes: %ld\n", bytes);
        printf("written: %s\n", out);
        // Output may sit in the buffer until now, so this is where a full disk or a closed output
        // turns into a failing status. OUT is already in place by then.
        if (fflush(stdout) != 0) rc = MORVIK_CLI_DATA;
        if (losses) {
            morvik_cli_error("import", "'%s' lost devices or patterns: %ld losses (%s)", dir, losses, what);
            rc = MORVIK_CLI_DATA;
        }
    }
    morvik_free(&di);
    return rc;
}
