%% Memory while the data is reloaded under many callers: Callers processes
%% call classify/1, browser_classify/1 and parse/1 in a loop while reloads
%% of the bundled files run, in one of three ways:
%%
%%   back_to_back  one process reloads N times, each right after the last
%%   paced         one process reloads N times, Pace ms between reloads
%%   concurrent    Reloaders processes each reload N times back to back,
%%                 so that requests race and are coalesced
%%
%% erlang:memory(total), the resident size (VmRSS) and the address space
%% (VmSize) of the VM are sampled every 10 ms by a high-priority process;
%% the row gives them before the first reload (callers running), their
%% peak, right after the last reload (callers still running) and once the
%% callers have stopped. Alongside: the size of one data set (what the
%% bundled files take over three small ones), the peak growth in data sets,
%% the reloads asked for, answered ok and actually loaded, and the reload
%% times.
%%
%% Run through bench/reload_memory.sh, one VM per run.
-module(kestrel_reload_memory).

-export([main/1]).

-define(SAMPLE_MS, 10).
%% User-Agents each caller cycles through: a slice of the corpus, so that
%% the callers do not all classify the same text.
-define(PER_CALLER, 8).

main([Mode, CorpusFile | Opts]) ->
    Options = options(Opts, #{callers => 10000, reloads => 300, pace_ms => 500, reloaders => 5, small_dir => "test/data"}),
    #{callers := Callers} = Options,
    UAs = list_to_tuple(read_corpus(CorpusFile)),
    Page = list_to_integer(string:trim(os:cmd("getconf PAGESIZE"))),
    %% One data set: what the bundled files take over three small files,
    %% both loaded after the module and its library, whose own memory comes
    %% with the first load whatever the files.
    Small = [{device_file, "behaviour_devices.dtree"}, {browser_file, "browsers.dtree"},
             {os_file, "parse_os.dtree"}],
    [ok = application:set_env(kestrel, K, filename:join(maps:get(small_dir, Options), F)) || {K, F} <- Small],
    {ok, _} = kestrel:classify(element(1, UAs)),
    ok = kestrel:reload(),
    Smaller = sample(Page),
    [ok = application:unset_env(kestrel, K) || {K, _} <- Small],
    ok = kestrel:reload(),
    Quiet = sample(Page),
    DataSet = maps:map(fun(K, V) -> V - maps:get(K, Smaller) end, maps:with([total, rss], Quiet)),
    Stop = make_ref(),
    Parent = self(),
    %% The slice taken before the spawn: a closure over the corpus would copy
    %% all of it into every caller.
    Pids = [begin Mine = slice(UAs, I), spawn_link(fun() -> caller(Mine, Parent, Stop, 0) end) end
            || I <- lists:seq(1, Callers)],
    %% Let the callers reach their steady heap sizes.
    timer:sleep(2000),
    Before = sample(Page),
    Sampler = spawn_opt(fun() -> sampler(Page, Before) end, [{priority, high}]),
    1 = erlang:trace_pattern({kestrel, load_files, 1}, true, [local, call_count]),
    Start = erlang:monotonic_time(millisecond),
    Times = run(Mode, Options),
    Seconds = (erlang:monotonic_time(millisecond) - Start) / 1000,
    {call_count, Loads} = erlang:trace_info({kestrel, load_files, 1}, call_count),
    End = sample(Page),
    Sampler ! {stop, self()},
    Peak = receive {peak, P} -> P end,
    [Pid ! Stop || Pid <- Pids],
    Calls = lists:sum([receive {stopped, Pid, N} -> N end || Pid <- Pids]),
    After = settled(Page),
    report(Mode, Options, #{quiet => Quiet, before => Before, peak => Peak, 'end' => End, 'after' => After,
                            data_set => DataSet, times => Times, loads => Loads, seconds => Seconds,
                            calls => Calls}),
    halt(0).

%% Options as Key=Value words: erl takes words that start with "-" as its
%% own flags, even after -run.
options([], Acc) ->
    Acc;
