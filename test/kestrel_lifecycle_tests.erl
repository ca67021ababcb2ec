%% Loading, upgrading and unloading the native library: accepted and refused
%% load information, the reasons load/2 gives, the module's own on_load,
%% upgrades that succeed and fail while an old version keeps classifying,
%% and purging every version.
-module(kestrel_lifecycle_tests).

-include_lib("eunit/include/eunit.hrl").

-export([log/2]).

-import(kestrel_test_lib, [data/1, raw_load/1, fresh_copy/0, set_files/2, install/1,
                           start_holder/0, holder_call/3, stop_holder/1, missing_file/0]).

lifecycle_test_() ->
    {setup,
     fun() -> ok end,
     fun(_) -> kestrel_test_lib:restore() end,
     fun(_) ->
             [{"accepted load information", accepted_info()},
              {"refused load information", refused_info()},
              {"load/2 names the problem", load_reasons()},
              {"losses and limits", losses_and_limits()},
              {"on_load", on_load()},
              {"upgrade and unload", {timeout, 60, fun upgrade_and_unload/0}}]
     end}.

dev() -> data("behaviour_devices.dtree").
br() -> data("browsers.dtree").
os() -> kestrel_test_lib:bundled("os.dtree").

id_of(F, UA) ->
    {ok, List} = kestrel:F(UA),
    {id, Id} = lists:last(List),
    Id.

%% ---- load information --------------------------------------------------------

accepted_info() ->
    Dev = dev(),
    DevB = list_to_binary(Dev),
    BrB = list_to_binary(br()),
    Infos = [{"character list and binary", {Dev, BrB}},
             {"binary and character list", {DevB, br()}},
             {"nested lists of lists and binaries",
              {[[filename:dirname(Dev)], <<"/">>, [["behaviour_devi"], <<"ces">>], ".dtree"], [BrB]}},
             {"paths end at a NUL byte", {<<DevB/binary, 0, "ignored">>, br() ++ [0, $x]}},
             {"three paths, the third an operating system file", {Dev, BrB, kestrel_test_lib:bundled("os.dtree")}},
             {"six paths, no local file", {Dev, BrB, os(), undefined, undefined, undefined}},
             {"six paths, local files of each kind",
              {Dev, BrB, os(), data("local_devices.dtree"), list_to_binary(data("local_browsers.dtree")),
               [data("local_os.dtree")]}}],
    [{Name, fun() ->
                    fresh_copy(),
                    ?assertEqual(ok, raw_load(Info)),
                    ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")),
                    ?assertEqual(<<"lynxBrowser">>, id_of(browser_classify, "Lynx"))
            end}
     || {Name, Info} <- Infos].

refused_info() ->
    Dev = dev(),
    Br = br(),
    Missing = missing_file(),
    Cases = [{"1-tuple", {Dev}, 1},
             {"4-tuple", {Dev, Br, Br, Br}, 1},
             {"list of two paths", [Dev, Br], 1},
             {"empty tuple", {}, 1},
             {"atom", devices, 1},
             {"device path an atom", {devices, Br}, 2},
             {"device path an integer (47 would read as \"/\")", {47, Br}, 2},
             {"device path with a character above 255", {[1000 | Dev], Br}, 2},
             {"browser path an atom", {Dev, browsers}, 3},
             {"browser path a tuple", {Dev, {Br}}, 3},
             {"browser path a list with an atom", {Dev, [Br, x]}, 3},
             {"missing device file", {Missing, Br}, 5},
             {"both files missing", {Missing, Missing}, 5},
             {"missing browser file after a good device file", {Dev, Missing}, 6},
             {"operating system path an atom", {Dev, Br, os}, 11},
             {"missing operating system file", {Dev, Br, Missing}, 12},
             {"5-tuple", {Dev, Br, os(), undefined, undefined}, 1},
             {"six paths without an operating system file", {Dev, Br, undefined, undefined, undefined, undefined}, 11},
             {"local device path an atom other than undefined", {Dev, Br, os(), none, undefined, undefined}, 18},
             {"local browser path a tuple", {Dev, Br, os(), undefined, {Br}, undefined}, 19},
             {"local operating system path an integer", {Dev, Br, os(), undefined, undefined, 7}, 20},
             {"missing local device file", {Dev, Br, os(), Missing, undefined, undefined}, 21},
             {"missing local browser file", {Dev, Br, os(), undefined, Missing, undefined}, 22},
             {"missing local operating system file", {Dev, Br, os(), undefined, undefined, Missing}, 23},
             {"local device file not a dtree file (the library itself)",
              {Dev, Br, os(), kestrel_test_lib:nif_path() ++ ".so", undefined, undefined}, 30},
             {"local operating system file not a dtree file",
              {Dev, Br, os(), undefined, undefined, kestrel_test_lib:nif_path() ++ ".so"}, 32},
             {"the first bad local file counts",
              {Dev, Br, os(), undefined, Missing, kestrel_test_lib:nif_path() ++ ".so"}, 22}],
    [{Name, fun() ->
                    fresh_copy(),
                    Text = lists:flatten(io_lib:format("(~b)", [Code])),
                    Result = raw_load(Info),
                    ?assertMatch({error, {load, _}}, Result),
                    {error, {load, Message}} = Result,
                    ?assertNotEqual(nomatch, string:find(Message, Text)),
                    ?assertError({not_loaded, kestrel}, kestrel:classify("AcmePhone")),
                    ?assertError({not_loaded, kestrel}, kestrel:browser_classify("AcmePhone")),
                    %% A refused load leaves the module free to load.
                    ?assertEqual(ok, raw_load({Dev, Br})),
                    ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone"))
            end}
     || {Name, Info, Code} <- Cases].

