%% @doc User-Agent classification through a native pattern classifier.
%%
%% The module is backed by the NIF library `kestrel_nif' in the
%% application's `priv' directory and three dtree pattern files: a device
%% file for {@link classify/1}, a browser file for {@link browser_classify/1}
%% and an operating system file, all three used by {@link parse/1}. The
%% files are taken from the application environment of `kestrel'
%% (`device_file', `browser_file', `os_file'), each defaulting to the bundled
%% `priv/devices.dtree', `priv/browsers.dtree' and `priv/os.dtree'.
%%
%% == Local patterns ==
%% Patterns of one's own (an in-house app, an internal monitor) go in files
%% of one's own, one per kind, laid over the bundled files: the environment
%% keys `extra_device_file', `extra_browser_file' and `extra_os_file' (absent
%% or `undefined': no local file of that kind). For each kind on its own the
%% local file is classified first; when it matches (its winner is not its
%% error record), its record answers for that kind, else the file below it
%% answers, exactly as without a local file. This holds for {@link parse/1}
%% (the device's, the client's and the system's fields each from one record
%% alone) and for {@link classify/1} and {@link browser_classify/1}, which
%% answer the local record's attributes; the text-browser rule of
%% {@link classify/1} comes first, as without local files. A local file is
%% loaded, refused and reported like the others, and it belongs to the data
%% set it was loaded with: a reload publishes all files at once, and a local
%% file that fails fails the reload. docs/local-patterns.md gives the rule
%% in full.
%%
%% == Results ==
%% {@link classify/1} and {@link browser_classify/1} return `{ok,
%% Attributes}': the attributes of the class that won, as `{Key, Value}'
%% tuples in reverse file order, ending with `{id, Id}'. Keys are atoms.
%% Values are
%% <ul>
%%  <li>the atoms `true' and `false' for the texts "true" and "false";</li>
%%  <li>the atom `undefined' for a key that carries no value, and for a value
%%      template that finds nothing in the User-Agent;</li>
%%  <li>the exact non-negative integer for a text of decimal digits (any
%%      length), except under the keys `id' and `model';</li>
%%  <li>a binary for every other text.</li>
%% </ul>
%% A User-Agent that matches nothing gives `{ok, [{id, ErrorId}]}', ErrorId
%% being the error identifier of the file; for the bundled files
%% `<<"unknown">>'. {@link classify/1} answers text-only browsers (a
%% User-Agent starting with "Lynx", or containing "Series60/" or
%% "Series50/") with `{ok, [{id, <<"textDevice">>}]}'.
%%
%% == Data and reloading ==
%% A load builds every result the files can produce once, and the native
%% library keeps the data with those results; a call copies its result into
%% the caller's heap. {@link reload/0} and {@link reload/1} swap in new data
%% while calls go on, on all schedulers: a call answers from the data it
%% started with, and the data a reload replaced is freed as soon as the
%% calls inside it have returned, so a reload costs the load of its files
%% and no pass of the runtime over its processes. A reload reads the files
%% on a dirty I/O scheduler. A failed reload keeps the old data.
%%
%% Reloads are serialised: one runs at a time, and the requests that arrive
%% meanwhile are coalesced into one reload of the latest of them, whose
%% outcome each of their callers gets. At most two data sets are alive
%% however often reloads come: the current one, and either the one being
%% loaded or the one just replaced.
%%
%% User-Agents longer than 16 KB are classified on a dirty CPU scheduler,
%% with the same result.
%%
%% == Loading ==
%% When the module is loaded it loads the native library with the
%% configured files. If those cannot be loaded at the first module load, a
%% warning is logged, the library is loaded with the bundled files so that
%% the native part is there, but no data is published: every call raises
%% `{not_loaded, kestrel}' until {@link load/2} or {@link reload/1} loads
%% good files. A new version of the module whose files cannot be loaded is
%% refused, so the running version and its data stay in place. After an
%% upgrade every version of the module answers from the data loaded last.
%%
%% A file that loads but loses something (lines the loader skips, patterns
%% it cannot store) is reported with a warning through `logger';
%% {@link load_info/0} and {@link info/0} give the counts.
%%
%% Native load failures appear in the error tuple of `erlang:load_nif/2'
%% as a code (the table is c_src/kestrel_load_codes.h): 1 the load information is not a 2-, 3- or 6-tuple, 2, 3 and
%% 11 the device, browser or operating system path is not iodata, 4 out of
%% memory, 5, 6 and 12 the device, browser or operating system file cannot
%% be loaded, 7, 8 and 13 it needs more than the 65,535 nodes of a pattern
%% tree, 9, 10 and 14 more than its 512 data slabs, 15, 16 and 17 it is not
%% a dtree file (it holds a NUL byte, or nothing or almost nothing of it
%% loads: no entry line stores a pattern, or the lines lost are more than
%% nine times those that store theirs); 18 to 32 the same for the local
%% files, in the same order (a path that is not iodata, then a file that
%% cannot be loaded, the node limit, the data limit, not a dtree file; each
%% for the device, browser and operating system file). The functions of this
%% module check the paths first and name the problem instead
%% (`{device_file, Path, enoent}', `{browser_file, Path, node_limit}',
%% `{os_file, Path, data_limit}', `{extra_browser_file, Path,
%% nothing_loaded}', `{memory, enomem}').
-module(kestrel).

