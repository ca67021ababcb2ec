%% Helpers shared by the kestrel EUnit modules: the test data files, loading
%% the real module against them, and building other versions of the module
%% (from its own abstract code) to drive loads, upgrades and unloads.
-module(kestrel_test_lib).

-export([data/1, bundled/1, heavy_tests/0, with_data/2, restore/0, remove/0,
         install/1, copy_binary/1, load_copy/1, set_files/2, raw_load/1, nif_path/0,
         start_holder/0, holder_call/3, stop_holder/1,
         fresh_copy/0, missing_file/0, temp_file/2,
         parsed_browser/5, parsed_os/4, parsed_device/5, core/1, sha256sum/1]).

%% A file of test/data.
data(Name) ->
    %% The compiler records the absolute source path; ?FILE may be relative.
    Source = proplists:get_value(source, module_info(compile)),
    filename:join([filename:dirname(Source), "data", Name]).

%% Whether the long-running tests (memory growth over hundreds of cycles,
%% tens of thousands of processes) run: not when KESTREL_HEAVY_TESTS is 0,
%% as under the sanitizer build and the second pass through rebar3.
heavy_tests() ->
    os:getenv("KESTREL_HEAVY_TESTS") =/= "0".

%% A bundled data file of priv/.
bundled(Name) ->
    filename:join(kestrel:priv_dir(), Name).

%% The inner maps of parse/1.
parsed_browser(Name, Version, Major, Engine, Type) ->
    #{name => Name, version => Version, major => Major, engine => Engine, type => Type}.
parsed_os(Name, Version, Major, Family) ->
    #{name => Name, version => Version, major => Major, family => Family}.
