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

-export([parse/1, classify/1, browser_classify/1, load/2, load/3, load_info/0, data_files/0, priv_dir/0]).

-on_load(init/0).

-include_lib("kernel/include/file.hrl").

-type value() :: binary() | non_neg_integer() | boolean() | undefined.
-type attribute() :: {atom() | binary(), value()}.
-type path() :: binary() | string().
-type load_error() ::
        {device_file | browser_file | os_file, term(), file:posix() | badarg | not_regular | node_limit | data_limit}
      | {memory, enomem}
      | {load | load_failed | upgrade | bad_lib | old_code | reload, string()}.
-type file_info() :: #{lines := non_neg_integer(), entries := non_neg_integer(),
                       stored := non_neg_integer(), duplicates := non_neg_integer(),
                       blank_lines := non_neg_integer(), bad_lines := non_neg_integer(),
                       overlong_lines := non_neg_integer(), long_patterns := non_neg_integer(),
                       unstored := non_neg_integer(), cut_patterns := non_neg_integer(),
                       losses := non_neg_integer(), loss_text := binary(),
                       nodes := non_neg_integer(), bytes := non_neg_integer()}.

-type text() :: binary() | undefined.
-type device_type() :: smartphone | feature_phone | tablet | desktop | tv | console | wearable | ereader
                     | car | media_player | camera | bot | unknown.
-type client_type() :: browser | mobile_app | in_app_browser | webview | library | feed_reader
                     | media_player | email_client | bot.
-type browser() :: #{name := text(), version := text(), major := non_neg_integer() | undefined,
                     engine := text(), type := client_type() | undefined}.
-type os() :: #{name := text(), version := text(), major := non_neg_integer() | undefined,
                family := text()}.
-type device() :: #{type := device_type(), brand := text(), model := text(),
                    is_mobile := boolean(), is_tablet := boolean()}.
-type parsed() :: #{browser := browser(), os := os(), device := device(),
                    bot := boolean(), bot_name := text(), source := ua | client_hints}.
-type headers() :: #{iodata() => iodata()} | [{iodata(), iodata()}].

-export_type([value/0, attribute/0, path/0, load_error/0, file_info/0,
              text/0, device_type/0, client_type/0, browser/0, os/0, device/0, parsed/0, headers/0]).

%% @doc Everything about a request in one map: the browser, the operating
%% system and the device, and whether a bot sent it.
%%
%% `Request' is a User-Agent (iodata), or the request's headers: a map or a
%% list of `{Name, Value}' pairs, names in any letter case, names and values
%% binaries or strings (iodata). From headers, the `User-Agent' header is
%% classified and the User-Agent Client Hints win where they are present
%% and parse: `Sec-CH-UA-Full-Version-List' (else `Sec-CH-UA') for the
%% browser's name and version (the GREASE brand skipped, the most specific
%% brand preferred over "Chromium"), `Sec-CH-UA-Platform' and
%% `Sec-CH-UA-Platform-Version' for the system (Windows 13.0.0 and up is
%% Windows 11, 1 to 10 Windows 10), `Sec-CH-UA-Mobile' for `is_mobile' (and
%% the phone/tablet choice on Android), `Sec-CH-UA-Model' for the model and,
%% through the device patterns, its brand. A hint that does not parse as
%% the structured field it should be is ignored. Where a hint contradicts
%% the User-Agent the hint wins; everything a hint does not say comes from
%% the User-Agent. The first header of a name counts; values of headers
%% parse/1 does not read are not looked at. `source' says whether any hint
%% was taken.
%%
%% Every key is always present; what is unknown is `undefined' (`unknown'
%% for the device type). `major' is the leading number of the version as an
%% integer. `bot' is true for crawlers, fetchers, monitors, HTTP libraries
%% and headless browsers, whose name `bot_name' then gives.
%%
%% A User-Agent that is not iodata, a header list that is not a list of
%% pairs, or a name or read value that is not iodata raises `badarg'.
-spec parse(Request :: iodata() | headers()) -> parsed().
parse(_Request) ->
    erlang:nif_error({not_loaded, ?MODULE}).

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