-export([parse/1, classify/1, browser_classify/1,
         reload/0, reload/1, load/2, load/3, info/0, load_info/0, data_files/0, priv_dir/0]).

-on_load(init/0).

-include_lib("kernel/include/file.hrl").

%% The environment keys and reload/1 map keys of the local files, in the
%% order of the native load information.
-define(EXTRA_FILES, [extra_device_file, extra_browser_file, extra_os_file]).

-type value() :: binary() | non_neg_integer() | boolean() | undefined.
-type attribute() :: {atom() | binary(), value()}.
-type path() :: binary() | string().
-type file_kind() :: device_file | browser_file | os_file
                   | extra_device_file | extra_browser_file | extra_os_file.
-type load_error() ::
        {file_kind(), term(), file:posix() | badarg | not_regular | node_limit | data_limit | unreadable
                              | nothing_loaded}
      | {memory, enomem}
      | {not_loaded, kestrel}
      | {load | load_failed | upgrade | bad_lib | old_code, string()}.
-type file_info() :: #{lines := non_neg_integer(), entries := non_neg_integer(),
                       stored := non_neg_integer(), duplicates := non_neg_integer(),
                       blank_lines := non_neg_integer(), bad_lines := non_neg_integer(),
                       overlong_lines := non_neg_integer(), long_patterns := non_neg_integer(),
                       unstored := non_neg_integer(), cut_patterns := non_neg_integer(),
                       losses := non_neg_integer(), loss_text := binary(),
                       nodes := non_neg_integer(), bytes := non_neg_integer(),
                       data_version := binary() | undefined, digest := binary()}.
-type files() :: #{device_file => path(), browser_file => path(), os_file => path(),
                   extra_device_file => path() | undefined, extra_browser_file => path() | undefined,
                   extra_os_file => path() | undefined}
               | {path(), path()} | {path(), path(), path()}.
-type info() :: #{files := #{device_file := binary(), browser_file := binary(), os_file => binary(),
                             extra_device_file => binary(), extra_browser_file => binary(),
                             extra_os_file => binary()},
                  loaded_at := integer(),
                  device := file_info(), browser := file_info(), os => file_info(),
                  extra_device => file_info(), extra_browser => file_info(), extra_os => file_info()}.
-type text() :: binary() | undefined.
-type device_type() :: smartphone | feature_phone | tablet | desktop | tv | console | wearable | ereader
                     | car | media_player | camera | bot | unknown.
-type client_type() :: browser | mobile_app | in_app_browser | webview | library | feed_reader
                     | media_player | email_client | bot.
-type browser() :: #{name := text(), version := text(), major := non_neg_integer() | undefined,
                     engine := text(), engine_version := text(), type := client_type() | undefined}.
-type os() :: #{name := text(), version := text(), major := non_neg_integer() | undefined,
                family := text()}.
-type device() :: #{type := device_type(), brand := text(), model := text(), model_name := text(),
                    cpu := text(), is_mobile := boolean(), is_tablet := boolean()}.
-type parsed() :: #{browser := browser(), os := os(), device := device(),
                    bot := boolean(), bot_kind := text(), bot_name := text(), source := ua | client_hints}.
-type headers() :: #{iodata() => iodata()} | [{iodata(), iodata()}].

-export_type([value/0, attribute/0, path/0, file_kind/0, load_error/0, file_info/0, files/0, info/0,
              text/0, device_type/0, client_type/0, browser/0, os/0, device/0, parsed/0, headers/0]).