options([Opt | Rest], Acc) ->
    case string:split(Opt, "=") of
        [Key, Value] when Key =:= "callers"; Key =:= "reloads"; Key =:= "pace_ms"; Key =:= "reloaders" ->
            options(Rest, Acc#{list_to_atom(Key) => list_to_integer(Value)});
        ["small_dir", Dir] ->
            options(Rest, Acc#{small_dir => Dir});
        _ ->
            io:format(standard_error, "reload_memory: unknown option ~ts~n", [Opt]),
            halt(2)
    end.

read_corpus(File) ->
    {ok, Bin} = file:read_file(File),
    case [L || L <- binary:split(Bin, [<<"\n">>, <<"\r\n">>], [global]), L =/= <<>>] of
        [] -> error({empty_corpus, File});
        Lines -> Lines
    end.

slice(UAs, I) ->
    Size = tuple_size(UAs),
    [element(1 + (I * ?PER_CALLER + K) rem Size, UAs) || K <- lists:seq(0, ?PER_CALLER - 1)].

caller(UAs, Parent, Stop, Calls) ->
    receive
        Stop -> Parent ! {stopped, self(), Calls}
    after 0 ->
            [begin {ok, _} = kestrel:classify(UA), {ok, _} = kestrel:browser_classify(UA), #{} = kestrel:parse(UA) end
             || UA <- UAs],
            caller(UAs, Parent, Stop, Calls + 3 * length(UAs))
    end.

%% The reload times in ms of every request, and how each ended. The
%% reloading processes run at high priority, as an operator's process would
%% have to for its own turns not to wait behind every caller: the times are
%% then those of the reloads themselves.
run(Mode, Options) ->
    process_flag(priority, high),
    run_mode(Mode, Options).

run_mode("back_to_back", #{reloads := N}) ->
    reloads(N, 0);
run_mode("paced", #{reloads := N, pace_ms := Pace}) ->
    reloads(N, Pace);
run_mode("concurrent", #{reloads := N, reloaders := R}) ->
    Self = self(),
    Pids = [spawn_opt(fun() -> Self ! {self(), reloads(N, 0)} end, [{priority, high}]) || _ <- lists:seq(1, R)],
    lists:append([receive {Pid, Times} -> Times end || Pid <- Pids]);
run_mode(Mode, _) ->
    io:format(standard_error, "reload_memory: unknown run ~ts (back_to_back, paced, concurrent)~n", [Mode]),
    halt(2).

reloads(N, Pace) ->
    [begin
         pause(I, Pace),
         T0 = erlang:monotonic_time(microsecond),
         Result = kestrel:reload(),
         Ms = (erlang:monotonic_time(microsecond) - T0) / 1000,
         progress(I, N, Ms, Result),
         {Ms, Result}
     end || I <- lists:seq(1, N)].

pause(1, _) -> ok;
pause(_, Pace) -> timer:sleep(Pace).

%% A line on standard error every tenth reload and for every failure, so
%% that a long run shows it is moving.
progress(I, N, Ms, Result) when I rem 10 =:= 0; Result =/= ok ->
    %% From a process of its own: the I/O server answers at its turn.
    spawn(fun() -> io:format(standard_error, "  reload ~b/~b: ~.1f ms ~tp~n", [I, N, Ms, Result]) end),
    ok;
progress(_, _, _, _) ->
    ok.

sample(Page) ->
    {ok, Statm} = file:read_file("/proc/self/statm"),
    [Size, Resident | _] = [binary_to_integer(F) || F <- string:lexemes(string:trim(Statm), " ")],
    #{total => erlang:memory(total), rss => Resident * Page, vm => Size * Page}.

sampler(Page, Peak) ->
    receive
        {stop, From} -> From ! {peak, Peak}
    after ?SAMPLE_MS ->
            Now = sample(Page),
            sampler(Page, maps:map(fun(K, V) -> max(V, maps:get(K, Now)) end, Peak))
    end.

%% Memory once the callers are gone: every process collected, then a
%% second to settle.
settled(Page) ->
    _ = [garbage_collect(P) || P <- processes()],
    timer:sleep(1000),
    sample(Page).

report(Mode, Options, #{quiet := Quiet, before := Before, peak := Peak, 'end' := End, 'after' := After,
                        data_set := DataSet, times := Times, loads := Loads, seconds := Seconds,
                        calls := Calls}) ->
    #{callers := Callers} = Options,
    Oks = [T || {T, ok} <- Times],
    Errors = lists:usort([E || {_, {error, E}} <- Times]),
    Sorted = lists:sort([T || {T, _} <- Times]),
    io:format("~ts: ~b callers, ~ts; ~b reloads asked, ~b ok, ~b loaded, in ~.1f s; "
              "~.1f M calls (~.2f M/s)~n",
              [Mode, Callers, describe(Mode, Options), length(Times), length(Oks), Loads, Seconds,
               Calls / 1.0e6, Calls / 1.0e6 / max(Seconds, 0.001)]),
    Errors =:= [] orelse io:format("  errors: ~tp~n", [Errors]),
    io:format("  reload ms: median ~.1f, 90% ~.1f, max ~.1f~n",
              [percentile(Sorted, 0.5), percentile(Sorted, 0.9), lists:last(Sorted)]),
    io:format("  one data set: total ~ts, resident ~ts; idle VM: total ~ts, resident ~ts, address space ~ts~n",
              [mb(maps:get(total, DataSet)), mb(maps:get(rss, DataSet)),
               mb(maps:get(total, Quiet)), mb(maps:get(rss, Quiet)), mb(maps:get(vm, Quiet))]),
    io:format("  ~-14s ~10s ~10s ~10s ~10s ~12s~n", ["", "before", "peak", "end", "after", "peak growth"]),
    [io:format("  ~-14s ~10s ~10s ~10s ~10s ~12s~n",
               [Label, mb(maps:get(K, Before)), mb(maps:get(K, Peak)), mb(maps:get(K, End)), mb(maps:get(K, After)),
                growth(maps:get(K, Peak) - maps:get(K, Before), maps:get(D, DataSet))])
     || {Label, K, D} <- [{"memory(total)", total, total}, {"resident", rss, rss}, {"address space", vm, rss}]],
    ok.

describe("back_to_back", _) -> "one reloader, back to back";
describe("paced", #{pace_ms := Pace}) -> io_lib:format("one reloader, ~b ms apart", [Pace]);
describe("concurrent", #{reloaders := R, reloads := N}) ->
    io_lib:format("~b reloaders, ~b each back to back", [R, N]).

percentile(Sorted, Q) ->
    lists:nth(max(1, min(length(Sorted), round(Q * length(Sorted)))), Sorted).

mb(Bytes) when Bytes >= 1024 * 1024 * 1024 -> io_lib:format("~.2f GB", [Bytes / (1024 * 1024 * 1024)]);
mb(Bytes) -> io_lib:format("~.1f MB", [Bytes / (1024 * 1024)]).

%% Growth in data sets.
growth(Bytes, DataSet) -> io_lib:format("~.1f sets", [Bytes / DataSet]).
