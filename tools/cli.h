/*
 * What the subcommands of the morvik tool share: exit statuses, one-line
 * errors, option parsing and checked loading of data files. The buffered
 * output stream and the TSV and JSON writers are in cli_output.h.
 */
#ifndef KESTREL_TOOLS_CLI_H
#define KESTREL_TOOLS_CLI_H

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

/* Checks that path names a readable regular file that is not binary (no NUL
 * byte in its first 64 KiB) and reports the problem when not. 0 or
 * MORVIK_CLI_DATA. */
int morvik_cli_check_text_file(const char *cmd, const char *path);

/* Loads a dtree file after morvik_cli_check_text_file, with lines reported
 * to fn when it is not null. Fails (reported, index empty) when the file
 * cannot be read, a limit of the tree is reached or nothing in it loads (no
 * entry line stored a pattern). ms, when not null, gets the load's time in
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

/* The distinct records an index's entries name (payloads and chain
 * records). */
long morvik_cli_record_count(const morvik_index *di);

/* ---- subcommands ------------------------------------------------------------- */

int morvik_cmd_classify(int argc, char **argv);
int morvik_cmd_import(int argc, char **argv);
int morvik_cmd_stats(int argc, char **argv);
int morvik_cmd_dump(int argc, char **argv);
int morvik_cmd_lint(int argc, char **argv);

#endif
