/*
 * morvik, the command-line tool of the library:
 *
 *     morvik classify  User-Agents against the pattern files, as JSON or TSV
 *     morvik import    an OpenDDR resource directory to a dtree file
 *     morvik stats     what loading a dtree file reads, stores and loses
 *     morvik dump      a dtree file in the writer's canonical form
 *     morvik lint      the lines the loader skips or reads surprisingly
 *     morvik summary   the shares of browsers, systems, devices and bots in a log
 *
 * Exit status: 0 success, 1 bad data (a file that cannot be read or used,
 * input lines that gave no User-Agent, a write error, findings of lint), 2
 * bad usage.
 * Errors are one line on standard error.
 *
 * This file holds the usage text and the dispatch to the subcommands:
 * cli_classify.cc, cli_import.cc, cli_inspect.cc (stats, dump), cli_lint.cc
 * and cli_summary.cc; cli_util.cc, cli_input.cc and cli_output.cc hold what
 * they share.
 */
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "morvik_client.h"

namespace {

const char morvik_usage[] =
    "usage: morvik COMMAND [OPTIONS] [ARGS]\n"
    "\n"
    "  classify [--devices F] [--browsers F] [--os F] [--format json|tsv] [--header] [UA ...]\n"
    "                 classify User-Agents (the arguments, or one per line of standard input)\n"
    "  classify --input plain|combined|common|jsonl [--field NAME] [--keep FIELDS] [FILE ...]\n"
    "                 classify the lines of access logs, JSON lines or plain files\n"
    "  summary [--input ...] [--format text|json|html] [FILE ...]\n"
    "                 the shares of browsers, systems, devices, vendors and bots\n"
    "  import DIR OUT write the OpenDDR resource directory DIR as the dtree file OUT\n"
    "  stats FILE     what loading a dtree file reads, stores and loses\n"
    "  dump FILE      a dtree file in the writer's canonical form, on standard output\n"
    "  lint FILE      the lines of a dtree file the loader skips or reads surprisingly\n"
    "\n"
    "morvik COMMAND --help tells more. Exit status: 0 success, 1 bad data, 2 bad usage.\n";
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs(morvik_usage, stderr);
        return MORVIK_CLI_USAGE;
    }
    const char *cmd = argv[1];
    if (morvik_cli_is_help(cmd)) {
        fputs(morvik_usage, stdout);
        return MORVIK_CLI_OK;
    }
    if (strcmp(cmd, "--version") == 0) {
        printf("%s\n", morvik_get_version());
        return MORVIK_CLI_OK;
    }
    static const struct {
        const char *name;
        int (*run)(int, char **);
    } commands[] = {{"classify", morvik_cmd_classify}, {"import", morvik_cmd_import}, {"stats", morvik_cmd_stats},
                    {"dump", morvik_cmd_dump},         {"lint", morvik_cmd_lint},         {"summary", morvik_cmd_summary}};
    for (const auto &c : commands) {
        if (strcmp(cmd, c.name) == 0) return c.run(argc - 1, argv + 1);
    }
    fprintf(stderr, "morvik: unknown command '%s' (see morvik --help)\n", cmd);
    return MORVIK_CLI_USAGE;
}
