%% @doc User-Agent classification through a native pattern classifier.
%%
%% The module is backed by the NIF library `kestrel_nif' in the
%% application's `priv' directory. When the module is loaded it loads the
%% library with two dtree pattern files: a device file for {@link classify/1}
%% and a browser file for {@link browser_classify/1}. The files are taken
%% from the application environment of `kestrel' (`device_file' and
%% `browser_file'), each defaulting to the bundled `priv/devices.dtree' and
%% `priv/browsers.dtree'.
%%
%% Both calls return `{ok, Attributes}': the attributes of the class that
%% won, as `{Key, Value}' tuples in reverse file order, ending with
%% `{id, Id}'. Keys are atoms. Values are
%% <ul>
%%  <li>the atoms `true' and `false' for the texts "true" and "false";</li>
%%  <li>the atom `undefined' for a key that carries no value;</li>
%%  <li>the exact non-negative integer for a text of decimal digits (any
%%      length), except under the keys `id' and `model';</li>
%%  <li>a binary for every other text.</li>
%% </ul>
%% A key of the file that carries no value at all (as opposed to an empty
%% value, which gives `<<>>') cannot be converted like a text, so it gets
%% the atom `undefined'. Digit strings are converted exactly at any length:
%% values beyond the signed 32-bit range (and beyond 64 bits) give the
%% integer they spell, never a wrapped one.
%%
%% Memory. Every result term a file can produce is built once, when the
%% library is loaded, and each call copies the prepared term into the
%% calling process. If memory for a result binary (or any other prepared
%% term) cannot be had, the load fails (code 4 below) and the previous
%% state, if any, stays in use. Should a call ever have to build a result
%% itself and fail to allocate a binary, it raises `error:enomem'; a
%% partly built result never reaches the caller.
%%
%% A User-Agent that matches nothing gives `{ok, [{id, ErrorId}]}', ErrorId
%% being the error identifier of the device file (for {@link classify/1})
%% or of the browser file (for {@link browser_classify/1}); for the bundled
%% files `<<"unknown">>'. {@link classify/1} answers text-only browsers (a
%% User-Agent starting with "Lynx", or containing "Series60/" or
%% "Series50/") with `{ok, [{id, <<"textDevice">>}]}'.
%%
%% If the library cannot be loaded when the module is first loaded, a
%% warning is logged, the module stays loaded without its native part and
%% both calls raise `{not_loaded, kestrel}'; {@link load/2} may then load it
%% with other files. A new version of the module whose library cannot be
%% loaded is refused, so the running version and its data stay in place.
%%
%% Native load failures appear in the error tuple of `erlang:load_nif/2'
%% as a code: 1 the load information is not a 2-tuple, 2 the device path is
%% not iodata, 3 the browser path is not iodata, 4 out of memory, 5 the
%% device file cannot be loaded, 6 the browser file cannot be loaded, 7 and
%% 8 the device or browser file needs more than the 65,535 nodes of a
%% pattern tree, 9 and 10 more than its 512 data slabs. {@link load/2}
%% checks the paths first and names the problem instead
%% (`{device_file, Path, node_limit}', `{browser_file, Path, data_limit}',
%% `{memory, enomem}').
%%
%% A file that loads but loses something (lines the loader skips, patterns
%% it cannot store) is reported with a warning through `logger';
%% {@link load_info/0} gives the counts.
-module(kestrel).

-export([classify/1, browser_classify/1, load/2, load_info/0, data_files/0, priv_dir/0]).

-on_load(init/0).

-include_lib("kernel/include/file.hrl").

-type value() :: binary() | non_neg_integer() | boolean() | undefined.
-type attribute() :: {atom() | binary(), value()}.
-type path() :: binary() | string().
-type load_error() ::
        {device_file | browser_file, term(), file:posix() | badarg | not_regular | node_limit | data_limit}
      | {memory, enomem}
      | {load | load_failed | upgrade | bad_lib | old_code | reload, string()}.
-type file_info() :: #{lines := non_neg_integer(), entries := non_neg_integer(),
                       stored := non_neg_integer(), duplicates := non_neg_integer(),
                       blank_lines := non_neg_integer(), bad_lines := non_neg_integer(),
                       overlong_lines := non_neg_integer(), long_patterns := non_neg_integer(),
                       unstored := non_neg_integer(), cut_patterns := non_neg_integer(),
                       losses := non_neg_integer(), loss_text := binary(),
                       nodes := non_neg_integer(), bytes := non_neg_integer()}.

-export_type([value/0, attribute/0, path/0, load_error/0, file_info/0]).

%% @doc Classifies a User-Agent against the device patterns.
%%
%% `UserAgent' is iodata; an embedded NUL byte ends the text. Anything else
%% raises `badarg'. Keys are atoms, except that a key longer than 255
%% characters is a binary.
-spec classify(UserAgent :: iodata()) -> {ok, [attribute()]}.
classify(_UserAgent) ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% @doc Classifies a User-Agent against the browser patterns.
%%
%% Like {@link classify/1}, without the text-browser rule.
-spec browser_classify(UserAgent :: iodata()) -> {ok, [attribute()]}.
browser_classify(_UserAgent) ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% @doc What loading the two data files read and lost: for each, the lines
%% read, the entry lines and how many stored their pattern, exact repeats and
%% blank lines (which lose nothing), the losses by kind (`bad_lines',
%% `overlong_lines', `long_patterns', `unstored', `cut_patterns'), their sum
%% `losses' with a one-line `loss_text', and the index's `nodes' and `bytes'.
-spec load_info() -> #{device := file_info(), browser := file_info()}.
load_info() ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% @doc Loads the native library with the given device and browser files.
%%
%% Meant for a module whose library could not be loaded at module load
%% time; once the library is loaded it cannot be loaded again into the same
%% module version (`{error, {reload, _}}'). Each path is a binary or a
%% (possibly nested) list of characters and binaries, naming a readable
%% regular file.
-spec load(DeviceFile :: path(), BrowserFile :: path()) -> ok | {error, load_error()}.
load(DeviceFile, BrowserFile) ->
    case check_file(device_file, DeviceFile) of
        {ok, Device} ->
            case check_file(browser_file, BrowserFile) of
                {ok, Browser} ->
                    case erlang:load_nif(filename:join(priv_dir(), "kestrel_nif"), {Device, Browser}) of
                        ok ->
                            report_losses({Device, Browser}),
                            ok;
                        {error, {load, Message}} = Error ->
                            load_reason(load_code(Message), DeviceFile, BrowserFile, Error);
                        {error, _} = Error ->
                            Error
                    end;
                {error, _} = Error ->
                    Error
            end;
        {error, _} = Error ->
            Error
    end.

%% @doc The device and browser files the module loads: the application
%% environment's `device_file' and `browser_file', else the bundled files.
-spec data_files() -> {path(), path()}.
data_files() ->
    Priv = priv_dir(),
    {application:get_env(kestrel, device_file, filename:join(Priv, "devices.dtree")),
     application:get_env(kestrel, browser_file, filename:join(Priv, "browsers.dtree"))}.

%% @doc The directory of the native library and the bundled data: the
%% application's priv directory, or `../priv' next to this module's object
%% file in a plain checkout.
-spec priv_dir() -> file:filename().
priv_dir() ->
    case code:priv_dir(kestrel) of
        Dir when is_list(Dir) ->
            Dir;
        {error, bad_name} ->
            case code:which(?MODULE) of
                Beam when is_list(Beam) ->
                    filename:join(filename:dirname(filename:dirname(Beam)), "priv");
                _ ->
                    "priv"
            end
    end.

%% ---- internal ---------------------------------------------------------------

init() ->
    %% During on_load the module counts as loaded only if an earlier version
    %% is running: then a failure must refuse the new version.
    Upgrade = erlang:module_loaded(?MODULE),
    {DeviceFile, BrowserFile} = data_files(),
    case load(DeviceFile, BrowserFile) of
        ok ->
            ok;
        {error, _} = Error when Upgrade ->
            Error;
        {error, Reason} ->
            logger:warning("kestrel: native classifier not loaded: ~tp", [Reason]),
            ok
    end.

%% The code of a failed native load, from the runtime's message
%% "Library load-call unsuccessful (N).".
load_code(Message) ->
    case re:run(Message, "\\(([0-9]+)\\)", [{capture, all_but_first, list}]) of
        {match, [Digits]} -> list_to_integer(Digits);
        nomatch -> undefined
    end.

load_reason(4, _, _, _) -> {error, {memory, enomem}};
load_reason(7, Device, _, _) -> {error, {device_file, Device, node_limit}};
load_reason(8, _, Browser, _) -> {error, {browser_file, Browser, node_limit}};
load_reason(9, Device, _, _) -> {error, {device_file, Device, data_limit}};
load_reason(10, _, Browser, _) -> {error, {browser_file, Browser, data_limit}};
load_reason(_, _, _, Error) -> Error.

%% One warning per file whose load lost something.
report_losses({DeviceFile, BrowserFile}) ->
    Info = load_info(),
    [logger:warning("kestrel: ~ts loaded with losses: ~ts",
                    [Path, maps:get(loss_text, maps:get(Which, Info))])
     || {Which, Path} <- [{device, DeviceFile}, {browser, BrowserFile}],
        maps:get(losses, maps:get(Which, Info)) > 0],
    ok.

%% A path as the binary the library reads, after making sure it names a
%% readable regular file. Character lists are encoded as the file module
%% encodes file names; a NUL byte is refused, as no file name holds one.
check_file(Which, Path) ->
    case path_binary(Path) of
        {ok, Bin} ->
            case file:read_file_info(Bin) of
                {ok, #file_info{type = regular}} ->
                    case file:open(Bin, [read, raw, binary]) of
                        {ok, Fd} ->
                            ok = file:close(Fd),
                            {ok, Bin};
                        {error, Reason} ->
                            {error, {Which, Path, Reason}}
                    end;
                {ok, #file_info{type = directory}} ->
                    {error, {Which, Path, eisdir}};
                {ok, #file_info{}} ->
                    {error, {Which, Path, not_regular}};
                {error, Reason} ->
                    {error, {Which, Path, Reason}}
            end;
        error ->
            {error, {Which, Path, badarg}}
    end.

path_binary(Path) when is_binary(Path) ->
    nul_free(Path);
path_binary(Path) when is_list(Path) ->
    try unicode:characters_to_binary(Path, unicode, file:native_name_encoding()) of
        Bin when is_binary(Bin) -> nul_free(Bin);
        _ -> error
    catch
        error:badarg -> error
    end;
path_binary(_) ->
    error.

nul_free(Bin) ->
    case binary:match(Bin, <<0>>) of
        nomatch when Bin =/= <<>> -> {ok, Bin};
        _ -> error
    end.
