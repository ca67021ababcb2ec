/* A C program that uses the installed morvik only: loads the dtree file of
 * argv[1], classifies argv[2] and prints the winner's id and vendor. */
#include <stdio.h>

#include <morvik_client.h>

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    morvik_index di;
    morvik_load_info info;
    if (morvik_load_file_info(&di, argv[1], &info) < 0) return 1;
    const morvik_keyvalue *kv = morvik_classify(&di, argv[2]);
    const char *vendor = morvik_get_kvalue(kv, "vendor");
    printf("%s c %s vendor=%s\n", morvik_get_version(), kv->id, vendor ? vendor : "-");
    morvik_free(&di);
    return 0;
}
