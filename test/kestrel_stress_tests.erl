%% Under load: 50,000 processes classifying at once on all schedulers while
%% the module is upgraded (a new version loaded, the old one purged) and the
%% data reloaded, again and again; every answer must come from the old or
%% the new data. And memory that stays flat over 500 reloads while
%% processes classify.
%%
%% Both run in a fresh peer VM, so that the load stays out of the VM that
%% runs the other tests and the memory figures start from a quiet heap.
-module(kestrel_stress_tests).

-include_lib("eunit/include/eunit.hrl").

-export([run_stress/2, run_reloads/3, run_reload_peak/3]).

-import(kestrel_test_lib, [data/1, set_files/2]).

-define(PROCESSES, 50000).
-define(ROUNDS, 12).
-define(RELOADS, 500).

stress_test_() ->
    case kestrel_test_lib:heavy_tests() of
        true ->
            [{timeout, 600, {"50,000 processes through upgrades and reloads", fun stress/0}},
             {timeout, 600, {"memory flat over 500 reloads under load", fun reload_memory/0}},
             {timeout, 600, {"at most two data sets while reloaders race callers", fun reload_peak/0}}];
        false ->
            []
    end.

in_peer(Fun, Args) ->
    {ok, Peer, _Node} = peer:start(#{connection => standard_io, args => ["+P", "1000000" | code_path_args()]}),
    try
        peer:call(Peer, ?MODULE, Fun, Args, 540000)
    after
        peer:stop(Peer)
    end.

code_path_args() ->
    Otp = code:lib_dir(),
    Dirs = [D || D <- code:get_path(), D =/= ".", not lists:prefix(Otp, filename:absname(D))],
    lists:append([["-pa", filename:absname(D)] || D <- Dirs]).

stress() ->
    #{calls := Calls, upgrades := Upgrades, reloads := Reloads, seconds := Seconds} =
        in_peer(run_stress, [?PROCESSES, ?ROUNDS]),
    ?debugFmt("~b processes, ~b calls through ~b upgrades and ~b reloads in ~.1f s",
              [?PROCESSES, Calls, Upgrades, Reloads, Seconds]),
    ?assert(Calls >= ?PROCESSES),
    ?assert(Upgrades > 0 andalso Reloads > 0).

reload_memory() ->
    Growth = in_peer(run_reloads, [50, ?RELOADS, 200]),
    ?debugFmt("growth over ~b reloads under load after 50 warm-up reloads (bytes): ~p", [?RELOADS, Growth]),
    %% One leaked state per reload would add 500 of its 512 kB data slabs:
    %% 250 MB of address space.
    ?assert(maps:get(vm_total, Growth) < 1024 * 1024),
    ?assert(maps:get(vm_size, Growth) < 64 * 1024 * 1024),
    ?assert(maps:get(rss, Growth) < 16 * 1024 * 1024).

%% Callers on every call (classify/1, browser_classify/1, parse/1) and
%% several processes reloading the bundled data back to back: memory,
%% sampled all along, never grows by more than two data sets over the level
%% with the callers running (at most two are alive: the current one and the
%% one being loaded or freed, and the callers hold only copies).
reload_peak() ->
    Callers = 1000,
    #{peak := Peak, data_set := D, reloads := N, seconds := Secs} = in_peer(run_reload_peak, [Callers, 3, 4]),
    ?debugFmt("~b reloads by 3 reloaders under ~b callers in ~.1f s; one data set ~p; peak growth ~p",
              [N, Callers, Secs, D, Peak]),
    %% The callers' own heaps breathe with their garbage collections:
    %% 32 kB each of slack on the VM's total.
    ?assert(maps:get(total, Peak) =< 2 * maps:get(total, D) + 32768 * Callers),
    ?assert(maps:get(rss, Peak) =< 2 * maps:get(rss, D)).

%% Runs in the peer, on the bundled data and local files: Callers processes calling,
%% Reloaders processes each reloading PerReloader times; the peak growth
%% over the level with the callers running, and the size of one data set
%% as the module's first load measures it: what loading the module with
%% its data added to the idle VM (the library's own memory included, so a
%% little more than the data set alone).
run_reload_peak(Callers, Reloaders, PerReloader) ->
    %% A data set holds the local files too.
    [ok = application:set_env(kestrel, K, data(F))
     || {K, F} <- [{extra_device_file, "local_devices.dtree"}, {extra_browser_file, "local_browsers.dtree"},
                   {extra_os_file, "local_os.dtree"}]],
    Page = list_to_integer(string:trim(os:cmd("getconf PAGESIZE"))),
    kestrel_test_lib:remove(),
    Unloaded = sample(Page),
    ok = kestrel:reload(),
    Loaded = sample(Page),
    DataSet = maps:map(fun(K, V) -> V - maps:get(K, Unloaded) end, Loaded),
    UAs = [<<"Mozilla/5.0 (Linux; Android 13; SM-G991B) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/116.0.5845.96 Mobile Safari/537.36">>,
           <<"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)">>],
    Stop = make_ref(),
    Parent = self(),
    Pids = [spawn(fun() -> peak_caller(UAs, Parent, Stop) end) || _ <- lists:seq(1, Callers)],
    timer:sleep(1000),
    Base = sample(Page),
    Sampler = spawn(fun() -> peak_sampler(Page, Base, #{total => 0, rss => 0}) end),
    Start = erlang:monotonic_time(millisecond),
    Rs = [spawn_monitor(fun() -> [ok = kestrel:reload() || _ <- lists:seq(1, PerReloader)] end)
          || _ <- lists:seq(1, Reloaders)],
    [receive {'DOWN', R, process, _, normal} -> ok; {'DOWN', R, process, _, Why} -> error(Why) end || {_, R} <- Rs],
    Seconds = (erlang:monotonic_time(millisecond) - Start) / 1000,
    Sampler ! {stop, self()},
    Peak = receive {peak, Max} -> Max end,
    [P ! Stop || P <- Pids],
    [receive {stopped, P} -> ok end || P <- Pids],
    #{peak => Peak, data_set => DataSet, reloads => Reloaders * PerReloader, seconds => Seconds}.

peak_caller(UAs, Parent, Stop) ->
    receive
        Stop -> Parent ! {stopped, self()}
    after 0 ->
            [begin {ok, _} = kestrel:classify(UA), {ok, _} = kestrel:browser_classify(UA), #{} = kestrel:parse(UA) end
             || UA <- UAs],
            peak_caller(UAs, Parent, Stop)
    end.

peak_sampler(Page, Base, Peak) ->
    receive
        {stop, From} -> From ! {peak, Peak}
    after 10 ->
            Now = sample(Page),
            peak_sampler(Page, Base, maps:map(fun(K, V) -> max(V, maps:get(K, Now) - maps:get(K, Base)) end, Peak))
    end.

sample(Page) ->
    {ok, Statm} = file:read_file("/proc/self/statm"),
    [_, Resident | _] = [binary_to_integer(F) || F <- string:lexemes(string:trim(Statm), " ")],
    #{total => erlang:memory(total), rss => Resident * Page}.

%% The answers a User-Agent may get: one from each device file.
answers(UAs) ->
    Files = [data("behaviour_devices.dtree"), data("devices_v2.dtree")],
    Per = [begin ok = kestrel:reload(#{device_file => F}), [kestrel:classify(UA) || UA <- UAs] end || F <- Files],
    maps:from_list(lists:zip(UAs, lists:zip(hd(Per), lists:last(Per)))).

%% Runs in the peer.
run_stress(Processes, Rounds) ->
    set_files(data("behaviour_devices.dtree"), data("browsers.dtree")),
    WithOnLoad = kestrel_test_lib:copy_binary([]),
    kestrel_test_lib:remove(),
    {module, kestrel} = kestrel_test_lib:load_copy(WithOnLoad),
    UAs = [<<"AcmePhone">>, <<"nothing">>, <<"Lynx/2.8">>, <<"Mozilla/5.0 (AcmePhone)">>, <<"x AcmePhone y">>],
    Answers = answers(UAs),
    Start = erlang:monotonic_time(millisecond),
    Parent = self(),
    Go = make_ref(),
    Workers = [spawn(fun() -> receive Go -> ok end, stress_worker(UAs, Answers, Parent, 20, 0) end)
               || _ <- lists:seq(1, Processes)],
    [W ! Go || W <- Workers],
    {Upgrades, Reloads} = churn(WithOnLoad, Rounds, 0, 0),
    Calls = collect(Workers, 0),
    #{calls => Calls, upgrades => Upgrades, reloads => Reloads,
      seconds => (erlang:monotonic_time(millisecond) - Start) / 1000}.

%% Every round reloads the other device file; every third one also loads a
%% new version of the module and purges the old one.
churn(_, 0, Upgrades, Reloads) ->
    {Upgrades, Reloads};
churn(Binary, N, Upgrades, Reloads) ->
    File = case N rem 2 of 0 -> "behaviour_devices.dtree"; 1 -> "devices_v2.dtree" end,
    ok = kestrel:reload(#{device_file => data(File)}),
    case N rem 3 of
        0 ->
            set_files(data(File), data("browsers.dtree")),
            {module, kestrel} = kestrel_test_lib:load_copy(Binary),
            purge_old(100),
            churn(Binary, N - 1, Upgrades + 1, Reloads + 1);
        _ ->
            churn(Binary, N - 1, Upgrades, Reloads + 1)
    end.

%% The old version goes once no process runs its code any more.
purge_old(0) -> error(old_code_still_running);
purge_old(N) ->
    case code:soft_purge(kestrel) of
        true -> ok;
        false -> timer:sleep(10), purge_old(N - 1)
    end.

stress_worker(_, _, Parent, 0, Calls) ->
    Parent ! {done, self(), Calls};
stress_worker(UAs, Answers, Parent, Left, Calls) ->
    [case kestrel:classify(UA) of
         R when R =:= element(1, map_get(UA, Answers)); R =:= element(2, map_get(UA, Answers)) -> ok;
         R -> Parent ! {bad, self(), UA, R}
     end || UA <- UAs],
    erlang:yield(),
    stress_worker(UAs, Answers, Parent, Left - 1, Calls + length(UAs)).

collect([], Calls) ->
    Calls;
collect([W | Rest], Calls) ->
    receive
        {bad, _, UA, R} -> error({unexpected_answer, UA, R});
        {done, W, N} -> collect(Rest, Calls + N)
    after 300000 -> error(worker_timeout)
    end.

%% Runs in the peer: warm-up reloads, a baseline, then the measured reloads,
%% with Workers processes classifying all along; the growth of each measure.
run_reloads(Warmup, Reloads, Workers) ->
    kestrel_test_lib:with_data("behaviour_devices.dtree", "browsers.dtree"),
    Stop = make_ref(),
    Parent = self(),
    Pids = [spawn(fun() -> reload_worker(Parent, Stop) end) || _ <- lists:seq(1, Workers)],
    %% Every other reload lays the local files of each kind over the
    %% others, so that their indexes are built and freed with their data set.
    Local = #{extra_device_file => data("local_devices.dtree"), extra_browser_file => data("local_browsers.dtree"),
              extra_os_file => data("local_os.dtree")},
    Files = [Local#{device_file => data("behaviour_devices.dtree")},
             #{device_file => data("devices_v2.dtree"), extra_device_file => undefined,
               extra_browser_file => undefined, extra_os_file => undefined}],
    Reload = fun(N) -> ok = kestrel:reload(lists:nth(1 + N rem 2, Files)) end,
    lists:foreach(Reload, lists:seq(1, Warmup)),
    Before = measure(),
    lists:foreach(Reload, lists:seq(1, Reloads)),
    After = measure(),
    [P ! Stop || P <- Pids],
    [receive {stopped, P} -> ok end || P <- Pids],
    maps:map(fun(K, V) -> V - maps:get(K, Before) end, After).

reload_worker(Parent, Stop) ->
    receive
        Stop -> Parent ! {stopped, self()}
    after 0 ->
            {ok, _} = kestrel:classify(<<"Mozilla/5.0 (AcmePhone)">>),
            #{} = kestrel:parse(<<"Mozilla/5.0 (AcmeKiosk K2) AcmeField/4.2">>),
            reload_worker(Parent, Stop)
    end.

measure() ->
    %% Old data goes as soon as the calls inside it return; what the callers'
    %% heaps hold goes with their next collections.
    timer:sleep(500),
    _ = [garbage_collect(P) || P <- processes()],
    {ok, Statm} = file:read_file("/proc/self/statm"),
    [Size, Resident | _] = [binary_to_integer(F) || F <- string:lexemes(string:trim(Statm), " ")],
    Page = list_to_integer(string:trim(os:cmd("getconf PAGESIZE"))),
    #{vm_total => erlang:memory(total), vm_size => Size * Page, rss => Resident * Page}.
