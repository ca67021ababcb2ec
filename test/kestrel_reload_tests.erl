%% Swapping the data while calls go on: reload/0 and reload/1, what a failed
%% reload keeps, info/0, reloads under load, and User-Agents long enough to
%% go to a dirty scheduler without holding a normal one.
-module(kestrel_reload_tests).

-include_lib("eunit/include/eunit.hrl").

-import(kestrel_test_lib, [data/1, set_files/2]).

-define(V1, {ok, [{is_tablet, false}, {vendor, <<"Acme">>}, {id, <<"AcmePhone">>}]}).
-define(V2, {ok, [{generation, 2}, {vendor, <<"Acme">>}, {id, <<"AcmePhoneV2">>}]}).

reload_test_() ->
    {setup,
     fun() -> kestrel_test_lib:with_data("behaviour_devices.dtree", "browsers.dtree") end,
     fun(_) -> kestrel_test_lib:restore() end,
     fun(_) ->
             [{"reload/1 swaps the data, reload/0 reads the configured files", fun swaps/0},
              {"a failed reload keeps the old data", failures()},
              {"info/0 says what is loaded", fun info/0},
              {"reloads while 200 processes classify", {timeout, 120, fun under_load/0}},
              {"long User-Agents hold no normal scheduler", {timeout, 120, fun long_inputs/0}}]
     end}.

