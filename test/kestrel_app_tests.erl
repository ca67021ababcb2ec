%% The kestrel application's start: it loads the configured data, reports
%% what each file gave, and refuses to start when the data cannot be used,
%% naming the file and the cause.
-module(kestrel_app_tests).

-include_lib("eunit/include/eunit.hrl").

%% The logger handler the tests install to see the reports.
-export([log/2]).

app_test_() ->
    {setup, fun setup/0, fun cleanup/1,
     [{"starts with the configured data and reports each file", fun starts_and_reports/0},
      {"reports the summary at info and losses at warning", fun summary_at_info_losses_at_warning/0},
      {"refuses data it cannot use, naming the file and the cause", fun refuses_bad_data/0}]}.

setup() ->
    _ = application:stop(kestrel),
    Dir = string:trim(os:cmd("mktemp -d")),
    Dir.

cleanup(Dir) ->
    _ = application:stop(kestrel),
    _ = logger:remove_handler(kestrel_app_tests),
    [ok = application:unset_env(kestrel, K) || K <- [device_file, browser_file, os_file]],
    _ = os:cmd("rm -rf '" ++ Dir ++ "'"),
    kestrel_test_lib:restore().

log(#{msg := {report, _}}, _) ->
    ok;
log(#{msg := {string, Text}, level := Level}, #{config := #{pid := Pid}}) ->
    Pid ! {kestrel_log, Level, unicode:characters_to_binary(Text)};
log(#{msg := {Format, Args}, level := Level}, #{config := #{pid := Pid}}) ->
    Pid ! {kestrel_log, Level, unicode:characters_to_binary(io_lib:format(Format, Args))}.

%% The log lines received so far.
logged() ->
    [Text || {_, Text} <- logged_levels()].

%% The same with their levels.
logged_levels() ->
    receive
        {kestrel_log, Level, Text} -> [{Level, Text} | logged_levels()]
    after 0 -> []
    end.

starts_and_reports() ->
    capturing(fun started_and_reported/0).

%% Runs Fun with the logger's reports down to info sent to this process
%% (the summary lines are info, which a node's default primary level drops).
capturing(Fun) ->
    #{level := Primary} = logger:get_primary_config(),
    ok = logger:set_primary_config(level, info),
    ok = logger:add_handler(kestrel_app_tests, ?MODULE, #{config => #{pid => self()}}),
    try Fun()
    after
        _ = logger:remove_handler(kestrel_app_tests),
        ok = logger:set_primary_config(level, Primary),
        _ = application:stop(kestrel)
    end.

started_and_reported() ->
    Devices = kestrel_test_lib:data("behaviour_devices.dtree"),
    ok = application:set_env(kestrel, device_file, Devices),
    ?assertEqual(ok, application:start(kestrel)),
    ?assert(is_pid(whereis(kestrel_sup))),
    ?assertMatch(#{files := #{device_file := _}}, kestrel:info()),
    #{device := #{lines := Lines}} = kestrel:info(),
    Reports = logged(),
    Want = iolist_to_binary(io_lib:format("kestrel: ~ts: ~b lines read, 0 skipped", [Devices, Lines])),
    ?assert(lists:member(Want, Reports)),
    %% One report for each of the three files.
    ?assertEqual(3, length([R || R <- Reports, binary:match(R, <<" lines read, ">>) =/= nomatch])),
    ?assertMatch({ok, [_ | _]}, kestrel:classify(<<"Mozilla/5.0 (Linux; Android 13; Pixel 7)">>)),
    ?assertEqual(ok, application:stop(kestrel)),
    ok = application:unset_env(kestrel, device_file).

summary_at_info_losses_at_warning() ->
    Dir = string:trim(os:cmd("mktemp -d")),
    Lossy = filename:join(Dir, "lossy.dtree"),
    {ok, Good} = file:read_file(kestrel_test_lib:data("behaviour_devices.dtree")),
    ok = file:write_file(Lossy, [Good, <<"\nno separator on this line\n">>]),
    ok = application:set_env(kestrel, device_file, Lossy),
    try
        capturing(fun() -> lossy_file_reported(Lossy) end)
    after
        ok = application:unset_env(kestrel, device_file),
        _ = os:cmd("rm -rf '" ++ Dir ++ "'")
    end.

%% The three summaries at info, and one warning for the file with losses.
lossy_file_reported(Lossy) ->
    ?assertEqual(ok, application:start(kestrel)),
    Reports = logged_levels(),
    Summaries = [L || {L, R} <- Reports, binary:match(R, <<" lines read, ">>) =/= nomatch],
    ?assertEqual([info, info, info], Summaries),
    ?assertMatch([_], [R || {warning, R} <- Reports, binary:match(R, <<"loaded with losses">>) =/= nomatch,
                            binary:match(R, unicode:characters_to_binary(Lossy)) =/= nomatch]),
    ?assertEqual([], [R || {L, R} <- Reports, L =/= info, L =/= warning]).

refuses_bad_data() ->
    Dir = string:trim(os:cmd("mktemp -d")),
    Binary = filename:join(Dir, "binary.dtree"),
    ok = file:write_file(Binary, <<0, 1, 2, 255, 10, 0, "x;y;z", 10, 0>>),
    Skipped = filename:join(Dir, "skipped.dtree"),
    ok = file:write_file(Skipped, <<"# only a comment\n\nno separator on this line\n">>),
    Missing = filename:join(Dir, "missing.dtree"),
    Cases = [{device_file, Missing, enoent},
             {browser_file, Dir, eisdir},
             {os_file, Binary, nothing_loaded},
             {device_file, Skipped, nothing_loaded}],
    lists:foreach(
      fun({Which, Path, Cause}) ->
              ok = application:set_env(kestrel, Which, Path),
              Result = application:start(kestrel),
              ok = application:unset_env(kestrel, Which),
              ?assertMatch({{error, {{Which, _, Cause}, {kestrel_app, start, _}}}, _}, {Result, Path}),
              {error, {{_, Named, _}, _}} = Result,
              ?assertEqual(unicode:characters_to_binary(Path), iolist_to_binary(Named)),
              ?assertEqual(undefined, whereis(kestrel_sup)),
              ?assertNot(lists:keymember(kestrel, 1, application:which_applications()))
      end, Cases),
    %% The data loaded before a refused start stays in use.
    ?assertMatch({ok, [_ | _]}, kestrel:classify(<<"curl/8.2.1">>)),
    _ = os:cmd("rm -rf '" ++ Dir ++ "'").