%% ---- calls ------------------------------------------------------------------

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
%% through the device patterns, its brand, and `Sec-CH-UA-Arch' with
%% `Sec-CH-UA-Bitness' for `cpu'. A hint that does not parse as
%% the structured field it should be is ignored, and so is a brand of
%% blanks. Where a hint contradicts the User-Agent the hint wins, except over
%% what the User-Agent proves: a bot it names stays that bot, with its
%% `bot_name', browser and device type, whatever the hints say (any client
%% can send them). A headless brand in the hints (`HeadlessChrome') makes the
%% answer a bot of that name. Everything a hint does not say comes from
%% the User-Agent. The first header of a name counts; values of headers
%% parse/1 does not read are not looked at. `source' says whether any hint
%% was taken.
%%
%% Every key is always present; what is unknown is `undefined' (`unknown'
%% for the device type). `major' is the leading number of the version as an
%% integer. `bot' is true for crawlers, fetchers, monitors, HTTP libraries
%% and headless browsers, whose name `bot_name' then gives; `bot_kind' is
%% the kind of automated client where the client data knows it (`crawler',
%% `fetcher', `library', ...), and `model_name' the device's marketing name
%% where the device data knows it. `engine_version' is the version the
%% engine's own token writes (Blink's is the `Chrome/' token's, WebKit's
%% `AppleWebKit/', Gecko's `rv:', Trident's `Trident/'), with no `major' of
%% its own; `cpu' the architecture: `amd64', `ia32', `arm64', `arm',
%% `ppc64', `ppc', `sparc', `mips' or `riscv64'.
%%
%% A User-Agent that is not iodata, a header list that is not a list of
%% pairs, or a name or read value that is not iodata raises `badarg'.
-spec parse(Request :: iodata() | headers()) -> parsed().
parse(Request) ->
    parsed(parse_data(request(Request))).

%% The native part answers a flat tuple; maps of literal keys are cheapest
%% built here. parsed/1 is expanded from the answer's field table
%% (c_src/morvik/morvik_fields.h).
-include("kestrel_fields.hrl").

%% Headers as they are; a User-Agent given as a list flattened here, where
%% flattening yields on long input.
request(Request) when is_binary(Request); is_map(Request) -> Request;
request([{_, _} | _] = Headers) -> Headers;
request(UserAgent) -> text(UserAgent).

%% @doc Classifies a User-Agent against the device patterns.
%%
%% `UserAgent' is iodata; an embedded NUL byte ends the text. Anything else
%% raises `badarg'. Keys are atoms, except that a key longer than 255
%% characters is a binary.
-spec classify(UserAgent :: iodata()) -> {ok, [attribute()]}.
classify(UserAgent) ->
    classify_data(text(UserAgent)).

%% @doc Classifies a User-Agent against the browser patterns.
%%
%% Like {@link classify/1}, without the text-browser rule.
-spec browser_classify(UserAgent :: iodata()) -> {ok, [attribute()]}.
browser_classify(UserAgent) ->
    browser_classify_data(text(UserAgent)).

%% iodata as the binary the library reads; iolist_to_binary/1 yields on long
%% input, so a long list is flattened without holding the scheduler.
text(UserAgent) when is_binary(UserAgent) -> UserAgent;
text(UserAgent) -> iolist_to_binary(UserAgent).

%% ---- data -----------------------------------------------------------------------

%% @doc Loads the configured files ({@link data_files/0}, and the local
%% files the environment names) again and swaps them in; see
%% {@link reload/1}.
-spec reload() -> ok | {error, load_error()}.
reload() ->
    reload(#{}).

%% @doc Loads the given files and swaps them in while calls go on.
%%
%% `Files' is a map of `device_file', `browser_file' and `os_file' and of
%% the local files `extra_device_file', `extra_browser_file' and
%% `extra_os_file' (a file not named is the configured one, and a local
%% file not named the one the environment names, if any; a local file
%% given as `undefined' is none, which is how a reload drops a configured
%% one), or a tuple `{DeviceFile, BrowserFile}' (no operating system file:
%% parse/1 then knows no system) or `{DeviceFile, BrowserFile, OsFile}',
%% both without local files. Each path is a binary or a (possibly nested)
%% list of characters and binaries naming a readable regular file. All
%% files are loaded into one data set and published together; on any error,
%% a local file's included, the data loaded before stays in use.
-spec reload(Files :: files()) -> ok | {error, load_error()}.
reload(Files) when is_map(Files) ->
    {Device, Browser, Os} = data_files(),
    Configured = extra_files(),
    Local = [{Which, Path} || Which <- ?EXTRA_FILES,
                              Path <- [maps:get(Which, Files, proplists:get_value(Which, Configured))],
                              Path =/= undefined],
    serialised_reload([{device_file, maps:get(device_file, Files, Device)},
                       {browser_file, maps:get(browser_file, Files, Browser)},
                       {os_file, maps:get(os_file, Files, Os)} | Local]);
