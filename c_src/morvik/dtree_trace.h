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

#endif /* DTREE_TRACE_H */
