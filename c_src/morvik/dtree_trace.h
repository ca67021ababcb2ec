/*
 * Trace points of the library. Every trace point goes through dtree_trace(),
 * which compiles to nothing unless the build sets DTREE_TRACE_LEVEL above 0;
 * then the calls at that level or below reach dtree_printd(), which prints
 * them on standard error. Without it the arguments are never evaluated, so
 * traces cost nothing on the classification path.
 */
#ifndef DTREE_TRACE_H
#define DTREE_TRACE_H

#include "dtree_client.h"

#ifndef DTREE_TRACE_LEVEL
#define DTREE_TRACE_LEVEL 0
#endif

#define dtree_trace(level, ...)                                        \
    do {                                                               \
        if (DTREE_TRACE_LEVEL >= (level)) dtree_printd((level), __VA_ARGS__); \
    } while (0)

/* A message of the library about index h, formatted (at most
 * DTREE_MESSAGE_MAX bytes, room for a path of the system's longest and its
 * words; longer is cut) and handed to h's message function, or written on standard
 * error with a newline when it has none. */
#define DTREE_MESSAGE_MAX 8191
void dtree_message(const dtree_dt_index *h, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif /* DTREE_TRACE_H */