load_reasons() ->
    Dev = dev(),
    Br = br(),
    Missing = missing_file(),
    Dir = filename:dirname(Dev),
    Cases = [{"missing device file", Missing, Br, {device_file, Missing, enoent}},
             {"missing browser file", Dev, Missing, {browser_file, Missing, enoent}},
             {"directory as device file", Dir, Br, {device_file, Dir, eisdir}},
             {"directory as browser file", Dev, Dir, {browser_file, Dir, eisdir}},
             {"atom as device path", devices, Br, {device_file, devices, badarg}},
             {"tuple as browser path", Dev, {Br}, {browser_file, {Br}, badarg}},
             {"NUL byte in a path", Dev ++ [0], Br, {device_file, Dev ++ [0], badarg}},
             {"empty path", "", Br, {device_file, "", badarg}}],
    [{Name, fun() ->
                    fresh_copy(),
                    ?assertEqual({error, Reason}, kestrel:load(D, B)),
                    ?assertError({not_loaded, kestrel}, kestrel:classify("AcmePhone"))
            end}
     || {Name, D, B, Reason} <- Cases] ++
    [{"good paths load, and load again", fun() ->
                                      kestrel_test_lib:with_data("devices_v2.dtree", "browsers.dtree"),
                                      ?assertEqual(ok, kestrel:load(list_to_binary(Dev), Br)),
                                      ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")),
                                      ?assertEqual(ok, kestrel:load(data("devices_v2.dtree"), Br)),
                                      ?assertEqual(<<"AcmePhoneV2">>, id_of(classify, "AcmePhone"))
                              end},
     {"without the native part load/2 says so", fun() ->
                                      fresh_copy(),
                                      ?assertEqual({error, {not_loaded, kestrel}}, kestrel:load(Dev, Br))
                              end},
     {"file name beyond ASCII", fun non_ascii_name/0}].

non_ascii_name() ->
    Dir = filename:join(os:getenv("TMPDIR", "/tmp"),
                        "kestrel-eunit-" ++ os:getpid() ++ "-" ++ integer_to_list(erlang:unique_integer([positive]))),
    Name = filename:join(Dir, [$d, 228, $t, 228, $., $d, $t, $r, $e, $e]),
    ok = filelib:ensure_dir(Name),
    {ok, _} = file:copy(dev(), Name),
    try
        kestrel_test_lib:with_data("devices_v2.dtree", "browsers.dtree"),
        ?assertEqual(ok, kestrel:load(Name, br())),
        ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone"))
    after
        ok = file:delete(Name),
        ok = file:del_dir(Dir)
    end.

%% ---- losses and limits -------------------------------------------------------------

losses_and_limits() ->
    [{"a file that loses lines loads, says so once and counts it", fun losses_logged/0},
     {"a file beyond the node limit is refused with its own reason", {timeout, 60, fun node_limit/0}}].

