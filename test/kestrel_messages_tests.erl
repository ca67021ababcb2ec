%% The library's own messages inside the VM: a file that cannot be loaded
%% (here one over a tree's node limit, which the library would report with a
%% line of its own) is reported through logger and as kestrel's reason for
%% it, never as the library's raw line on the VM's standard error. Run in a
%% VM of its own so that its whole output can be read.
-module(kestrel_messages_tests).

-include_lib("eunit/include/eunit.hrl").

messages_test_() ->
    {timeout, 60, fun no_raw_lines/0}.

no_raw_lines() ->
    Lines = [["z", integer_to_list(1000000000 + I * 7919 rem 1000000000), ";d;S;;\n"] || I <- lists:seq(0, 69999)],
    Big = kestrel_test_lib:temp_file("nodes.dtree", Lines),
    try no_raw_lines(Big) after file:delete(Big) end.

no_raw_lines(Missing) ->
    Paths = lists:usort([filename:dirname(code:which(M)) || M <- [kestrel, ?MODULE]]),
    Eval = lists:flatten(io_lib:format(
             "application:set_env(kestrel, device_file, ~p), "
             "R = (catch kestrel:info()), "
             "io:format(\"reload: ~~p~~n\", [kestrel:reload(#{device_file => ~p})]), "
             "_ = R, halt().", [Missing, Missing])),
    Cmd = lists:flatten(["erl -noshell", [[" -pa ", P] || P <- Paths], " -eval '", Eval, "' 2>&1"]),
    Out = os:cmd(Cmd),
    %% logger reports the failed load at the module's start, and the reload
    %% answers why; the library's own line is nowhere.
    ?assertNotEqual(nomatch, string:find(Out, "kestrel: data not loaded"), Out),
    ?assertNotEqual(nomatch, string:find(Out, "reload: {error,{device_file,"), Out),
    ?assertNotEqual(nomatch, string:find(Out, "node_limit"), Out),
    ?assertEqual(nomatch, string:find(Out, "DTREE:"), Out).
