%% The native library's load codes (c_src/kestrel_load_codes.h, as
%% src/kestrel_load_codes.hrl): every code names the file and the reason
%% that kestrel's documentation gives it. The lifecycle tests drive real
%% failed loads through the same table.
-module(kestrel_load_codes_tests).

-include_lib("eunit/include/eunit.hrl").
-include("../src/kestrel_load_codes.hrl").

%% What kestrel.erl documents for each code.
documented() ->
    [{1, none, bad_info},
     {2, device_file, badarg}, {3, browser_file, badarg}, {11, os_file, badarg},
     {4, memory, enomem},
     {5, device_file, unreadable}, {6, browser_file, unreadable}, {12, os_file, unreadable},
     {7, device_file, node_limit}, {8, browser_file, node_limit}, {13, os_file, node_limit},
     {9, device_file, data_limit}, {10, browser_file, data_limit}, {14, os_file, data_limit},
     {15, device_file, nothing_loaded}, {16, browser_file, nothing_loaded}, {17, os_file, nothing_loaded},
     {18, extra_device_file, badarg}, {19, extra_browser_file, badarg}, {20, extra_os_file, badarg},
     {21, extra_device_file, unreadable}, {22, extra_browser_file, unreadable}, {23, extra_os_file, unreadable},
     {24, extra_device_file, node_limit}, {25, extra_browser_file, node_limit}, {26, extra_os_file, node_limit},
     {27, extra_device_file, data_limit}, {28, extra_browser_file, data_limit}, {29, extra_os_file, data_limit},
     {30, extra_device_file, nothing_loaded}, {31, extra_browser_file, nothing_loaded},
     {32, extra_os_file, nothing_loaded}].

codes_test_() ->
    Table = [{Code, File, Why} || {Code, File, Why, _Text} <- ?KESTREL_LOAD_CODES],
    [{"every code as documented", ?_assertEqual(lists:sort(documented()), lists:sort(Table))},
     {"codes are 1 to 32, each once", ?_assertEqual(lists:seq(1, 32), lists:sort([C || {C, _, _} <- Table]))},
     {"every code described",
      ?_assert(lists:all(fun({_, _, _, Text}) -> is_list(Text) andalso Text =/= "" end, ?KESTREL_LOAD_CODES))},
     [{lists:flatten(io_lib:format("code ~b", [Code])), ?_assertEqual({File, Why}, load_code_reason(Code))}
      || {Code, File, Why} <- documented()],
     {"an unknown code", ?_assertEqual(undefined, load_code_reason(99))}].
