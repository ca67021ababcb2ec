%% A user's own pattern files laid over the bundled ones, per kind: an
%% in-house app, an internal uptime monitor, shop-floor kiosks and an own
%% operating system (test/data/local_*.dtree). A local match answers for its
%% kind in parse/1, classify/1 and browser_classify/1, everything else comes
%% from the bundled files exactly as without local files; reloads add and
%% drop local files, a bad one is refused and leaves the data in use, and the
%% environment names them at start.
-module(kestrel_local_files_tests).

-include_lib("eunit/include/eunit.hrl").

-import(kestrel_test_lib, [data/1, bundled/1]).

%% The app's WebView on a kiosk, the monitor, and a desktop of the own
%% system: each matches one local file or more.
-define(APP, <<"Mozilla/5.0 (Linux; Android 13; AcmeKiosk K2 Build/TQ3A.230805.001; wv) AppleWebKit/537.36 "
               "(KHTML, like Gecko) Version/4.0 Chrome/116.0.5845.96 Safari/537.36 AcmeField/4.2">>).
-define(MONITOR, <<"AcmeWatch/1.3 (+https://status.acme.example)">>).
-define(ACME_OS, <<"Mozilla/5.0 (X11; AcmeOS 2.1; x86_64; rv:115.0) Gecko/20100101 Firefox/115.0">>).
%% User-Agents no local file matches.
-define(OTHERS, [<<"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/120.0.0.0 Safari/537.36">>,
                 <<"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                   "Version/17.1 Mobile/15E148 Safari/604.1">>,
                 <<"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)">>,
                 <<"curl/8.2.1">>, <<"Lynx/2.8.9rel.1 libwww-FM/2.14">>, <<>>]).

-define(EXTRA_KEYS, [extra_device_file, extra_browser_file, extra_os_file]).

local() ->
    #{extra_device_file => data("local_devices.dtree"), extra_browser_file => data("local_browsers.dtree"),
      extra_os_file => data("local_os.dtree")}.

none() ->
    maps:map(fun(_, _) -> undefined end, local()).

local_files_test_() ->
    {setup, fun kestrel_test_lib:restore/0,
     fun(_) ->
             [ok = application:unset_env(kestrel, K) || K <- ?EXTRA_KEYS],
             _ = application:stop(kestrel),
             kestrel_test_lib:restore()
     end,
     %% Each test reloads the bundled data several times, which takes a
     %% second or more a reload under the sanitizer build.
     [{timeout, 120, T}
      || T <- [{"a local match answers for its kind, the bundled files for the rest", fun answers/0},
               {"a local file's templates are its own", fun own_templates/0},
               {"reloads add and drop local files; the environment's are kept", fun reloads/0},
               {"a bad local file is refused with its cause, the data kept", fun refused/0},
               {"a local file's losses are logged as a warning", fun losses/0},
               {"the environment's local files at module load and application start", fun at_start/0}]]}.

