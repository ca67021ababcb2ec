/* Compiled as C against the public headers and linked against the shared
 * library, as a C user would: a smoke test of packaging and of the C API. */
#include <stdio.h>
#include <string.h>

#include "dtree_client.h"
#include "morvik_client.h"

int main(void)
{
    dtree_dt_index h;
    dtree_dt_add_entry e;
    morvik_index di;
    int rc = 0;

    dtree_init_index(&h);
    memset(&e, 0, sizeof e);
    e.data = &h;
    if (dtree_add_entry(&h, "nokia", &e) != 1) rc = 1;
    if (dtree_get(&h, "NOKIA", 0) != &h) rc = 1;
    dtree_free(&h);

    morvik_init_index(&di);
    if (strcmp(morvik_classify(&di, "Mozilla/5.0")->id, "serror") != 0) rc = 1;
    if (strcmp(morvik_get_version(), MORVIK_VERSION) != 0) rc = 1;
    morvik_free(&di);

    printf("c_api_check: %s\n", rc ? "FAILED" : "ok");
    return rc;
}
