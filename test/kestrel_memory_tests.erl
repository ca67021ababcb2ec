%% Loading, upgrading, failing to load and unloading the library hundreds of
%% times must not make the VM grow: every state, index and slab a load
%% builds goes again with the unload or the failure.
-module(kestrel_memory_tests).

-include_lib("eunit/include/eunit.hrl").

-import(kestrel_test_lib, [data/1, set_files/2, load_copy/1, raw_load/1, missing_file/0]).

-define(WARMUP, 20).
-define(CYCLES, 300).

memory_test_() ->
    {setup,
     fun() -> ok end,
     fun(_) -> kestrel_test_lib:restore() end,
     [{"load, upgrade, failed loads, unload: no growth", {timeout, 240, fun no_growth/0}}]}.

no_growth() ->
    WithOnLoad = kestrel_test_lib:copy_binary([]),
    WithoutOnLoad = kestrel_test_lib:copy_binary([no_on_load]),
    Cycle = fun() -> cycle(WithOnLoad, WithoutOnLoad) end,
    repeat(Cycle, ?WARMUP),
    Before = measure(),
    repeat(Cycle, ?CYCLES),
    After = measure(),
    Growth = maps:map(fun(K, V) -> V - maps:get(K, Before) end, After),
    ?debugFmt("growth over ~b cycles (bytes): ~p", [?CYCLES, Growth]),
    %% One leaked state would cost about 10 kB of VM memory and well over a
    %% megabyte of address space per cycle (its node and data slabs).
    ?assert(maps:get(vm_total, Growth) < 1024 * 1024),
    ?assert(maps:get(vm_size, Growth) < 64 * 1024 * 1024),
    ?assert(maps:get(rss, Growth) < 32 * 1024 * 1024).

%% One cycle: load, upgrade, a refused upgrade, two refused loads, unload.
cycle(WithOnLoad, WithoutOnLoad) ->
    Dev = data("devices.dtree"),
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
    kestrel_test_lib:remove().

repeat(_, 0) -> ok;
repeat(F, N) -> F(), repeat(F, N - 1).

measure() ->
    garbage_collect(),
    {ok, Statm} = file:read_file("/proc/self/statm"),
    [Size, Resident | _] = [binary_to_integer(F) || F <- string:lexemes(string:trim(Statm), " ")],
    Page = list_to_integer(string:trim(os:cmd("getconf PAGESIZE"))),
    #{vm_total => erlang:memory(total), vm_size => Size * Page, rss => Resident * Page}.
