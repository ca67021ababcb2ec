// A C++ program that uses the installed morvik only: the one-call parse
// over the device file argv[1] (also used as the browser file) for argv[2].
#include <cstdio>
#include <string>

#include <morvik/morvik_client.h>

int main(int argc, char **argv)
{
    if (argc != 3) return 2;
    morvik_index devices;
    if (morvik_load_file_info(&devices, argv[1], nullptr) < 0) return 1;
    morvik_parser parser;
    if (morvik_parser_init(&parser, &devices, &devices, nullptr) < 0) return 1;
    morvik_parsed r;
    morvik_parse(&parser, argv[2], nullptr, &r);
    std::string brand = r.brand ? r.brand : "-";
    std::printf("%s c++ %s brand=%s\n", morvik_get_version(), r.device_record->id, brand.c_str());
    morvik_parser_free(&parser);
    morvik_free(&devices);
    return 0;
}
