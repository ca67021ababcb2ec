/*
 * The reference classifier (see reference_classify.cc): the same answer as
 * morvik_classify_match, by the rules as they are stated.
 */
#ifndef MORVIK_REFERENCE_CLASSIFY_H
#define MORVIK_REFERENCE_CLASSIFY_H

#include "morvik_client.h"

const morvik_keyvalue *ref_classify(const morvik_index *di, const char *str, morvik_match *m);

#endif
