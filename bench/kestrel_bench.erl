%% Calls per second of kestrel:classify/1 over a corpus of real User-Agents,
%% from one process and from one process per online scheduler. The target
%% is 500,000 calls per second per scheduler.
-module(kestrel_bench).

-export([main/1]).

-define(TARGET, 500000).

main([CorpusFile, SecondsText]) ->
    Seconds = list_to_integer(SecondsText),
    %% Must precede the first call into kestrel, whose on_load reads them.
    set_file(device_file, "KESTREL_DEVICE_FILE"),
    set_file(browser_file, "KESTREL_BROWSER_FILE"),
    UAs = read_corpus(CorpusFile),
    io:format("kestrel bench: ~b User-Agents from ~ts, ~b s per run~n",
              [length(UAs), CorpusFile, Seconds]),
    {Device, Browser} = kestrel:data_files(),
    io:format("data: ~ts, ~ts~n", [Device, Browser]),
    %% Fails loudly when the library did not load.
    {ok, _} = kestrel:classify(hd(UAs)),
    warm(UAs),
    {Calls1, Ns1} = run(fun kestrel:classify/1, UAs, 1, Seconds),
    report("classify/1, 1 process", Calls1, Ns1, 1),
    {CallsB, NsB} = run(fun kestrel:browser_classify/1, UAs, 1, Seconds),
    report("browser_classify/1, 1 process", CallsB, NsB, 1),
    %% An empty User-Agent is answered without a lookup: what remains is the
    %% cost of the call itself (argument, result copy, this loop).
    {CallsE, NsE} = run(fun kestrel:classify/1, lists:duplicate(1000, <<>>), 1, Seconds),
    report("classify/1, empty UA, 1 process", CallsE, NsE, 1),
    Schedulers = erlang:system_info(schedulers_online),
    {CallsN, NsN} = run(fun kestrel:classify/1, UAs, Schedulers, Seconds),
    report(io_lib:format("classify/1, ~b processes", [Schedulers]), CallsN, NsN, Schedulers),
    io:format("scaling: ~.1fx the 1-process rate on ~b schedulers~n",
              [per_second(CallsN, NsN) / per_second(Calls1, Ns1), Schedulers]),
    PerScheduler = min(per_second(Calls1, Ns1), per_second(CallsN, NsN) / Schedulers),
    Verdict = case PerScheduler >= ?TARGET of
                  true -> "meets";
                  false -> "BELOW"
              end,
    io:format("per scheduler: ~b calls/s, ~s the target of ~b~n", [round(PerScheduler), Verdict, ?TARGET]),
    halt(0).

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

%% Runs Workers processes, each going round the corpus until the time is up
%% (checked once per pass), and returns the calls made and the wall time.
run(F, UAs, Workers, Seconds) ->
    Parent = self(),
    Deadline = erlang:monotonic_time(nanosecond) + Seconds * 1000000000,
    Start = erlang:monotonic_time(nanosecond),
    Pids = [spawn_link(fun() -> Parent ! {self(), loop(F, UAs, Deadline, 0)} end)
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

report(Label, Calls, Ns, Workers) ->
    PerSecond = per_second(Calls, Ns),
    io:format("~-36ts ~12b calls/s  ~8.1f ns/call per process  (~b calls)~n",
              [Label, round(PerSecond), Ns * Workers / Calls, Calls]).
