/*
 * The helpers every subcommand of the morvik tool uses: error lines, option
 * parsing, and data files checked before the loader sees them.
 */
#include "cli.h"
#include "cli_input.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <unordered_set>

#ifndef MORVIK_SOURCE_DIR
#define MORVIK_SOURCE_DIR ""
#endif

namespace {

// The prefix and the message share one 1024-byte buffer, and whatever does not fit is cut. The
// caller keeps the va_list and must end it itself.
void morvik_cli_vreport(const char *cmd, const char *fmt, va_list ap)
{
    char line[1024];
    int n = snprintf(line, sizeof line, "morvik %s: ", cmd);
    // A prefix that failed or did not fit is given up: the message then starts at the front of
    // line. This also keeps the size subtraction below from wrapping around.
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) n = 0;
    vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
    /* One line whatever the message holds: a file name with a newline in it
     * must not split the report. */
    for (char *c = line; *c; c++) {
        if (*c == '\n' || *c == '\r') *c = ' ';
    }
    // The finished text goes through "%s", so a percent sign from a file name is not read as a
    // format.
    fprintf(stderr, "%s\n", line);
}

/* Whether dir/devices.dtree is a regular file. */
bool morvik_cli_has_data(const char *dir)
{
    char p[PATH_MAX];
    int n = snprintf(p, sizeof p, "%s/devices.dtree", dir);
    // A cut path could name some other file, so it counts as no data.
    if (n < 0 || static_cast<size_t>(n) >= sizeof p) return false;
    struct stat sb;
    return stat(p, &sb) == 0 && S_ISREG(sb.st_mode);
}

// start must come from CLOCK_MONOTONIC too, or the difference means nothing. The nanosecond part
// may be negative and still add up: from 1.9 s to 3.1 s is 2 * 1000 + (100000000 - 900000000) /
// 1e6 = 2000 - 800 = 1200 ms.
double morvik_cli_ms_since(const struct timespec *start)
{
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    return static_cast<double>(end.tv_sec - start->tv_sec) * 1e3 +
           static_cast<double>(end.tv_nsec - start->tv_nsec) / 1e6;
}

} // namespace

void morvik_cli_error(const char *cmd, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    morvik_cli_vreport(cmd, fmt, ap);
    va_end(ap);
}

// Returns the usage status, so a caller can report and leave in one return statement. The message
// is formatted on its own first because the pointer to --help has to follow it.
int morvik_cli_usage(const char *cmd, const char *fmt, ...)
{
    // Smaller than the report's 1024 bytes so that a cut message still leaves room for the hint:
    // for classify, 17 bytes of prefix, 767 of message and 29 of hint make 813.
    char what[768];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    morvik_cli_error(cmd, "%s (see morvik %s --help)", what, cmd);
    return MORVIK_CLI_USAGE;
}

int morvik_cli_is_help(const char *arg) { return strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0; }

// A result of 0 or more is the exit status to return at once; -1 means that *file is set and the
// command goes on. *file points into argv and is not a copy.
int morvik_cli_one_file(const char *cmd, const char *help, int argc, char **argv, const char **file)
{
    *file = nullptr;
    for (int i = 1; i < argc; i++) {
        // Arguments are judged from left to right, so "FILE -h" prints the help while an unknown
        // option before -h is a usage error.
        if (morvik_cli_is_help(argv[i])) {
            fputs(help, stdout);
            return MORVIK_CLI_OK;
        }
        // A lone "-" is not an option here and is taken as the file name.
        if (argv[i][0] == '-' && argv[i][1] != '\0') return morvik_cli_usage(cmd, "unknown option '%s'", argv[i]);
        if (*file) return morvik_cli_usage(cmd, "too many arguments");
        *file = argv[i];
    }
    if (!*file) return morvik_cli_usage(cmd, "needs FILE");
    return -1;
}

// Returns 1 when the argument is this option and *value is set, 0 when it is something else, and
// -1 when its value is missing, which has been reported by then. A value in its own argument moves
// *i onto it, so the caller's loop increment goes past both.
int morvik_cli_option(const char *cmd, int argc, char **argv, int *i, const char *name, const char **value)
{
    const char *a = argv[*i];
    size_t n = strlen(name);
    if (strncmp(a, name, n) != 0) return 0;
    // For "--os=F" n is 4, a[4] is '=' and the value is "F". "--os=" gives an empty value, not an
    // error.
    if (a[n] == '=') {
        *value = a + n + 1;
        return 1;
    }
    // Only the beginning matched: "--osx" is not "--os", and the caller may try its next name.
    if (a[n] != '\0') return 0;
    // The following argument is the value whatever it looks like, even with a leading dash.
    if (*i + 1 >= argc) {
        morvik_cli_usage(cmd, "option %s needs a value", name);
        return -1;
    }
    *value = argv[++*i];
    return 1;
}

