%% Calls per second of kestrel:classify/1 over a corpus of real User-Agents,
%% from one process and from one process per online scheduler, and of
%% kestrel:parse/1 on User-Agents and on request headers. The targets are
%% 500,000 calls per second per scheduler for classify/1 and parse/1 on a
%% User-Agent, 250,000 for parse/1 on headers.
%%
%% Each measurement runs in five rounds; a line gives the best round's rate
%% (the verdicts use it) and the median round's. On a machine shared with
%% other work the best round is the one least disturbed by it.
-module(kestrel_bench).

-export([main/1]).

-define(TARGET, 500000).
-define(ROUNDS, 5).

main([CorpusFile, SecondsText]) ->
    Seconds = list_to_integer(SecondsText),
    %% Must precede the first call into kestrel, whose on_load reads them.
    set_file(device_file, "KESTREL_DEVICE_FILE"),
    set_file(browser_file, "KESTREL_BROWSER_FILE"),
    set_file(os_file, "KESTREL_OS_FILE"),
    UAs = read_corpus(CorpusFile),
    io:format("kestrel bench: ~b User-Agents from ~ts, ~b s per run~n",
              [length(UAs), CorpusFile, Seconds]),
    {Device, Browser, Os} = kestrel:data_files(),
    io:format("data: ~ts, ~ts, ~ts~n", [Device, Browser, Os]),
    %% Fails loudly when the library did not load.
    {ok, _} = kestrel:classify(hd(UAs)),
    warm(UAs),
    {Calls1, Ns1} = report("classify/1, 1 process", run(fun kestrel:classify/1, UAs, 1, Seconds), 1),
    report("browser_classify/1, 1 process", run(fun kestrel:browser_classify/1, UAs, 1, Seconds), 1),
    %% An empty User-Agent is answered without a lookup: what remains is the
    %% cost of the call itself (argument, result copy, this loop).
    report("classify/1, empty UA, 1 process", run(fun kestrel:classify/1, lists:duplicate(1000, <<>>), 1, Seconds), 1),
    Parse = fun(UA) -> {ok, kestrel:parse(UA)} end,
    {CallsP, NsP} = report("parse/1 on a User-Agent, 1 process", run(Parse, UAs, 1, Seconds), 1),
    verdict("parse/1 on a User-Agent", per_second(CallsP, NsP), ?TARGET),
    Requests = [headers(UA) || UA <- UAs],
    {CallsH, NsH} = report("parse/1 on headers, 1 process", run(Parse, Requests, 1, Seconds), 1),
    verdict("parse/1 on headers", per_second(CallsH, NsH), ?TARGET div 2),
    Schedulers = erlang:system_info(schedulers_online),
    {CallsN, NsN} = report(io_lib:format("classify/1, ~b processes", [Schedulers]),
                           run(fun kestrel:classify/1, UAs, Schedulers, Seconds), Schedulers),
    scaling(fun kestrel:classify/1, UAs, Schedulers, Seconds),
    reload_cost(UAs, Schedulers, Seconds, per_second(CallsN, NsN)),
    PerScheduler = min(per_second(Calls1, Ns1), per_second(CallsN, NsN) / Schedulers),
    Verdict = case PerScheduler >= ?TARGET of
                  true -> "meets";
                  false -> "BELOW"
              end,
    io:format("per scheduler: ~b calls/s, ~s the target of ~b~n", [round(PerScheduler), Verdict, ?TARGET]),
    halt(0).

%% What a reload costs: its own time when nothing else runs, its time while
%% every scheduler classifies, and what reloading ten times a second does to
%% the calls of all processes.
reload_cost(UAs, Schedulers, Seconds, QuietRate) ->
    Files = kestrel:data_files(),
    {Idle, _} = timer:tc(fun() -> [ok = kestrel:reload(Files) || _ <- lists:seq(1, 20)] end),
    io:format("reload/1, idle: ~.2f ms each~n", [Idle / 20000]),
    Parent = self(),
    Stop = make_ref(),
    Reloader = spawn_link(fun() -> reloader(Files, Parent, Stop, 0, 0) end),
    {Calls, Ns} = best(run(fun kestrel:classify/1, UAs, Schedulers, Seconds)),
    Reloader ! Stop,
    receive {reloads, Reloader, N, Us} -> ok end,
    io:format("reload/1 every 100 ms under ~b classifying processes: ~.2f ms each (~b reloads); "
              "classify/1 ~b calls/s, ~.1f% of the rate without reloads~n",
              [Schedulers, Us / max(N, 1) / 1000, N, round(per_second(Calls, Ns)),
               100 * per_second(Calls, Ns) / QuietRate]).

reloader(Files, Parent, Stop, N, Us) ->
    receive
        Stop -> Parent ! {reloads, self(), N, Us}
    after 100 ->
            {T, ok} = timer:tc(kestrel, reload, [Files]),
            reloader(Files, Parent, Stop, N + 1, Us + T)
    end.