losses_logged() ->
    Lossy = kestrel_test_lib:temp_file("lossy.dtree",
                      ["#$partial\n", "no id field\n", lists:duplicate(128, $p), ";d;S;;\n",
                       "acmephone;AcmePhone;S;;vendor=Acme\n", "\n"]),
    try
        kestrel_test_lib:with_data("devices_v2.dtree", "browsers.dtree"),
        {Result, Logged} = capture_log(fun() -> kestrel:load(Lossy, br()) end),
        ?assertEqual(ok, Result),
        ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")),
        ?assertMatch([{warning, _}], Logged),
        [{warning, Text}] = Logged,
        ?assertNotEqual(nomatch, string:find(Text, Lossy)),
        ?assertNotEqual(nomatch, string:find(Text, "1 bad lines, 1 patterns over 127 characters")),
        #{device := Device, browser := Browser} = kestrel:load_info(),
        ?assertMatch(#{lines := 5, entries := 2, stored := 1, bad_lines := 1, long_patterns := 1,
                       blank_lines := 1, losses := 2}, Device),
        ?assert(maps:get(nodes, Device) > 0),
        ?assertMatch(#{losses := 0, loss_text := <<>>}, Browser),
        ?assertMatch(#{files := #{device_file := _, browser_file := _, os_file := _}, loaded_at := _},
                     kestrel:info())
    after
        ok = file:delete(Lossy)
    end.

node_limit() ->
    Lines = [["z", integer_to_list(1000000000 + I * 7919 rem 1000000000), ";d;S;;\n"] || I <- lists:seq(0, 69999)],
    Big = kestrel_test_lib:temp_file("nodes.dtree", Lines),
    try
        kestrel_test_lib:with_data("behaviour_devices.dtree", "browsers.dtree"),
        ?assertEqual({error, {device_file, Big, node_limit}}, kestrel:load(Big, br())),
        ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")),  % the old data stays
        fresh_copy(),
        Result = raw_load({Big, br()}),
        ?assertMatch({error, {load, _}}, Result),
        {error, {load, Message}} = Result,
        ?assertNotEqual(nomatch, string:find(Message, "(7)")),
        ?assertMatch({error, {load, _}}, raw_load({dev(), Big})),
        {error, {load, Message2}} = raw_load({dev(), Big}),
        ?assertNotEqual(nomatch, string:find(Message2, "(8)")),
        ?assertError({not_loaded, kestrel}, kestrel:classify("AcmePhone"))
    after
        ok = file:delete(Big)
    end.

%% ---- the module's own on_load ---------------------------------------------------

on_load() ->
    [{"first load without data: stubs raise not_loaded, load/2 recovers", fun first_load_fails/0},
     {"new version without data is refused", fun new_version_refused/0}].

first_load_fails() ->
    set_files(missing_file(), br()),
    kestrel_test_lib:remove(),
    {Result, Logged} = capture_log(fun() -> code:load_file(kestrel) end),
    ?assertEqual({module, kestrel}, Result),
    ?assertMatch([{warning, _}], Logged),
    [{warning, Text}] = Logged,
    ?assertNotEqual(nomatch, string:find(Text, "enoent")),
    ?assertError({not_loaded, kestrel}, kestrel:classify("AcmePhone")),
    ?assertError({not_loaded, kestrel}, kestrel:browser_classify("AcmePhone")),
    ?assertEqual(ok, kestrel:load(dev(), br())),
    ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")).

new_version_refused() ->
    kestrel_test_lib:with_data("behaviour_devices.dtree", "browsers.dtree"),
    set_files(dev(), missing_file()),
    ?assertEqual({error, on_load_failure}, code:load_file(kestrel)),
    ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")),
    ?assertEqual(<<"lynxBrowser">>, id_of(browser_classify, "Lynx")).

%% Runs Fun with the log's warnings going to this process instead of the
%% default handler; returns Fun's result and the warnings logged.
capture_log(Fun) ->
    Id = kestrel_lifecycle_capture,
    Default = logger:get_handler_config(default),
    case Default of
        {ok, _} -> ok = logger:update_handler_config(default, level, none);
        _ -> ok
    end,
    ok = logger:add_handler(Id, ?MODULE, #{level => warning, config => #{pid => self()}}),
    try
        Result = Fun(),
        ok = logger:remove_handler(Id),
        {Result, drain_log()}
    after
        _ = logger:remove_handler(Id),
        case Default of
            {ok, #{level := Level}} -> ok = logger:update_handler_config(default, level, Level);
            _ -> ok
        end
    end.

drain_log() ->
    receive
        {logged, Level, Text} -> [{Level, Text} | drain_log()]
    after 0 -> []
    end.

%% logger handler callback for capture_log/1.
log(#{level := Level, msg := Msg}, #{config := #{pid := Pid}}) ->
    Text = case Msg of
               {report, Report} -> io_lib:format("~tp", [Report]);
               {string, S} -> S;
               {Format, Args} -> io_lib:format(Format, Args)
           end,
    Pid ! {logged, Level, lists:flatten(io_lib:format("~ts", [Text]))},
    ok.

%% ---- upgrade and unload ------------------------------------------------------------

upgrade_and_unload() ->
    Dev = dev(),
    Br = br(),
    V2 = data("devices_v2.dtree"),
    Missing = missing_file(),
    V2Acme = {ok, [{generation, 2}, {vendor, <<"Acme">>}, {id, <<"AcmePhoneV2">>}]},

    %% Version 1 loads the library itself (load callback).
    kestrel_test_lib:remove(),
    set_files(Dev, Br),
    ?assertEqual({module, kestrel}, install([])),
    H1 = start_holder(),
    ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")),

    %% Version 2 upgrades with other data, which every version then answers
    %% from, the old one's processes included.
    set_files(V2, Br),
    ?assertEqual({module, kestrel}, install([])),
    ?assertEqual(V2Acme, kestrel:classify("AcmePhone")),
    ?assertEqual(V2Acme, holder_call(H1, classify, "AcmePhone")),
    ?assertMatch({ok, [{id, <<"unknown2">>}]}, holder_call(H1, classify, "nothing")),
    ?assertMatch({ok, [{id, <<"unknown2">>}]}, kestrel:classify("nothing")),
    ?assertEqual(<<"lynxBrowser">>, id_of(browser_classify, "Lynx")),

    %% Version 1 goes; version 2 is unaffected.
    stop_holder(H1),
    ?assert(code:soft_purge(kestrel)),
    ?assertEqual(<<"AcmePhoneV2">>, id_of(classify, "AcmePhone")),
    H2 = start_holder(),

    %% A version whose on_load fails is refused and changes nothing.
    set_files(Dev, Missing),
    ?assertEqual({error, on_load_failure}, install([])),
    ?assertEqual(<<"AcmePhoneV2">>, id_of(classify, "AcmePhone")),
    ?assertEqual(V2Acme, holder_call(H2, classify, "AcmePhone")),

    %% Upgrade callback refusals, then a good upgrade, from a version
    %% without on_load while version 2 is the old one: the new version has
    %% no native part until its load succeeds.
    ?assertEqual({module, kestrel}, install([no_on_load])),
    Refused = raw_load({Dev, Missing}),
    ?assertMatch({error, {upgrade, _}}, Refused),
    {error, {upgrade, Message}} = Refused,
    ?assertNotEqual(nomatch, string:find(Message, "(6)")),
    ?assertMatch({error, {upgrade, _}}, raw_load({Dev})),
    ?assertError({not_loaded, kestrel}, kestrel:classify("AcmePhone")),
    ?assertEqual(<<"AcmePhoneV2">>, id_of_holder(H2)),
    ?assertEqual(ok, raw_load({Dev, Br})),
    ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")),
    ?assertEqual(<<"AcmePhone">>, id_of_holder(H2)),

    %% Purging kills what still runs old code and unloads its library; the
    %% current version keeps working until it is deleted and purged too.
    H3 = start_holder(),
    Ref2 = monitor(process, H2),
    ?assert(code:purge(kestrel)),
    receive {'DOWN', Ref2, process, H2, Why} -> ?assertEqual(killed, Why) after 5000 -> error(h2_alive) end,
    ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")),
    ?assert(code:delete(kestrel)),
    ?assertEqual(<<"AcmePhone">>, id_of_holder(H3)),
    Ref3 = monitor(process, H3),
    ?assert(code:purge(kestrel)),
    receive {'DOWN', Ref3, process, H3, _} -> ok after 5000 -> error(h3_alive) end,
    ?assertNot(erlang:module_loaded(kestrel)),

    %% After all that, the real module loads as new.
    kestrel_test_lib:with_data("behaviour_devices.dtree", "browsers.dtree"),
    ?assertEqual(<<"AcmePhone">>, id_of(classify, "AcmePhone")).

id_of_holder(Pid) ->
    {ok, List} = holder_call(Pid, classify, "AcmePhone"),
    {id, Id} = lists:last(List),
    Id.
