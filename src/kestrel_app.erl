%% @doc The kestrel application: starting it loads the configured data and
%% fails when that data cannot be used.
%%
%% The module `kestrel' loads its files when it is loaded, and a failure
%% there only logs a warning (so that a node without good data still boots
%% and can load some later). An application that depends on kestrel wants
%% the opposite: a node whose configured files are missing, unreadable,
%% over a tree's limits or without a single usable line should not start.
%% `start/2' therefore loads the configured files ({@link
%% kestrel:data_files/0}) with {@link kestrel:reload/0} and returns
%% `{error, {Which, Path, Cause}}' (`Which' being `device_file',
%% `browser_file', `os_file' or one of the local files `extra_device_file',
%% `extra_browser_file', `extra_os_file', `Cause' for instance `enoent', `eisdir',
%% `node_limit' or `nothing_loaded') when they cannot be loaded. On success
%% it logs at `info', for each file, how many lines were read and how many
%% skipped, so that a node whose logger shows `notice' and above starts
%% quietly; a file that loaded with losses is also reported as a `warning'
%% (by {@link kestrel:reload/1}), which such a node does show.
-module(kestrel_app).

-behaviour(application).

-export([start/2, stop/1]).

-spec start(application:start_type(), term()) -> {ok, pid()} | {error, kestrel:load_error()}.
start(_Type, _Args) ->
    case kestrel:reload() of
        ok ->
            report(kestrel:info()),
            kestrel_sup:start_link();
        {error, Reason} ->
            logger:error("kestrel: cannot start: ~ts", [describe(Reason)]),
            {error, Reason}
    end.

-spec stop(term()) -> ok.
stop(_State) ->
    ok.

%% One line per file at info: what was read, and what was skipped or lost.
report(#{files := Files} = Info) ->
    lists:foreach(
      fun({Which, Key}) ->
              case {maps:find(Key, Files), maps:find(Which, Info)} of
                  {{ok, Path}, {ok, #{lines := Lines} = I}} ->
                      Skipped = maps:get(bad_lines, I) + maps:get(overlong_lines, I),
                      Losses = case maps:get(losses, I) of
                                   0 -> "";
                                   _ -> [" (", maps:get(loss_text, I), ")"]
                               end,
                      logger:info("kestrel: ~ts: ~b lines read, ~b skipped~ts",
                                    [Path, Lines, Skipped, Losses]);
                  _ ->
                      ok
              end
      end,
      [{device, device_file}, {browser, browser_file}, {os, os_file},
       {extra_device, extra_device_file}, {extra_browser, extra_browser_file}, {extra_os, extra_os_file}]);
report(_) ->
    ok.

describe({Which, Path, Cause}) when is_atom(Which) ->
    io_lib:format("~ts ~ts: ~ts", [Which, path_text(Path), cause(Cause)]);
describe(Reason) ->
    io_lib:format("~tp", [Reason]).

path_text(Path) when is_binary(Path) -> Path;
path_text(Path) -> io_lib:format("~tp", [Path]).

cause(nothing_loaded) -> "not a dtree file (it holds a NUL byte, or nothing or almost nothing of it loads)";
cause(node_limit) -> "it needs more than the 65,535 nodes of a pattern tree";
cause(data_limit) -> "it needs more than the 512 data slabs of a pattern tree";
cause(not_regular) -> "not a regular file";
cause(badarg) -> "not a file name";
cause(Posix) -> file:format_error(Posix).
