/*
 * Input of the morvik tool's classify and summary: lines read from a file
 * descriptor in bounded memory, and the User-Agent taken out of each line as
 * the input format has it (the line itself; the last quoted field of a
 * combined access log line, its escapes undone; a string field of a JSON
 * line). A line that cannot be read that way becomes an item with an error,
 * never a silently wrong User-Agent, and the input goes on after it.
 */
#ifndef KESTREL_TOOLS_CLI_INPUT_H
#define KESTREL_TOOLS_CLI_INPUT_H

#include <stddef.h>

#define MORVIK_INPUT_LINE_MAX 16384 /* longest line, its newline and a CR before it excluded */
#define MORVIK_INPUT_KEEP_MAX 8     /* fields --keep may name */

enum morvik_input_kind {
    MORVIK_INPUT_PLAIN,    /* each line is a User-Agent */
    MORVIK_INPUT_COMBINED, /* access log lines: common and combined formats */
    MORVIK_INPUT_JSONL,    /* one JSON object a line; the User-Agent in a string field */
};

/* A piece of text: into the line, or into the item's own buffer. */
struct morvik_span {
    const char *text; /* null when absent */
    size_t len;
};

/* What the input gives for one line. */
struct morvik_input_item {
    long number;            /* line number, from 1 */
    morvik_span line;       /* the line as read, its newline and CR dropped; null text when overlong */
    const char *ua;         /* the User-Agent, NUL-terminated (a NUL in it ends it); "" when the line names none */
    const char *error;      /* null, or why the line gives no User-Agent */
    morvik_span keep[MORVIK_INPUT_KEEP_MAX]; /* the --keep fields, in the order they were named */
};

/* The reader of one input. Fill kind, field (JSON lines), keep and nkeep,
 * then call morvik_input_open. */
struct morvik_input {
    morvik_input_kind kind;
    const char *field;                       /* JSON lines: the User-Agent's key */
    const char *keep[MORVIK_INPUT_KEEP_MAX]; /* combined: time, client, path, status, line; JSON lines: line or keys */
    int nkeep;
    /* the rest is the reader's */
    int fd;
    char *buf;          /* one read and the unfinished line before it */
    size_t cap, start, end;
    bool eof, skipping; /* skipping: the rest of an overlong line */
    long number;
    char *scratch;      /* unescaped text of the item: User-Agent and kept fields */
};

/* Whether name is a field --keep takes for kind; "line" always is. */
bool morvik_input_keep_known(morvik_input_kind kind, const char *name);

/* 0, or -1 when memory runs out. */
int morvik_input_open(morvik_input *in, int fd);
void morvik_input_close(morvik_input *in);

/* The next item: 1, 0 at the end of the input, -1 on a read error (errno
 * set). The item's texts live until the next call. */
int morvik_input_next(morvik_input *in, morvik_input_item *item);

/* The parsers behind morvik_input_next, for one line (without its newline):
 * 0 with item->ua set (text unescaped into scratch, of at least len + 1
 * bytes), or -1 with item->error set. */
int morvik_input_combined(const char *line, size_t len, const morvik_input *in, char *scratch,
                          morvik_input_item *item);
int morvik_input_jsonl(const char *line, size_t len, const morvik_input *in, char *scratch,
                       morvik_input_item *item);

#endif
