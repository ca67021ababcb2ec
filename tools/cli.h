/*
 * What the subcommands of the morvik tool share: exit statuses, one-line
 * errors, option parsing and checked loading of data files. The buffered
 * output stream and the TSV and JSON writers are in cli_output.h.
 */
#ifndef KESTREL_TOOLS_CLI_H
#define KESTREL_TOOLS_CLI_H

#include <limits.h>
#include <stddef.h>
#include <string.h>

#include "cli_output.h"
#include "morvik_client.h"

#define MORVIK_CLI_OK 0    /* success (lint: nothing found) */
#define MORVIK_CLI_DATA 1  /* bad data: a file that cannot be read or used, a write error, findings of lint */
#define MORVIK_CLI_USAGE 2 /* bad usage: unknown option, missing or extra argument */

/* Writes "morvik CMD: message" and a newline on standard error. */
void morvik_cli_error(const char *cmd, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Reports a usage error with the hint to --help; returns MORVIK_CLI_USAGE. */
int morvik_cli_usage(const char *cmd, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Whether arg is "-h" or "--help". */
int morvik_cli_is_help(const char *arg);

/* The arguments of a subcommand that takes one FILE and no options: -1
 * with *file set, or the exit status to end with (after printing help, or
 * reporting a usage error). */
int morvik_cli_one_file(const char *cmd, const char *help, int argc, char **argv, const char **file);

/* Reads the option at argv[*i] when it is "--name VALUE" or "--name=VALUE":
 * 1 with *value set (and *i moved past a separate value), 0 when argv[*i]
 * is another option, -1 when the value is missing (reported). */
int morvik_cli_option(const char *cmd, int argc, char **argv, int *i, const char *name, const char **value);

/* Checks that path names a regular file and reports the problem when not.
 * 0 or MORVIK_CLI_DATA. */
int morvik_cli_check_text_file(const char *cmd, const char *path);

/* Loads a dtree file after morvik_cli_check_text_file, with lines reported
 * to fn when it is not null. Fails (reported, index empty) where the loader
 * refuses the file (morvik_load_file_lint): it cannot be read, a limit of the
 * tree is reached, or it is not a dtree file (binary, or nothing or almost
 * nothing in it loads). ms, when not null, gets the load's time in
 * milliseconds. 0 or MORVIK_CLI_DATA. */
int morvik_cli_load(const char *cmd, const char *path, morvik_index *di, morvik_load_info *info, double *ms,
                    morvik_line_fn fn, void *ctx);

/* Why a load failed, in words. */
const char *morvik_cli_failure_text(int failure);

/* The data files classify uses when none is named: share/morvik/ beside the
 * installed binary (PREFIX/bin/morvik reads PREFIX/share/morvik/), else the
 * source tree's priv/. Writes the directory into dir (cap bytes); 0, or -1
 * when neither holds devices.dtree. */
int morvik_cli_data_dir(char *dir, size_t cap);

/* Sets up in from the --input, --field and --keep options (each null when
 * not given): the format (plain lines by default), the JSON lines' field
 * and the kept fields, split at commas into buf (cap bytes) that in points
 * into. MORVIK_CLI_OK, or MORVIK_CLI_USAGE after reporting. */
struct morvik_input;
int morvik_cli_input_options(const char *cmd, const char *kind, const char *field, const char *keep,
                             struct morvik_input *in, char *buf, size_t cap);

/* The data files a run classifies with: those named by option (null when
 * not), else the data directory's devices.dtree and browsers.dtree, and its
 * os.dtree when there. */
struct morvik_cli_data {
    const char *devices, *browsers, *os;
    char dpath[PATH_MAX + 32], bpath[PATH_MAX + 32], opath[PATH_MAX + 32];
};
/* Fills in the files not named; MORVIK_CLI_OK, or MORVIK_CLI_DATA (reported)
 * when a file must come from the data directory and there is none. */
int morvik_cli_data_files(const char *cmd, struct morvik_cli_data *d);

/* What a run classifies with: the three files (os when named or bundled),
 * the local files laid over them by kind (--extra-*), and the parser over
 * all of them. Loaded once, then only read, by every worker at once. */
struct morvik_cli_set {
    morvik_index devices, browsers, os;
    bool have_os;                       /* os holds a loaded file */
    morvik_index extra[MORVIK_INDEXES]; /* the --extra-* files by kind */
    bool have_extra[MORVIK_INDEXES];    /* extra[w] holds a loaded file */
    morvik_parser parser;
    bool have_parser;                   /* parser is set up (and must be freed) */
};
/* Loads the files of d and the local files extra (null where not named)
 * into s and sets up the parser. Every failure is reported; with
 * warn_losses a file that loads with losses is reported as a warning.
 * MORVIK_CLI_OK, or MORVIK_CLI_DATA; morvik_cli_set_free frees s either way. */
int morvik_cli_set_load(const char *cmd, const morvik_cli_data *d, const char *const extra[MORVIK_INDEXES],
                        bool warn_losses, morvik_cli_set *s);
void morvik_cli_set_free(morvik_cli_set *s);

/* The cores this process may run on (at least 1). */
int morvik_cli_cores(void);

/* The distinct records an index's entries name (payloads and chain
 * records). */
long morvik_cli_record_count(const morvik_index *di);

/* ---- subcommands ------------------------------------------------------------- */

int morvik_cmd_classify(int argc, char **argv);
int morvik_cmd_import(int argc, char **argv);
int morvik_cmd_stats(int argc, char **argv);
int morvik_cmd_dump(int argc, char **argv);
int morvik_cmd_lint(int argc, char **argv);
int morvik_cmd_summary(int argc, char **argv);

#endif