swaps() ->
    ?assertEqual(?V1, kestrel:classify("AcmePhone")),
    ?assertEqual(ok, kestrel:reload(#{device_file => data("devices_v2.dtree")})),
    ?assertEqual(?V2, kestrel:classify("AcmePhone")),
    ?assertEqual(ok, kestrel:reload({data("behaviour_devices.dtree"), data("browsers.dtree")})),
    ?assertEqual(?V1, kestrel:classify("AcmePhone")),
    %% The configured files are behaviour_devices.dtree and browsers.dtree.
    ?assertEqual(ok, kestrel:reload(#{device_file => data("devices_v2.dtree")})),
    ?assertEqual(ok, kestrel:reload()),
    ?assertEqual(?V1, kestrel:classify("AcmePhone")).

failures() ->
    Dir = filename:dirname(data("behaviour_devices.dtree")),
    Missing = kestrel_test_lib:missing_file(),
    Binary = << <<B>> || _ <- lists:seq(1, 64), B <- lists:seq(0, 255), B =/= $; >>,
    Cases = [{"missing file", fun(_) -> #{device_file => Missing} end, {device_file, Missing, enoent}},
             {"directory", fun(_) -> #{browser_file => Dir} end, {browser_file, Dir, eisdir}},
             {"binary file", fun(P) -> #{device_file => P} end, {binary, Binary}, nothing_loaded},
             {"random bytes", fun(P) -> #{device_file => P} end, {random, rand:bytes(200000)}, nothing_loaded},
             {"a good file with a binary last line", fun(P) -> #{device_file => P} end,
              {tail, <<"acmephone;AcmePhone;S;;\n", 1, 0, 255, "\n">>}, nothing_loaded},
             {"almost nothing loads", fun(P) -> #{browser_file => P} end,
              {lost, iolist_to_binary(["acmephone;AcmePhone;S;;\n", lists:duplicate(10, "no id field\n")])},
              nothing_loaded},
             {"empty file", fun(P) -> #{os_file => P} end, {empty, <<>>}, nothing_loaded},
             {"comments only", fun(P) -> #{device_file => P} end, {comments, <<"# nothing\n#$regex\n">>},
              nothing_loaded},
             {"bad path", fun(_) -> #{device_file => 42} end, {device_file, 42, badarg}}],
    [{Name, fun() ->
                    {Files, Expect, Cleanup} =
                        case Rest of
                            [{Tag, Content}, Why] ->
                                P = kestrel_test_lib:temp_file(atom_to_list(Tag), Content),
                                F = Make(P),
                                [{Which, _}] = maps:to_list(F),
                                {F, {Which, P, Why}, fun() -> file:delete(P) end};
                            [Reason] ->
                                {Make(none), Reason, fun() -> ok end}
                        end,
                    try
                        ?assertEqual(ok, kestrel:reload(#{device_file => data("devices_v2.dtree")})),
                        ?assertEqual({error, Expect}, kestrel:reload(Files)),
                        ?assertEqual(?V2, kestrel:classify("AcmePhone"))
                    after
                        Cleanup(),
                        ok = kestrel:reload()
                    end
            end}
     || {Name, Make, Rest} <- [{N, M, R} || {N, M, R} <- [norm(C) || C <- Cases]]] ++
        [{"not a set of files", ?_assertError(badarg, kestrel:reload(devices))}].

norm({Name, Make, Reason}) -> {Name, Make, [Reason]};
norm({Name, Make, File, Why}) -> {Name, Make, [File, Why]}.

info() ->
    Before = erlang:system_time(millisecond),
    ok = kestrel:reload(),
    Info = kestrel:info(),
    ?assertMatch(#{files := #{device_file := _, browser_file := _, os_file := _},
                   device := #{stored := _, nodes := _, lines := _},
                   browser := #{stored := _}, os := #{stored := _}}, Info),
    #{files := #{device_file := Device}, loaded_at := At, device := #{stored := Stored, nodes := Nodes}} = Info,
    ?assertEqual(list_to_binary(data("behaviour_devices.dtree")), Device),
    ?assert(At >= Before),
    ?assert(Stored > 0 andalso Nodes > 0).

%% Workers classify while the data flips between the two device files: every
%% answer is one of the two, no call fails, and the last data wins.
under_load() ->
    UAs = ["AcmePhone", "nothing", "Lynx/2.8", "Mozilla/5.0 (AcmePhone)", <<"AcmePhone x">>],
    Allowed = fun(UA) ->
                      ok = kestrel:reload(#{device_file => data("behaviour_devices.dtree")}),
                      A = kestrel:classify(UA),
                      ok = kestrel:reload(#{device_file => data("devices_v2.dtree")}),
                      B = kestrel:classify(UA),
                      {UA, [A, B]}
              end,
    Table = [Allowed(UA) || UA <- UAs],
    Parent = self(),
    Stop = make_ref(),
    Workers = [spawn_link(fun() -> worker(Table, Parent, Stop, 0) end) || _ <- lists:seq(1, 200)],
    Files = [data("behaviour_devices.dtree"), data("devices_v2.dtree")],
    [ok = kestrel:reload(#{device_file => lists:nth(1 + N rem 2, Files)}) || N <- lists:seq(1, 40)],
    [W ! Stop || W <- Workers],
    Calls = lists:sum([receive {done, W, N} -> N end || W <- Workers]),
    ?assert(Calls > 0),
    ?assertEqual(?V1, kestrel:classify("AcmePhone")),  % the last reload loaded behaviour_devices.dtree
    ok = kestrel:reload().

worker(Table, Parent, Stop, N) ->
    receive
        Stop -> Parent ! {done, self(), N}
    after 0 ->
            {UA, Allowed} = lists:nth(1 + N rem length(Table), Table),
            Result = kestrel:classify(UA),
            case lists:member(Result, Allowed) of
                true -> worker(Table, Parent, Stop, N + 1);
                false -> exit({unexpected, UA, Result})
            end
    end.

%% From 1 KB to 64 MB, as binaries and as deep lists: the same result as a
%% short text, and no normal scheduler held for 5 ms or more.
long_inputs() ->
    erlang:system_monitor(self(), [{long_schedule, 5}]),
    try
        Pad = <<"Mozilla/5.0 (X11; Linux x86_64) ">>,
        Sizes = [1024, 16384, 16385, 1 bsl 20, 16 bsl 20, 64 bsl 20],
        [begin
             Text = <<(binary:copy(Pad, Size div byte_size(Pad)))/binary, "AcmePhone">>,
             ?assertEqual(?V1, kestrel:classify(Text)),
             ?assertMatch({ok, _}, kestrel:browser_classify(Text)),
             ?assertMatch(#{device := #{}}, kestrel:parse(Text)),
             ?assertMatch(#{device := #{}}, kestrel:parse(#{<<"user-agent">> => Text}))
         end || Size <- Sizes],
        Deep = lists:foldl(fun(_, Acc) -> [Acc, Pad] end, [], lists:seq(1, 200000)),
        ?assertEqual(?V1, kestrel:classify([Deep, "AcmePhone"])),
        ?assertEqual(?V1, kestrel:classify(lists:foldr(fun(C, Acc) -> [C | Acc] end, [], "AcmePhone"))),
        Reports = flush_monitor(),
        ?assertEqual([], Reports)
    after
        erlang:system_monitor(undefined)
    end.

flush_monitor() ->
    receive
        {monitor, _, long_schedule, Info} -> [Info | flush_monitor()]
    after 0 -> []
    end.