int morvik_cli_check_text_file(const char *cmd, const char *path)
{
    struct stat sb;
    if (stat(path, &sb) != 0) {
        morvik_cli_error(cmd, "cannot open '%s': %s", path, strerror(errno));
        return MORVIK_CLI_DATA;
    }
    // A directory would fail the regular-file test as well; testing it first gives the clearer
    // message.
    if (S_ISDIR(sb.st_mode)) {
        morvik_cli_error(cmd, "'%s' is a directory, not a dtree file", path);
        return MORVIK_CLI_DATA;
    }
    // This keeps the loader from opening a FIFO, where it could wait for a writer.
    if (!S_ISREG(sb.st_mode)) {
        morvik_cli_error(cmd, "'%s' is not a regular file", path);
        return MORVIK_CLI_DATA;
    }
    if (access(path, R_OK) != 0) {
        morvik_cli_error(cmd, "cannot open '%s': %s", path, strerror(errno));
        return MORVIK_CLI_DATA;
    }
    return MORVIK_CLI_OK;
}

// The texts are string literals: the caller must not free them.
const char *morvik_cli_failure_text(int failure)
{
    switch (failure) {
    case MORVIK_LOAD_OK: return "no failure";
    case MORVIK_LOAD_OPEN: return "it cannot be opened";
    case MORVIK_LOAD_READ: return "reading it failed";
    case MORVIK_LOAD_NODES: return "it needs more than the 65535 nodes of a tree";
    case MORVIK_LOAD_DATA: return "it needs more than the 512 data slabs of a tree";
    case MORVIK_LOAD_MEMORY: return "out of memory";
    case MORVIK_LOAD_BINARY: return "it is a binary file, not a dtree file";
    case MORVIK_LOAD_NOTHING: return "nothing or almost nothing of it loads";
    default: return "unknown failure";
    }
}

// info must not be null, but ms may be. When the file check fails, the loader has not run and
// neither info nor *ms is written. When the loader itself fails, both may be read.
int morvik_cli_load(const char *cmd, const char *path, morvik_index *di, morvik_load_info *info, double *ms,
                    morvik_line_fn fn, void *ctx)
{
    // Comes before the file check, so di is initialised on every return.
    morvik_init_index(di);
    if (morvik_cli_check_text_file(cmd, path) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int r = morvik_load_file_lint(di, path, info, fn, ctx);
    if (ms) *ms = morvik_cli_ms_since(&start);
    if (r >= 0) return MORVIK_CLI_OK;
    if (info->failure == MORVIK_LOAD_BINARY) {
        morvik_cli_error(cmd, "'%s' is a binary file (a NUL byte at offset %ld), not a dtree file", path,
                         info->nul_offset);
    } else if (info->failure == MORVIK_LOAD_NOTHING) {
        char what[MORVIK_LOSSES_TEXT];
        morvik_cli_error(cmd, "nothing loads from '%s', not a dtree file: %ld lines read, %ld patterns stored%s%s",
                         path, info->lines, info->stored, morvik_load_losses(info) ? ", " : "",
                         morvik_describe_losses(info, what, sizeof what));
    } else {
        morvik_cli_error(cmd, "cannot load '%s': %s", path, morvik_cli_failure_text(info->failure));
    }
    return MORVIK_CLI_DATA;
}

// dir doubles as the scratch buffer for each candidate, so its content counts only when the result
// is 0. /opt/bin/morvik looks in /opt/bin/../share/morvik first.
int morvik_cli_data_dir(char *dir, size_t cap)
{
    char exe[PATH_MAX];
    // readlink does not terminate its result; the byte held back is for the NUL written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        char *slash = strrchr(exe, '/');
        if (slash) {
            *slash = '\0';
            int w = snprintf(dir, cap, "%s/../share/morvik", exe);
            if (w > 0 && static_cast<size_t>(w) < cap && morvik_cli_has_data(dir)) return 0;
        }
    }
    int w = snprintf(dir, cap, "%s/priv", MORVIK_SOURCE_DIR);
    // The first character is tested because an empty source directory would turn the candidate
    // into /priv at the root.
    if (MORVIK_SOURCE_DIR[0] && w > 0 && static_cast<size_t>(w) < cap && morvik_cli_has_data(dir)) return 0;
    return -1;
}