%% @doc What loading the data files read and lost: for each, the lines
%% read, the entry lines and how many stored their pattern, exact repeats and
%% blank lines (which lose nothing), the losses by kind (`bad_lines',
%% `overlong_lines', `long_patterns', `unstored', `cut_patterns'), their sum
%% `losses' with a one-line `loss_text', and the index's `nodes' and `bytes'.
-spec load_info() -> #{device := file_info(), browser := file_info(), os => file_info()}.
load_info() ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% @doc Loads the native library with the given device and browser files
%% and the configured operating system file (see {@link data_files/0}).
%%
%% Meant for a module whose library could not be loaded at module load
%% time; once the library is loaded it cannot be loaded again into the same
%% module version (`{error, {reload, _}}'). Each path is a binary or a
%% (possibly nested) list of characters and binaries, naming a readable
%% regular file.
-spec load(DeviceFile :: path(), BrowserFile :: path()) -> ok | {error, load_error()}.
load(DeviceFile, BrowserFile) ->
    {_, _, OsFile} = data_files(),
    load(DeviceFile, BrowserFile, OsFile).

%% @doc Loads the native library with the given device, browser and
%% operating system files; like {@link load/2}.
-spec load(DeviceFile :: path(), BrowserFile :: path(), OsFile :: path()) -> ok | {error, load_error()}.
load(DeviceFile, BrowserFile, OsFile) ->
    Files = [{device_file, DeviceFile}, {browser_file, BrowserFile}, {os_file, OsFile}],
    case check_files(Files) of
        {ok, [Device, Browser, Os]} ->
            case erlang:load_nif(filename:join(priv_dir(), "kestrel_nif"), {Device, Browser, Os}) of
                ok ->
                    report_losses([{device, Device}, {browser, Browser}, {os, Os}]),
                    ok;
                {error, {load, Message}} = Error ->
                    load_reason(load_code(Message), Files, Error);
                {error, _} = Error ->
                    Error
            end;
        {error, _} = Error ->
            Error
    end.

%% @doc The device, browser and operating system files the module loads:
%% the application environment's `device_file', `browser_file' and
%% `os_file', else the bundled files.
-spec data_files() -> {path(), path(), path()}.
data_files() ->
    Priv = priv_dir(),
    {application:get_env(kestrel, device_file, filename:join(Priv, "devices.dtree")),
     application:get_env(kestrel, browser_file, filename:join(Priv, "browsers.dtree")),
     application:get_env(kestrel, os_file, filename:join(Priv, "os.dtree"))}.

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
    {DeviceFile, BrowserFile, OsFile} = data_files(),
    case load(DeviceFile, BrowserFile, OsFile) of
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

%% The reason of a native load failure that names a file's limit.
load_reason(4, _, _) -> {error, {memory, enomem}};
load_reason(Code, Files, Error) ->
    Limits = [{7, device_file, node_limit}, {8, browser_file, node_limit}, {9, device_file, data_limit},
              {10, browser_file, data_limit}, {13, os_file, node_limit}, {14, os_file, data_limit}],
    case lists:keyfind(Code, 1, Limits) of
        {_, Which, Limit} -> {error, {Which, proplists:get_value(Which, Files), Limit}};
        false -> Error
    end.

%% One warning per file whose load lost something.
report_losses(Files) ->
    Info = load_info(),
    [logger:warning("kestrel: ~ts loaded with losses: ~ts", [Path, maps:get(loss_text, maps:get(Which, Info))])
     || {Which, Path} <- Files, maps:is_key(Which, Info), maps:get(losses, maps:get(Which, Info)) > 0],
    ok.

%% The paths as binaries, or the problem of the first file that has one.
check_files([]) ->
    {ok, []};
check_files([{Which, Path} | Rest]) ->
    case check_file(Which, Path) of
        {ok, Bin} ->
            case check_files(Rest) of
                {ok, Bins} -> {ok, [Bin | Bins]};
                {error, _} = Error -> Error
            end;
        {error, _} = Error ->
            Error
    end.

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