reload(Files) when is_tuple(Files), tuple_size(Files) =:= 2; is_tuple(Files), tuple_size(Files) =:= 3 ->
    serialised_reload(lists:zip(lists:sublist([device_file, browser_file, os_file], tuple_size(Files)),
                                tuple_to_list(Files)));
reload(Files) ->
    erlang:error(badarg, [Files]).

%% ---- serialised reloads ----------------------------------------------------------
%%
%% One process, registered as kestrel_reloader while it has work, runs every
%% reload: one at a time, and the requests that arrive while one runs are
%% coalesced into one reload of the latest of them, whose outcome each of
%% their callers gets. The process leaves when it has nothing more to do,
%% so it never keeps an old version of this module running.

-define(RELOADER, kestrel_reloader).

serialised_reload(Files) ->
    Pid = reloader(),
    Ref = erlang:monitor(process, Pid),
    Pid ! {reload, self(), Ref, Files},
    receive
        {Ref, Result} ->
            erlang:demonitor(Ref, [flush]),
            Result;
        {'DOWN', Ref, process, Pid, normal} ->
            %% It left, idle, before it saw the request: ask its successor.
            serialised_reload(Files);
        {'DOWN', Ref, process, Pid, Reason} ->
            {error, {load_failed, lists:flatten(io_lib:format("reloader exited: ~tp", [Reason]))}}
    end.

reloader() ->
    case whereis(?RELOADER) of
        undefined ->
            Pid = spawn_opt(fun reloader_start/0, [{priority, high}]),
            try register(?RELOADER, Pid) of
                true -> Pid
            catch
                error:badarg ->
                    exit(Pid, kill),
                    reloader()
            end;
        Pid ->
            Pid
    end.

%% The reloader runs at high priority, and checks the files without the
%% file server: under a full load of callers a reload is a few short steps
%% (checking each file, then the load on a dirty scheduler), and at normal
%% priority each would wait for a turn behind every busy process.
reloader_start() ->
    receive
        {reload, _, _, _} = First -> reloader_loop([First])
    after 5000 ->
        ok
    end.

%% Runs the latest of the requests in Batch and answers them all; then the
%% requests that came meanwhile, the same way; leaves when none came.
reloader_loop(Batch) ->
    {reload, _, _, Files} = lists:last(Batch),
    Result = load_files(Files),
    _ = [From ! {Ref, Result} || {reload, From, Ref, _} <- Batch],
    case pending([]) of
        [] -> ok;
        More -> reloader_loop(More)
    end.

pending(Acc) ->
    receive
        {reload, _, _, _} = Request -> pending([Request | Acc])
    after 0 ->
        lists:reverse(Acc)
    end.

%% Loads and publishes the files Named, [{Which, Path}].
load_files(Named) ->
    case check_files(Named) of
        {ok, Files} ->
            try load_data(load_information(Files), maps:from_list(Files)) of
                {ok, Info} ->
                    report_losses(Files, Info);
                {error, Code} ->
                    {error, load_reason(Code, Named)}
            catch
                error:{not_loaded, ?MODULE} -> {error, {not_loaded, ?MODULE}}
            end;
        {error, _} = Error ->
            Error
    end.

