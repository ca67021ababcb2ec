/*
 * The codes of a failed load of the kestrel NIF, written once: the load
 * callback returns them to the runtime (which puts them into the error tuple
 * of erlang:load_nif/2) and load_data/1 answers {error, Code}. The NIF's
 * enum, kestrel.erl's reasons (src/kestrel_load_codes.hrl, written from this
 * table by tools/gen_erlang_fields.cc) and their documentation follow it.
 *
 *     XX(code, NAME, file, reason, text)
 *
 * file is the load information's file the code is about (device_file,
 * browser_file, os_file, or one of the local files laid over them:
 * extra_device_file, extra_browser_file, extra_os_file), or memory, or none; reason is the atom kestrel.erl
 * names the problem with. 0 is success. A failed load leaves nothing
 * allocated. Plain C: no NIF header is needed to read it.
 */
#ifndef KESTREL_LOAD_CODES_H
#define KESTREL_LOAD_CODES_H

#define KESTREL_LOAD_CODES(XX)                                                                                  \
    XX(1, BAD_INFO, none, bad_info, "the load information is not a 2-tuple, a 3-tuple or a 6-tuple")                       \
    XX(2, BAD_DEVICE_PATH, device_file, badarg, "the device path is not iodata")                                \
    XX(3, BAD_BROWSER_PATH, browser_file, badarg, "the browser path is not iodata")                             \
    XX(4, NO_MEMORY, memory, enomem, "out of memory (the state, its prepared results, or a slab of an index)")  \
    XX(5, DEVICE_FILE, device_file, unreadable, "the device file cannot be opened or read")                     \
    XX(6, BROWSER_FILE, browser_file, unreadable, "the browser file cannot be opened or read")                  \
    XX(7, DEVICE_NODES, device_file, node_limit, "the device file needs more than the 65,535 nodes of a tree")  \
    XX(8, BROWSER_NODES, browser_file, node_limit, "the browser file needs more than the 65,535 nodes of a tree") \
    XX(9, DEVICE_DATA, device_file, data_limit, "the device file needs more than the 512 data slabs of a tree") \
    XX(10, BROWSER_DATA, browser_file, data_limit, "the browser file needs more than the 512 data slabs of a tree") \
    XX(11, BAD_OS_PATH, os_file, badarg, "the operating system path is not iodata")                             \
    XX(12, OS_FILE, os_file, unreadable, "the operating system file cannot be opened or read")                  \
    XX(13, OS_NODES, os_file, node_limit, "the operating system file needs more than the 65,535 nodes of a tree") \
    XX(14, OS_DATA, os_file, data_limit, "the operating system file needs more than the 512 data slabs of a tree") \
    XX(15, DEVICE_TEXT, device_file, nothing_loaded,                                                            \
       "the device file is not a dtree file (binary, or nothing or almost nothing of it loads)")               \
    XX(16, BROWSER_TEXT, browser_file, nothing_loaded, "the browser file is not a dtree file")                  \
    XX(17, OS_TEXT, os_file, nothing_loaded, "the operating system file is not a dtree file")                   \
    XX(18, BAD_EXTRA_DEVICE_PATH, extra_device_file, badarg, "the local device path is not iodata or undefined") \
    XX(19, BAD_EXTRA_BROWSER_PATH, extra_browser_file, badarg, "the local browser path is not iodata or undefined") \
    XX(20, BAD_EXTRA_OS_PATH, extra_os_file, badarg, "the local operating system path is not iodata or undefined") \
    XX(21, EXTRA_DEVICE_FILE, extra_device_file, unreadable, "the local device file cannot be opened or read")   \
    XX(22, EXTRA_BROWSER_FILE, extra_browser_file, unreadable, "the local browser file cannot be opened or read") \
    XX(23, EXTRA_OS_FILE, extra_os_file, unreadable, "the local operating system file cannot be opened or read") \
    XX(24, EXTRA_DEVICE_NODES, extra_device_file, node_limit, "the local device file needs more than the 65,535 nodes of a tree") \
    XX(25, EXTRA_BROWSER_NODES, extra_browser_file, node_limit, "the local browser file needs more than the 65,535 nodes of a tree") \
    XX(26, EXTRA_OS_NODES, extra_os_file, node_limit, "the local operating system file needs more than the 65,535 nodes of a tree") \
    XX(27, EXTRA_DEVICE_DATA, extra_device_file, data_limit, "the local device file needs more than the 512 data slabs of a tree") \
    XX(28, EXTRA_BROWSER_DATA, extra_browser_file, data_limit, "the local browser file needs more than the 512 data slabs of a tree") \
    XX(29, EXTRA_OS_DATA, extra_os_file, data_limit, "the local operating system file needs more than the 512 data slabs of a tree") \
    XX(30, EXTRA_DEVICE_TEXT, extra_device_file, nothing_loaded, "the local device file is not a dtree file")    \
    XX(31, EXTRA_BROWSER_TEXT, extra_browser_file, nothing_loaded, "the local browser file is not a dtree file") \
    XX(32, EXTRA_OS_TEXT, extra_os_file, nothing_loaded, "the local operating system file is not a dtree file")

enum kestrel_load_code {
    KESTREL_LOAD_OK = 0,
#define KESTREL_LOAD_CODE(code, name, file, reason, text) KESTREL_LOAD_##name = code,
    KESTREL_LOAD_CODES(KESTREL_LOAD_CODE)
#undef KESTREL_LOAD_CODE
};

#endif /* KESTREL_LOAD_CODES_H */