// Counts distinct addresses: a record that many nodes point to counts once, while equal records
// stored apart count separately.
long morvik_cli_record_count(const morvik_index *di)
{
    std::unordered_set<const void *> seen;
    const dtree_dt_index *h = &di->dti;
    for (size_t s = 0; s < h->slab_count && s < DTREE_MAX_SLABS; s++) {
        for (size_t n = 0; n < DTREE_SLAB_NODES; n++) {
            const dtree_dt_node *node = &h->slabs[s][n];
            if (!(node->flags & DTREE_FLAG_TOKEN)) continue;
            if (node->payload) seen.insert(node->payload);
            if (node->cparam) seen.insert(node->cparam);
        }
    }
    return static_cast<long>(seen.size());
}

// in->field keeps the caller's pointer and in->keep points into buf, so both must outlive in.
// After an error in may be partly filled.
int morvik_cli_input_options(const char *cmd, const char *kind, const char *field, const char *keep, morvik_input *in,
                             char *buf, size_t cap)
{
    in->kind = MORVIK_INPUT_PLAIN;
    in->field = field;
    in->nkeep = 0;
    if (kind) {
        if (strcmp(kind, "plain") == 0) in->kind = MORVIK_INPUT_PLAIN;
        else if (strcmp(kind, "combined") == 0 || strcmp(kind, "common") == 0) in->kind = MORVIK_INPUT_COMBINED;
        else if (strcmp(kind, "jsonl") == 0) in->kind = MORVIK_INPUT_JSONL;
        else return morvik_cli_usage(cmd, "unknown input '%s' (plain, combined, common or jsonl)", kind);
    }
    if (in->kind == MORVIK_INPUT_JSONL && (!field || !*field))
        return morvik_cli_usage(cmd, "--input jsonl needs --field NAME, the key of the User-Agent");
    if (in->kind != MORVIK_INPUT_JSONL && field) return morvik_cli_usage(cmd, "--field is for --input jsonl");
    if (!keep) return MORVIK_CLI_OK;
    // The terminator needs a byte too: with a cap of 8, at most 7 characters pass, which makes the
    // strcpy fit.
    if (strlen(keep) >= cap) return morvik_cli_usage(cmd, "--keep names too much");
    strcpy(buf, keep);
    // Cuts buf in place: "time,path" becomes two strings, at buf and at buf + 5. A trailing comma
    // leaves an empty last name, which goes through the same check as the others.
    for (char *f = buf; f;) {
        char *comma = strchr(f, ',');
        if (comma) *comma = '\0';
        // Tested before the store, so nkeep never passes the limit.
        if (in->nkeep == MORVIK_INPUT_KEEP_MAX)
            return morvik_cli_usage(cmd, "--keep names more than %d fields", MORVIK_INPUT_KEEP_MAX);
        if (!morvik_input_keep_known(in->kind, f))
            return morvik_cli_usage(cmd, "--keep: '%s' is not a field of this input (%s)", f,
                                    in->kind == MORVIK_INPUT_COMBINED ? "time, client, path, status, line"
                                    : in->kind == MORVIK_INPUT_JSONL  ? "line or a key"
                                                                      : "line");
        in->keep[in->nkeep++] = f;
        f = comma ? comma + 1 : nullptr;
    }
    return MORVIK_CLI_OK;
}

// Names already given are kept. The defaults point into the path buffers of d itself, so a copy of
// the struct would still refer to the original's buffers.
int morvik_cli_data_files(const char *cmd, morvik_cli_data *d)
{
    if (d->devices && d->browsers && d->os) return MORVIK_CLI_OK;
    char data[PATH_MAX];
    if (morvik_cli_data_dir(data, sizeof data) < 0) {
        // The system file is optional: with the other two named, d->os just stays null.
        if (d->devices && d->browsers) return MORVIK_CLI_OK;
        morvik_cli_error(cmd, "no bundled data found (share/morvik/ beside the binary, or the source tree's priv/): "
                              "name the files with --devices and --browsers");
        return MORVIK_CLI_DATA;
    }
    snprintf(d->dpath, sizeof d->dpath, "%s/devices.dtree", data);
    snprintf(d->bpath, sizeof d->bpath, "%s/browsers.dtree", data);
    snprintf(d->opath, sizeof d->opath, "%s/os.dtree", data);
    if (!d->devices) d->devices = d->dpath;
    if (!d->browsers) d->browsers = d->bpath;
    struct stat sb;
    // Only an os.dtree that exists is used; a missing browsers.dtree shows up later, when it is
    // loaded.
    if (!d->os && stat(d->opath, &sb) == 0) d->os = d->opath;
    return MORVIK_CLI_OK;
}