%% @doc Loads the given device and browser files with the configured
%% operating system file; a form of {@link reload/1}.
-spec load(DeviceFile :: path(), BrowserFile :: path()) -> ok | {error, load_error()}.
load(DeviceFile, BrowserFile) ->
    reload(#{device_file => DeviceFile, browser_file => BrowserFile}).

%% @doc Loads the given device, browser and operating system files, with
%% the configured local files; a form of {@link reload/1}.
-spec load(DeviceFile :: path(), BrowserFile :: path(), OsFile :: path()) -> ok | {error, load_error()}.
load(DeviceFile, BrowserFile, OsFile) ->
    reload(#{device_file => DeviceFile, browser_file => BrowserFile, os_file => OsFile}).

%% @doc Which files are loaded, since when (`loaded_at', Erlang system time
%% in milliseconds), and for each what its load read and lost (see
%% {@link load_info/0}). Local files appear, under `files' and as
%% `extra_device', `extra_browser' and `extra_os', only when they are
%% loaded. An empty map while nothing is loaded.
-spec info() -> info() | #{}.
info() ->
    case data_info() of
        undefined -> #{};
        Info -> Info
    end.

%% @doc What loading the data files read and lost: for each, the lines
%% read, the entry lines and how many stored their pattern, exact repeats and
%% blank lines (which lose nothing), the losses by kind (`bad_lines',
%% `overlong_lines', `long_patterns', `unstored', `cut_patterns'), their sum
%% `losses' with a one-line `loss_text', and the index's `nodes' and `bytes';
%% the data's version, as the file's `# data-version: V' comment line names
%% it (`undefined' without one), and the file's `digest': the SHA-256 of its
%% bytes as 64 lower-case hex digits, which tells data sets apart (two nodes
%% with the same digests run the same data). Local files loaded over them
%% come as `extra_device', `extra_browser' and `extra_os'. Raises
%% `{not_loaded, kestrel}' while nothing is loaded.
-spec load_info() -> #{device := file_info(), browser := file_info(), os => file_info(),
                       extra_device => file_info(), extra_browser => file_info(), extra_os => file_info()}.
load_info() ->
    Info = case data_info() of
               undefined -> erlang:error({not_loaded, ?MODULE});
               Published -> Published
           end,
    maps:with([device, browser, os, extra_device, extra_browser, extra_os], Info).

%% @doc The device, browser and operating system files the module loads:
%% the application environment's `device_file', `browser_file' and
%% `os_file', else the bundled files.
-spec data_files() -> {path(), path(), path()}.
data_files() ->
    Priv = priv_dir(),
    {application:get_env(kestrel, device_file, filename:join(Priv, "devices.dtree")),
     application:get_env(kestrel, browser_file, filename:join(Priv, "browsers.dtree")),
     application:get_env(kestrel, os_file, filename:join(Priv, "os.dtree"))}.

%% The local files the environment names, [{Which, Path}] in the order of
%% ?EXTRA_FILES; a key absent or undefined names none.
extra_files() ->
    [{Which, Path} || Which <- ?EXTRA_FILES, Path <- [application:get_env(kestrel, Which, undefined)],
                      Path =/= undefined].

%% The directory is asked of the code server once, when the module loads,
%% and kept: under many busy processes each question to that server waits
%% for its turn behind them all, which would add seconds to every reload/0.
%% Putting the same value again, as each load of the module from the same
%% place does, changes nothing.
-define(PRIV_DIR, {?MODULE, priv_dir}).

%% @doc The directory of the native library and the bundled data: the
%% application's priv directory, or `../priv' next to this module's object
%% file in a plain checkout, as it was when this module was loaded.
-spec priv_dir() -> file:filename().
priv_dir() ->
    case persistent_term:get(?PRIV_DIR, undefined) of
        undefined -> find_priv_dir();
        Dir -> Dir
    end.

keep_priv_dir() ->
    persistent_term:put(?PRIV_DIR, find_priv_dir()).

find_priv_dir() ->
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

%% ---- native functions --------------------------------------------------------------

%% Each raises {not_loaded, kestrel} while no data is published.
classify_data(_UserAgent) ->
    erlang:nif_error({not_loaded, ?MODULE}).

browser_classify_data(_UserAgent) ->
    erlang:nif_error({not_loaded, ?MODULE}).

parse_data(_Request) ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% Publishes the data the library was loaded with: {ok, Info}.
initial_data(_Files) ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% Frees the data the library was loaded with, unpublished, and withdraws
%% what is published.
discard_data() ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% Loads and publishes a data set: {ok, Info} or {error, Code}.
load_data(_LoadInformation, _Files) ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% What info/0 answers, or undefined while nothing is published.
data_info() ->
    erlang:nif_error({not_loaded, ?MODULE}).

%% ---- internal ---------------------------------------------------------------

init() ->
    %% During on_load the module counts as loaded only if an earlier version
    %% is running: then a failure must refuse the new version.
    Upgrade = erlang:module_loaded(?MODULE),
    keep_priv_dir(),
    {Device, Browser, Os} = data_files(),
    Named = [{device_file, Device}, {browser_file, Browser}, {os_file, Os} | extra_files()],
    case load_library(Named) of
        {ok, Files} ->
            {ok, Info} = initial_data(maps:from_list(Files)),
            report_losses(Files, Info);
        {error, _} = Error when Upgrade ->
            Error;
        {error, Reason} ->
            logger:warning("kestrel: data not loaded: ~tp", [Reason]),
            %% The bundled files give the module its native part, so that
            %% load/2 and reload/1 can load good files later; no data is
            %% published, not even what an old version left.
            Priv = priv_dir(),
            Bundled = [{device_file, filename:join(Priv, "devices.dtree")},
                       {browser_file, filename:join(Priv, "browsers.dtree")},
                       {os_file, filename:join(Priv, "os.dtree")}],
            case load_library(Bundled) of
                {ok, _} -> discard_data();
                {error, Again} -> logger:warning("kestrel: native classifier not loaded: ~tp", [Again])
            end,
            ok
    end.

%% Loads the native library with the given files; the paths as binaries.
load_library(Named) ->
    case check_files(Named) of
        {ok, Files} ->
            case erlang:load_nif(filename:join(priv_dir(), "kestrel_nif"), load_information(Files)) of
                ok -> {ok, Files};
                {error, {load, Message}} = Error -> {error, load_reason(load_code(Message), Named, Error)};
                {error, Other} -> {error, Other}
            end;
        {error, _} = Error ->
            Error
    end.

%% The native library's load information for the checked files Paths,
%% [{Which, Binary}]: {Device, Browser[, Os]}, or with local files {Device,
%% Browser, Os, LocalDevice, LocalBrowser, LocalOs}, a local file not named
%% being undefined. Local files come only with an operating system file (the
%% map form of reload/1 always names one).
load_information(Paths) ->
    Bundled = [P || {W, P} <- Paths, not lists:member(W, ?EXTRA_FILES)],
    case [proplists:get_value(W, Paths, undefined) || W <- ?EXTRA_FILES] of
        [undefined, undefined, undefined] -> list_to_tuple(Bundled);
        Local -> list_to_tuple(Bundled ++ Local)
    end.

%% The code of a failed native load, from the runtime's message
%% "Library load-call unsuccessful (N).".
load_code(Message) ->
    case re:run(Message, "\\(([0-9]+)\\)", [{capture, all_but_first, list}]) of
        {match, [Digits]} -> list_to_integer(Digits);
        nomatch -> undefined
    end.

load_reason(Code, Named) ->
    load_reason(Code, Named, {load, lists:flatten(io_lib:format("load code ~b", [Code]))}).

%% The reason of a failed load by its code (kestrel_load_codes.hrl), naming
%% the file it is about.
load_reason(Code, Named, Otherwise) ->
    case load_code_reason(Code) of
        {memory, Why} -> {memory, Why};
        {none, _} -> Otherwise;
        {Which, Why} -> {Which, proplists:get_value(Which, Named), Why};
        undefined -> Otherwise
    end.

%% The native library's load codes, from c_src/kestrel_load_codes.h.
-include("kestrel_load_codes.hrl").

%% One warning per file whose load lost something.
report_losses(Files, Info) ->
    Kinds = [{device_file, device}, {browser_file, browser}, {os_file, os},
             {extra_device_file, extra_device}, {extra_browser_file, extra_browser}, {extra_os_file, extra_os}],
    [logger:warning("kestrel: ~ts loaded with losses: ~ts", [Path, maps:get(loss_text, maps:get(Key, Info))])
     || {Which, Path} <- Files, {W, Key} <- Kinds, W =:= Which, maps:is_key(Key, Info),
        maps:get(losses, maps:get(Key, Info)) > 0],
    ok.

%% The files with their paths as binaries, [{Which, Binary}], or the
%% problem of the first file that has one.
check_files([]) ->
    {ok, []};
check_files([{Which, Path} | Rest]) ->
    case check_file(Which, Path) of
        {ok, Bin} ->
            case check_files(Rest) of
                {ok, Checked} -> {ok, [{Which, Bin} | Checked]};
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
            case file:read_file_info(Bin, [raw]) of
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