%% How the rate grows from one process to one per scheduler, from rounds of
%% each run back to back: the two runs above lie seconds apart, and the
%% load other work puts on the machine changes faster than that.
scaling(F, UAs, Schedulers, Seconds) ->
    Ns = Seconds * 1000000000 div ?ROUNDS,
    Ratios = lists:sort([begin
                             {C1, N1} = one_round(F, UAs, 1, Ns),
                             {CN, NN} = one_round(F, UAs, Schedulers, Ns),
                             per_second(CN, NN) / per_second(C1, N1)
                         end || _ <- lists:seq(1, ?ROUNDS)]),
    Median = lists:nth((?ROUNDS + 1) div 2, Ratios),
    io:format("scaling: ~.1fx the 1-process rate on ~b schedulers (median of ~b pairs of rounds; ~b% of linear)~n",
              [Median, Schedulers, ?ROUNDS, round(100 * Median / Schedulers)]).

%% A request as a web server hands it over: a dozen headers, and for Chrome's
%% User-Agents the Client Hints Chrome sends by default.
headers(UA) ->
    Common = [{<<"host">>, <<"www.example.org">>}, {<<"accept">>, <<"text/html,application/xhtml+xml">>},
              {<<"accept-encoding">>, <<"gzip, deflate, br">>}, {<<"accept-language">>, <<"en-US,en;q=0.9">>},
              {<<"connection">>, <<"keep-alive">>}, {<<"upgrade-insecure-requests">>, <<"1">>},
              {<<"sec-fetch-site">>, <<"none">>}, {<<"sec-fetch-mode">>, <<"navigate">>},
              {<<"user-agent">>, UA}],
    case binary:match(UA, <<"Chrome/">>) of
        nomatch ->
            Common;
        _ ->
            Mobile = case binary:match(UA, <<"Mobile">>) of nomatch -> <<"?0">>; _ -> <<"?1">> end,
            [{<<"sec-ch-ua">>, <<"\"Chromium\";v=\"116\", \"Not)A;Brand\";v=\"24\", \"Google Chrome\";v=\"116\"">>},
             {<<"sec-ch-ua-mobile">>, Mobile}, {<<"sec-ch-ua-platform">>, <<"\"Windows\"">>} | Common]
    end.

verdict(Label, PerSecond, Target) ->
    Verdict = case PerSecond >= Target of
                  true -> "meets";
                  false -> "BELOW"
              end,
    io:format("~ts: ~b calls/s, ~s the target of ~b~n", [Label, round(PerSecond), Verdict, Target]).

set_file(Key, Variable) ->
    case os:getenv(Variable) of
        false -> ok;
        "" -> ok;
        File -> ok = application:set_env(kestrel, Key, File)
    end.

read_corpus(File) ->
    {ok, Text} = file:read_file(File),
    case [L || L <- binary:split(Text, [<<"\n">>, <<"\r\n">>], [global, trim_all]), L =/= <<>>] of
        [] -> io:format("kestrel bench: ~ts holds no User-Agents~n", [File]), halt(1);
        UAs -> UAs
    end.

warm(UAs) ->
    _ = [kestrel:classify(UA) || UA <- UAs],
    ok.

%% The rounds of a measurement, as {Calls, Ns} each.
run(F, UAs, Workers, Seconds) ->
    [one_round(F, UAs, Workers, Seconds * 1000000000 div ?ROUNDS) || _ <- lists:seq(1, ?ROUNDS)].

best(Rounds) ->
    hd(lists:sort(fun({C1, N1}, {C2, N2}) -> per_second(C1, N1) >= per_second(C2, N2) end, Rounds)).

median(Rounds) ->
    Rates = lists:sort([per_second(C, N) || {C, N} <- Rounds]),
    lists:nth((length(Rates) + 1) div 2, Rates).

%% Runs Workers processes, each going round the corpus until the time is up
%% (checked once per pass), and returns the calls made and the wall time.
%% The workers read one shared copy of the corpus (a persistent term, which
%% no process copies), as the processes of a server each see only their
%% own request: fifteen private copies would crowd the caches with the
%% benchmark's own data.
one_round(F, UAs, Workers, Nanoseconds) ->
    Parent = self(),
    Key = {?MODULE, corpus},
    persistent_term:get(Key, undefined) =:= UAs orelse persistent_term:put(Key, UAs),
    Deadline = erlang:monotonic_time(nanosecond) + Nanoseconds,
    Start = erlang:monotonic_time(nanosecond),
    Pids = [spawn_link(fun() -> Parent ! {self(), loop(F, persistent_term:get(Key), Deadline, 0)} end)
            || _ <- lists:seq(1, Workers)],
    Calls = lists:sum([receive {P, N} -> N end || P <- Pids]),
    {Calls, erlang:monotonic_time(nanosecond) - Start}.

loop(F, UAs, Deadline, Calls) ->
    N = pass(F, UAs, 0),
    case erlang:monotonic_time(nanosecond) >= Deadline of
        true -> Calls + N;
        false -> loop(F, UAs, Deadline, Calls + N)
    end.

pass(_, [], N) -> N;
pass(F, [UA | Rest], N) ->
    {ok, _} = F(UA),
    pass(F, Rest, N + 1).

per_second(Calls, Ns) -> Calls * 1.0e9 / Ns.

%% Prints a measurement's best and median rounds; returns the best.
report(Label, Rounds, Workers) ->
    {Calls, Ns} = best(Rounds),
    PerSecond = per_second(Calls, Ns),
    io:format("~-36ts ~12b calls/s  ~8.1f ns/call per process  (median round ~b calls/s)~n",
              [Label, round(PerSecond), Ns * Workers / Calls, round(median(Rounds))]),
    {Calls, Ns}.