namespace {

// Losses bring a warning at most; the status stays OK.
int morvik_cli_set_file(const char *cmd, const char *path, morvik_index *di, bool warn_losses)
{
    morvik_load_info info;
    if (morvik_cli_load(cmd, path, di, &info, nullptr, nullptr, nullptr) != MORVIK_CLI_OK) return MORVIK_CLI_DATA;
    if (warn_losses && morvik_load_losses(&info) > 0) {
        char what[MORVIK_LOSSES_TEXT];
        morvik_cli_error(cmd, "warning: '%s' loaded with losses: %s (morvik lint tells which lines)", path,
                         morvik_describe_losses(&info, what, sizeof what));
    }
    return MORVIK_CLI_OK;
}

} // namespace

// d->devices and d->browsers must be set, which morvik_cli_data_files sees to. A failure frees
// nothing here: s is left for morvik_cli_set_free.
int morvik_cli_set_load(const char *cmd, const morvik_cli_data *d, const char *const extra[MORVIK_INDEXES],
                        bool warn_losses, morvik_cli_set *s)
{
    // All indexes and flags are set before the first load, because morvik_cli_set_free goes over
    // every index however far the loading came.
    morvik_init_index(&s->devices);
    morvik_init_index(&s->browsers);
    morvik_init_index(&s->os);
    s->have_os = false;
    s->have_parser = false;
    for (int w = 0; w < MORVIK_INDEXES; w++) {
        morvik_init_index(&s->extra[w]);
        s->have_extra[w] = false;
    }
    int rc = morvik_cli_set_file(cmd, d->devices, &s->devices, warn_losses);
    if (rc == MORVIK_CLI_OK) rc = morvik_cli_set_file(cmd, d->browsers, &s->browsers, warn_losses);
    if (rc == MORVIK_CLI_OK && d->os) {
        rc = morvik_cli_set_file(cmd, d->os, &s->os, warn_losses);
        s->have_os = rc == MORVIK_CLI_OK;
    }
    // Stops at the first file that fails; a null entry is skipped and its have_extra stays false.
    for (int w = 0; w < MORVIK_INDEXES && rc == MORVIK_CLI_OK; w++) {
        if (!extra[w]) continue;
        rc = morvik_cli_set_file(cmd, extra[w], &s->extra[w], warn_losses);
        s->have_extra[w] = rc == MORVIK_CLI_OK;
    }
    if (rc != MORVIK_CLI_OK) return rc;
    const morvik_layers local{s->have_extra[MORVIK_DEVICES] ? &s->extra[MORVIK_DEVICES] : nullptr,
                              s->have_extra[MORVIK_BROWSERS] ? &s->extra[MORVIK_BROWSERS] : nullptr,
                              s->have_extra[MORVIK_OS] ? &s->extra[MORVIK_OS] : nullptr};
    s->have_parser = morvik_parser_init_layers(&s->parser, &s->devices, &s->browsers, s->have_os ? &s->os : nullptr,
                                               &local) == 0;
    if (!s->have_parser) {
        morvik_cli_error(cmd, "out of memory");
        return MORVIK_CLI_DATA;
    }
    return MORVIK_CLI_OK;
}

void morvik_cli_set_free(morvik_cli_set *s)
{
    // The parser was built over the indexes, so it goes before them, and only if its
    // initialisation succeeded.
    if (s->have_parser) morvik_parser_free(&s->parser);
    s->have_parser = false;
    morvik_free(&s->devices);
    morvik_free(&s->browsers);
    morvik_free(&s->os);
    for (morvik_index &x : s->extra) morvik_free(&x);
}

int morvik_cli_cores(void)
{
    cpu_set_t set;
    // The affinity mask comes first because it tells what this process may use: confined to 4 of
    // 16 cores, it gets 4.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; the result is at least 1.
    return n > 0 ? static_cast<int>(n) : 1;
}
