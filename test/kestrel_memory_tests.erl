%% Loading, upgrading, failing to load and unloading the library hundreds of
%% times must not make the VM grow: every state, index and slab a load
%% builds goes again with the unload or the failure.
%%
%% The cycles run in a fresh peer VM. In the VM that runs the other tests the
%% allocators are still handing back the carriers of earlier tests (the
%% 10,000 classifying processes among them) while the cycles run, which makes
%% the growth come out negative and hides any leak.
-module(kestrel_memory_tests).

-include_lib("eunit/include/eunit.hrl").

-export([run_cycles/2]).

-import(kestrel_test_lib, [data/1, set_files/2, load_copy/1, raw_load/1, missing_file/0]).

-define(WARMUP, 100).
-define(CYCLES, 500).

memory_test_() ->
    case kestrel_test_lib:heavy_tests() of
        true -> {timeout, 300, {"load, upgrade, failed loads, unload: no growth", fun no_growth/0}};
        false -> []
    end.

no_growth() ->
    {ok, Peer, _Node} = peer:start(#{connection => standard_io, args => code_path_args()}),
    Growth = try
                 peer:call(Peer, ?MODULE, run_cycles, [?WARMUP, ?CYCLES], 240000)
             after
                 peer:stop(Peer)
             end,
    ?debugFmt("growth over ~b cycles after ~b warm-up cycles, fresh VM (bytes): ~p",
              [?CYCLES, ?WARMUP, Growth]),
    %% Each cycle builds nine indexes (four in states that load, two in
    %% loads that fail on the browser file, three in one that fails on a
    %% local file). One index leaked per cycle
    %% would add about 165 MB of address space (its 512 kB data slab) and
    %% about 20 MB of resident memory over the cycles; one leaked state also
    %% leaks its term environment, counted by erlang:memory/0. Without a
    %% leak the resident size still grows: the runtime's own loading and
    %% purging of module code adds about 10 kB a cycle (measured with copies
    %% of the module that load no native library: 16 MB over 1,500 cycles),
    %% and the C heap wanders by a few megabytes as it settles. Address space
    %% and erlang:memory/0 are the sharp measures; the resident bound only
    %% catches what is grossly wrong.
    ?assert(maps:get(vm_total, Growth) < 1024 * 1024),
    ?assert(maps:get(vm_size, Growth) < 64 * 1024 * 1024),
    ?assert(maps:get(rss, Growth) < 24 * 1024 * 1024).

%% The code path of this VM minus OTP's own libraries: the kestrel
%% application (so that code:priv_dir/1 finds the library) and the tests.
code_path_args() ->
    Otp = code:lib_dir(),
    Dirs = [D || D <- code:get_path(), D =/= ".", not lists:prefix(Otp, filename:absname(D))],
    lists:append([["-pa", filename:absname(D)] || D <- Dirs]).

%% Runs in the peer: warm-up cycles, a baseline, then the measured cycles;
%% returns the growth of each measure.
run_cycles(Warmup, Cycles) ->
    WithOnLoad = kestrel_test_lib:copy_binary([]),
    WithoutOnLoad = kestrel_test_lib:copy_binary([no_on_load]),
    Cycle = fun() -> cycle(WithOnLoad, WithoutOnLoad) end,
    repeat(Cycle, Warmup),
    Before = measure(),
    repeat(Cycle, Cycles),
    After = measure(),
    maps:map(fun(K, V) -> V - maps:get(K, Before) end, After).

%% One cycle: load, upgrade, a refused upgrade, three refused loads, unload.
cycle(WithOnLoad, WithoutOnLoad) ->
    Dev = data("behaviour_devices.dtree"),
    Br = data("browsers.dtree"),
    kestrel_test_lib:remove(),
    set_files(Dev, Br),
    {module, kestrel} = load_copy(WithOnLoad),
    {ok, [_, _, {id, <<"AcmePhone">>}]} = kestrel:classify("AcmePhone"),
    set_files(data("devices_v2.dtree"), Br),
    {module, kestrel} = load_copy(WithOnLoad),
    {ok, [_, _, {id, <<"AcmePhoneV2">>}]} = kestrel:classify("AcmePhone"),
    true = code:soft_purge(kestrel),
    set_files(Dev, missing_file()),
    {error, on_load_failure} = load_copy(WithOnLoad),
    kestrel_test_lib:remove(),
    {module, kestrel} = load_copy(WithoutOnLoad),
    {error, {load, _}} = raw_load({Dev, missing_file()}),
    {error, {load, _}} = raw_load({missing_file(), Br}),
    %% All three bundled files load before the local one fails.
    {error, {load, _}} = raw_load({Dev, Br, kestrel_test_lib:bundled("os.dtree"), undefined, missing_file(),
                                   undefined}),
    kestrel_test_lib:remove().

repeat(_, 0) -> ok;
repeat(F, N) -> F(), repeat(F, N - 1).

measure() ->
    _ = [garbage_collect(P) || P <- processes()],
    {ok, Statm} = file:read_file("/proc/self/statm"),
    [Size, Resident | _] = [binary_to_integer(F) || F <- string:lexemes(string:trim(Statm), " ")],
    Page = list_to_integer(string:trim(os:cmd("getconf PAGESIZE"))),
    #{vm_total => erlang:memory(total), vm_size => Size * Page, rss => Resident * Page}.