%% A parse/1 answer without the values read from the User-Agent's tokens
%% alone (engine_version, cpu), which their own cases pin: what the records
%% and the hints decide, compared whole.
core(#{browser := B, device := D} = Answer) ->
    Answer#{browser := maps:remove(engine_version, B), device := maps:remove(cpu, D)}.
parsed_device(Type, Brand, Model, Mobile, Tablet) ->
    #{type => Type, brand => Brand, model => Model, model_name => undefined, is_mobile => Mobile, is_tablet => Tablet}.

%% A new file of the temporary directory holding Content; its path.
temp_file(Name, Content) ->
    Path = filename:join(os:getenv("TMPDIR", "/tmp"),
                         "kestrel-eunit-" ++ os:getpid() ++ "-" ++
                             integer_to_list(erlang:unique_integer([positive])) ++ "-" ++ Name),
    ok = file:write_file(Path, Content),
    Path.

%% A path that names no file.
missing_file() ->
    data("no-such-file.dtree").

nif_path() ->
    filename:join(kestrel:priv_dir(), "kestrel_nif").

set_files(Device, Browser) ->
    ok = application:set_env(kestrel, device_file, Device),
    ok = application:set_env(kestrel, browser_file, Browser).

%% The real module, loaded afresh against two files of test/data.
with_data(Device, Browser) ->
    set_files(data(Device), data(Browser)),
    remove(),
    {module, kestrel} = code:load_file(kestrel),
    ok.

%% The real module against its bundled data, as before the tests.
restore() ->
    ok = application:unset_env(kestrel, device_file),
    ok = application:unset_env(kestrel, browser_file),
    remove(),
    {module, kestrel} = code:load_file(kestrel),
    ok.

%% No version of kestrel left, current or old, and with the last of them
%% its native library and the data it published.
remove() ->
    _ = code:purge(kestrel),
    _ = code:delete(kestrel),
    _ = code:purge(kestrel),
    false = erlang:module_loaded(kestrel),
    ok.

%% Removes every version and loads a copy without on_load, so that the test
%% decides through raw_load/1 what the library is loaded with.
fresh_copy() ->
    remove(),
    {module, kestrel} = install([no_on_load]),
    ok.

%% Loads a new version of kestrel compiled from the real module's abstract
%% code. Options: no_on_load drops the on_load hook. Every copy also has
%% raw_load/1 (erlang:load_nif/2 with any load information) and a receive
%% loop whose local calls keep a process classifying in that version after
%% a newer one is loaded. Returns what code:load_binary/3 returns.
install(Options) ->
    load_copy(copy_binary(Options)).

%% The object code of a copy, for load_copy/1; compiling once lets a test
%% load the same copy many times quickly.
copy_binary(Options) ->
    Beam = code:where_is_file("kestrel.beam"),
    Forms0 = abstract_code(Beam),
    Forms1 = case lists:member(no_on_load, Options) of
                 true -> [F || F <- Forms0, not is_on_load(F)];
                 false -> Forms0
             end,
    Forms = add_functions(Forms1, extra_functions()),
    {ok, kestrel, Bin} = compile:forms(Forms, [binary, return_errors, nowarn_unused_function]),
    Bin.

load_copy(Bin) ->
    code:load_binary(kestrel, code:where_is_file("kestrel.beam"), Bin).

%% The module's forms from its debug information, whichever backend wrote it;
%% without debug information, from its source file.
abstract_code(Beam) ->
    case beam_lib:chunks(Beam, [debug_info]) of
        {ok, {kestrel, [{debug_info, {debug_info_v1, Backend, Data}}]}} ->
            case Backend:debug_info(erlang_v1, kestrel, Data, []) of
                {ok, Forms} -> Forms;
                _ -> source_forms(Beam)
            end;
        _ ->
            source_forms(Beam)
    end.

source_forms(Beam) ->
    {ok, {kestrel, [{compile_info, Info}]}} = beam_lib:chunks(Beam, [compile_info]),
    {ok, Forms} = epp:parse_file(proplists:get_value(source, Info), []),
    Forms.

is_on_load({attribute, _, on_load, _}) -> true;
is_on_load(_) -> false.

extra_functions() ->
    ["test_raw_load(Info) -> "
     "case erlang:load_nif(filename:join(priv_dir(), \"kestrel_nif\"), Info) of "
     "ok -> {ok, _} = initial_data(#{}), ok; E -> E end.",
     %% Without on_load nothing calls discard_data/0, which the compiler
     %% would then drop, and the library needs every native stub.
     "test_discard_data() -> discard_data().",
     "test_loop() ->
          receive
              {call, From, F, UA} ->
                  R = try case F of
                              classify -> classify(UA);
                              browser_classify -> browser_classify(UA)
                          end
                      catch C:E -> {C, E}
                      end,
                  From ! {self(), R},
                  test_loop();
              stop ->
                  ok
          end."].

add_functions(Forms, Sources) ->
    Funs = [parse(S) || S <- Sources],
    Exports = {attribute, erl_anno:new(1), export,
               [{Name, Arity} || {function, _, Name, Arity, _} <- Funs]},
    {Head, Rest} = lists:splitwith(fun(F) -> element(3, F) =/= module end, Forms),
    [Module | Body] = Rest,
    {eof, _} = Eof = lists:last(Body),
    Head ++ [Module, Exports] ++ lists:droplast(Body) ++ Funs ++ [Eof].

parse(Source) ->
    {ok, Tokens, _} = erl_scan:string(Source),
    {ok, Form} = erl_parse:parse_form(Tokens),
    Form.

%% erlang:load_nif/2 into the current version, with any load information.
raw_load(Info) ->
    kestrel:test_raw_load(Info).

%% A process that stays in the current version of kestrel and classifies
%% there on request, even after that version has become the old one.
start_holder() ->
    spawn(kestrel, test_loop, []).

holder_call(Pid, F, UA) ->
    Pid ! {call, self(), F, UA},
    receive
        {Pid, R} -> R
    after 5000 -> error(holder_timeout)
    end.

stop_holder(Pid) ->
    Ref = monitor(process, Pid),
    Pid ! stop,
    receive {'DOWN', Ref, process, Pid, _} -> ok end.

%% The SHA-256 of a file as sha256sum prints it, read without the library:
%% what load_info/0's digests must be.
sha256sum(Path) ->
    [Hex | _] = string:split(os:cmd("sha256sum '" ++ Path ++ "'"), " "),
    list_to_binary(Hex).