%% Every answer without local files, then with them.
answers() ->
    ok = kestrel:reload(none()),
    All = [?APP, ?MONITOR, ?ACME_OS | ?OTHERS],
    Before = maps:from_list([{UA, {kestrel:parse(UA), kestrel:classify(UA), kestrel:browser_classify(UA)}}
                             || UA <- All]),
    ok = kestrel:reload(local()),
    Was = fun(UA) -> maps:get(UA, Before) end,

    %% The app: the client and the device from the local files, the system
    %% (which the local os file does not match) from the bundled one.
    #{browser := Browser, device := Device, os := Os, bot := false} = kestrel:parse(?APP),
    ?assertMatch(#{name := <<"AcmeField">>, version := <<"4.2">>, major := 4, engine := <<"Blink">>,
                   type := mobile_app}, Browser),
    ?assertMatch(#{type := desktop, brand := <<"Acme">>, model := <<"K2">>, model_name := <<"Acme Kiosk">>,
                   is_tablet := false}, Device),
    {#{os := OsBefore}, _, _} = Was(?APP),
    ?assertEqual(OsBefore, Os),
    ?assertEqual({ok, [{is_tablet, false}, {device_type, <<"desktop">>}, {model_name, <<"Acme Kiosk">>},
                       {model, <<"K2">>}, {vendor, <<"Acme">>}, {id, <<"acmeKiosk">>}]},
                 kestrel:classify(?APP)),
    ?assertEqual({ok, [{is_crawler, false}, {bot_kind, undefined}, {client_type, <<"mobile_app">>},
                       {engine, <<"Blink">>}, {browser, <<"AcmeField">>}, {id, <<"acmeFieldApp">>}]},
                 kestrel:browser_classify(?APP)),

    %% The monitor: a bot of the local client record; the device and the
    %% system as before.
    Monitor = kestrel:parse(?MONITOR),
    ?assertMatch(#{bot := true, bot_name := <<"AcmeWatch">>, bot_kind := <<"monitor">>,
                   browser := #{name := <<"AcmeWatch">>, version := <<"1.3">>, type := bot}}, Monitor),
    {#{device := DeviceBefore, os := MonitorOsBefore}, ClassifyBefore, _} = Was(?MONITOR),
    ?assertEqual({DeviceBefore, MonitorOsBefore}, {maps:get(device, Monitor), maps:get(os, Monitor)}),
    ?assertEqual(ClassifyBefore, kestrel:classify(?MONITOR)),
    ?assertMatch({ok, [_, {bot_kind, <<"monitor">>} | _]}, kestrel:browser_classify(?MONITOR)),

    %% The own system: only the os part changes.
    AcmeOs = kestrel:parse(?ACME_OS),
    ?assertEqual(#{name => <<"AcmeOS">>, version => <<"2.1">>, major => 2, family => <<"Linux">>},
                 maps:get(os, AcmeOs)),
    {OsUaBefore, _, _} = Was(?ACME_OS),
    ?assertEqual(maps:remove(os, OsUaBefore), maps:remove(os, AcmeOs)),

    %% What no local file matches answers exactly as without them, and the
    %% text-browser rule of classify/1 still comes first.
    [?assertEqual({UA, Was(UA)}, {UA, {kestrel:parse(UA), kestrel:classify(UA), kestrel:browser_classify(UA)}})
     || UA <- ?OTHERS],
    ?assertEqual({ok, [{id, <<"textDevice">>}]}, kestrel:classify(<<"Lynx/2.8.9 AcmeKiosk K2">>)),

    %% Request headers go through the same layers.
    ?assertMatch(#{browser := #{name := <<"AcmeField">>}, device := #{brand := <<"Acme">>}},
                 kestrel:parse(#{<<"User-Agent">> => ?APP, <<"Sec-CH-UA-Mobile">> => <<"?0">>})),
    ok = kestrel:reload(none()).

%% The local browser file has no #$templates line, so "${version}" is a
%% plain value there, while the bundled browsers.dtree expands its own; and
%% the other way round for a local device file over one without templates.
own_templates() ->
    Plain = kestrel_test_lib:temp_file("plain.dtree",
                                       "#$regex\n\"^acmeplain\";\"acmePlain\";S;;\"browser\"=\"AcmePlain\","
                                       "\"version\"=\"${version}\"\n"),
    try
        ok = kestrel:reload(#{extra_browser_file => Plain}),
        ?assertEqual({ok, [{version, <<"${version}">>}, {browser, <<"AcmePlain">>}, {id, <<"acmePlain">>}]},
                     kestrel:browser_classify(<<"AcmePlain/1.0">>)),
        %% The kiosk's "${field:10}" expands by its own file's directive,
        %% over a device file that has none.
        ok = kestrel:reload(#{device_file => data("behaviour_devices.dtree"), extra_device_file => data("local_devices.dtree")}),
        ?assertMatch({ok, [_, _, _, {model, <<"K9">>} | _]}, kestrel:classify(<<"Mozilla/5.0 (AcmeKiosk K9; Linux)">>))
    after
        ok = file:delete(Plain),
        ok = kestrel:reload(none())
    end.

monitor_name() ->
    maps:get(bot_kind, kestrel:parse(?MONITOR)).

reloads() ->
    Browsers = data("local_browsers.dtree"),
    BrowsersBin = list_to_binary(Browsers),
    ok = kestrel:reload(none()),
    Bundled = monitor_name(),
    ?assertNotEqual(<<"monitor">>, Bundled),
    ?assertEqual([], [K || K <- maps:keys(kestrel:info()), lists:member(K, [extra_device, extra_browser, extra_os])]),

    %% Added by reload/1: listed with its path, version, digest and counts.
    ok = kestrel:reload(#{extra_browser_file => Browsers}),
    ?assertEqual(<<"monitor">>, monitor_name()),
    #{files := Files, extra_browser := Info} = kestrel:info(),
    ?assertEqual(BrowsersBin, maps:get(extra_browser_file, Files)),
    ?assertNot(maps:is_key(extra_device_file, Files)),
    ?assertMatch(#{data_version := <<"acme-clients-3">>, entries := 2, stored := 2, losses := 0}, Info),
    ?assertEqual(kestrel_test_lib:sha256sum(Browsers), maps:get(digest, Info)),
    ?assertEqual(Info, maps:get(extra_browser, kestrel:load_info())),
    ?assertMatch(#{extra_os := #{data_version := undefined}},
                 begin ok = kestrel:reload(local()), kestrel:load_info() end),

    %% Dropped again: a key left out is the environment's local file, none
    %% here, and undefined names none.
    ok = kestrel:reload(#{extra_browser_file => Browsers}),
    ok = kestrel:reload(#{}),
    ?assertEqual(Bundled, monitor_name()),
    ?assertEqual([], [K || K <- maps:keys(kestrel:info()), lists:member(K, [extra_device, extra_browser, extra_os])]),
    ok = kestrel:reload(#{extra_browser_file => Browsers, extra_os_file => data("local_os.dtree")}),
    ok = kestrel:reload(#{extra_browser_file => undefined, extra_os_file => data("local_os.dtree")}),
    ?assertEqual(Bundled, monitor_name()),
    ?assertNot(maps:is_key(extra_browser, kestrel:info())),
    ?assertMatch(#{extra_os := _}, kestrel:info()),

    %% A local file of the environment stays through reload/0 and reloads of
    %% other files, until a reload names it undefined; the tuple forms load
    %% their files alone.
    ok = application:set_env(kestrel, extra_browser_file, Browsers),
    try
        ok = kestrel:reload(),
        ?assertEqual(<<"monitor">>, monitor_name()),
        ok = kestrel:reload(#{device_file => bundled("devices.dtree")}),
        ?assertEqual(<<"monitor">>, monitor_name()),
        ok = kestrel:load(bundled("devices.dtree"), bundled("browsers.dtree"), bundled("os.dtree")),
        ?assertEqual(<<"monitor">>, monitor_name()),
        ok = kestrel:reload(#{extra_browser_file => undefined}),
        ?assertEqual(Bundled, monitor_name()),
        ok = kestrel:reload(),
        ?assertEqual(<<"monitor">>, monitor_name()),
        ok = kestrel:reload({bundled("devices.dtree"), bundled("browsers.dtree"), bundled("os.dtree")}),
        ?assertEqual(Bundled, monitor_name())
    after
        ok = application:unset_env(kestrel, extra_browser_file),
        ok = kestrel:reload()
    end.

refused() ->
    Dir = filename:dirname(data("local_browsers.dtree")),
    Missing = kestrel_test_lib:missing_file(),
    Binary = kestrel_test_lib:temp_file("binary.dtree", <<"acmewatch;x;S;;\n", 0, 1, 2, 255, "\n">>),
    Comments = kestrel_test_lib:temp_file("comments.dtree", <<"# nothing but a comment\n#$regex\n">>),
    Cases = [{extra_browser_file, Missing, enoent},
             {extra_device_file, Dir, eisdir},
             {extra_os_file, 42, badarg},
             {extra_browser_file, Binary, nothing_loaded},
             {extra_device_file, Comments, nothing_loaded},
             {extra_os_file, Binary, nothing_loaded}],
    try
        ok = kestrel:reload(local()),
        Info = kestrel:info(),
        [begin
             ?assertEqual({Which, {error, {Which, Path, Why}}}, {Which, kestrel:reload(#{Which => Path})}),
             %% The data set in use, local files and all, is the one before.
             ?assertEqual(<<"monitor">>, monitor_name()),
             ?assertEqual(Info, kestrel:info())
         end || {Which, Path, Why} <- Cases]
    after
        ok = file:delete(Binary),
        ok = file:delete(Comments),
        ok = kestrel:reload(none())
    end.

%% Through the handler of the application's tests, which sends each report
%% to this process.
losses() ->
    {ok, Good} = file:read_file(data("local_browsers.dtree")),
    Lossy = kestrel_test_lib:temp_file("lossy.dtree", [Good, <<"no separator on this line\n">>]),
    ok = logger:add_handler(?MODULE, kestrel_app_tests, #{config => #{pid => self()}}),
    try
        ok = kestrel:reload(#{extra_browser_file => Lossy}),
        ?assertMatch(#{extra_browser := #{bad_lines := 1, losses := 1}}, kestrel:info()),
        Warnings = [T || {kestrel_log, warning, T} <- flush()],
        ?assertMatch([_], [T || T <- Warnings, binary:match(T, list_to_binary(Lossy)) =/= nomatch,
                                binary:match(T, <<"loaded with losses">>) =/= nomatch])
    after
        _ = logger:remove_handler(?MODULE),
        ok = file:delete(Lossy),
        ok = kestrel:reload(none())
    end.

flush() ->
    receive
        {kestrel_log, _, _} = M -> [M | flush()]
    after 0 -> []
    end.

%% The environment's local files when the module loads, and when the
%% application starts; a missing one refuses the start, naming it.
at_start() ->
    [ok = application:set_env(kestrel, K, P) || {K, P} <- maps:to_list(local())],
    try
        kestrel_test_lib:remove(),
        {module, kestrel} = code:load_file(kestrel),
        ?assertEqual(<<"monitor">>, monitor_name()),
        ?assertMatch(#{extra_device := _, extra_browser := _, extra_os := _}, kestrel:info()),
        ok = kestrel:reload(none()),
        ?assertEqual(ok, application:start(kestrel)),
        ?assertEqual(<<"monitor">>, monitor_name()),
        ?assertEqual(lists:sort([list_to_binary(P) || P <- maps:values(local())]),
                     lists:sort([P || {K, P} <- maps:to_list(maps:get(files, kestrel:info())), lists:member(K, ?EXTRA_KEYS)])),
        ok = application:stop(kestrel),
        Missing = kestrel_test_lib:missing_file(),
        ok = application:set_env(kestrel, extra_device_file, Missing),
        ?assertMatch({error, {{extra_device_file, Missing, enoent}, _}}, application:start(kestrel))
    after
        [ok = application:unset_env(kestrel, K) || K <- ?EXTRA_KEYS],
        _ = application:stop(kestrel),
        kestrel_test_lib:restore()
    end.
