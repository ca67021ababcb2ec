%% The native library's load codes, from c_src/kestrel_load_codes.h: written by
%% tools/gen_erlang_fields.cc (make fields); a test checks that it is current.
%% Do not edit.

%% Every code with the file it is about (or memory, or none), the reason and
%% its description.
-define(KESTREL_LOAD_CODES,
        [{1, none, bad_info, "the load information is not a 2-tuple, a 3-tuple or a 6-tuple"},
         {2, device_file, badarg, "the device path is not iodata"},
         {3, browser_file, badarg, "the browser path is not iodata"},
         {4, memory, enomem, "out of memory (the state, its prepared results, or a slab of an index)"},
         {5, device_file, unreadable, "the device file cannot be opened or read"},
         {6, browser_file, unreadable, "the browser file cannot be opened or read"},
         {7, device_file, node_limit, "the device file needs more than the 65,535 nodes of a tree"},
         {8, browser_file, node_limit, "the browser file needs more than the 65,535 nodes of a tree"},
         {9, device_file, data_limit, "the device file needs more than the 512 data slabs of a tree"},
         {10, browser_file, data_limit, "the browser file needs more than the 512 data slabs of a tree"},
         {11, os_file, badarg, "the operating system path is not iodata"},
         {12, os_file, unreadable, "the operating system file cannot be opened or read"},
         {13, os_file, node_limit, "the operating system file needs more than the 65,535 nodes of a tree"},
         {14, os_file, data_limit, "the operating system file needs more than the 512 data slabs of a tree"},
         {15, device_file, nothing_loaded, "the device file is not a dtree file (binary, or nothing or almost nothing of it loads)"},
         {16, browser_file, nothing_loaded, "the browser file is not a dtree file"},
         {17, os_file, nothing_loaded, "the operating system file is not a dtree file"},
         {18, extra_device_file, badarg, "the local device path is not iodata or undefined"},
         {19, extra_browser_file, badarg, "the local browser path is not iodata or undefined"},
         {20, extra_os_file, badarg, "the local operating system path is not iodata or undefined"},
         {21, extra_device_file, unreadable, "the local device file cannot be opened or read"},
         {22, extra_browser_file, unreadable, "the local browser file cannot be opened or read"},
         {23, extra_os_file, unreadable, "the local operating system file cannot be opened or read"},
         {24, extra_device_file, node_limit, "the local device file needs more than the 65,535 nodes of a tree"},
         {25, extra_browser_file, node_limit, "the local browser file needs more than the 65,535 nodes of a tree"},
         {26, extra_os_file, node_limit, "the local operating system file needs more than the 65,535 nodes of a tree"},
         {27, extra_device_file, data_limit, "the local device file needs more than the 512 data slabs of a tree"},
         {28, extra_browser_file, data_limit, "the local browser file needs more than the 512 data slabs of a tree"},
         {29, extra_os_file, data_limit, "the local operating system file needs more than the 512 data slabs of a tree"},
         {30, extra_device_file, nothing_loaded, "the local device file is not a dtree file"},
         {31, extra_browser_file, nothing_loaded, "the local browser file is not a dtree file"},
         {32, extra_os_file, nothing_loaded, "the local operating system file is not a dtree file"}]).

%% The file and reason of a load code, or undefined.
load_code_reason(1) -> {none, bad_info};
load_code_reason(2) -> {device_file, badarg};
load_code_reason(3) -> {browser_file, badarg};
load_code_reason(4) -> {memory, enomem};
load_code_reason(5) -> {device_file, unreadable};
load_code_reason(6) -> {browser_file, unreadable};
load_code_reason(7) -> {device_file, node_limit};
load_code_reason(8) -> {browser_file, node_limit};
load_code_reason(9) -> {device_file, data_limit};
load_code_reason(10) -> {browser_file, data_limit};
load_code_reason(11) -> {os_file, badarg};
load_code_reason(12) -> {os_file, unreadable};
load_code_reason(13) -> {os_file, node_limit};
load_code_reason(14) -> {os_file, data_limit};
load_code_reason(15) -> {device_file, nothing_loaded};
load_code_reason(16) -> {browser_file, nothing_loaded};
load_code_reason(17) -> {os_file, nothing_loaded};
load_code_reason(18) -> {extra_device_file, badarg};
load_code_reason(19) -> {extra_browser_file, badarg};
load_code_reason(20) -> {extra_os_file, badarg};
load_code_reason(21) -> {extra_device_file, unreadable};
load_code_reason(22) -> {extra_browser_file, unreadable};
load_code_reason(23) -> {extra_os_file, unreadable};
load_code_reason(24) -> {extra_device_file, node_limit};
load_code_reason(25) -> {extra_browser_file, node_limit};
load_code_reason(26) -> {extra_os_file, node_limit};
load_code_reason(27) -> {extra_device_file, data_limit};
load_code_reason(28) -> {extra_browser_file, data_limit};
load_code_reason(29) -> {extra_os_file, data_limit};
load_code_reason(30) -> {extra_device_file, nothing_loaded};
load_code_reason(31) -> {extra_browser_file, nothing_loaded};
load_code_reason(32) -> {extra_os_file, nothing_loaded};
load_code_reason(_) -> undefined.
