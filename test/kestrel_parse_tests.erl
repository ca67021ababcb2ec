%% parse/1 against the small template files of test/data: the map it
%% returns for User-Agents and for request headers, Client Hints winning
%% over the User-Agent, templates in classify/1 and browser_classify/1, and
%% the input it refuses or survives.
-module(kestrel_parse_tests).

-include_lib("eunit/include/eunit.hrl").

-import(kestrel_test_lib, [parsed_browser/5, parsed_os/4, parsed_device/5, data/1, raw_load/1, fresh_copy/0]).

parse_test_() ->
    {setup,
     fun() ->
             fresh_copy(),
             ok = raw_load({data("parse_devices.dtree"), data("parse_browsers.dtree"), data("parse_os.dtree")})
     end,
     fun(_) -> kestrel_test_lib:restore() end,
     fun(_) ->
             [{"User-Agents", user_agents()},
              {"headers", headers()},
              {"Client Hints", client_hints()},
              {"templates in classify/1 and browser_classify/1", templates()},
              {"refused input", refused()},
              {"odd and huge input", odd_input()},
              {"duplicate headers", duplicate_headers()},
              {timeout, 300, {"huge headers hold no normal scheduler", fun huge_headers/0}},
              {"two files: no operating system", fun two_files/0}]
     end}.

-define(CHROME_ANDROID,
        "Mozilla/5.0 (Linux; Android 13; SM-G991B) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/116.0.5845.96 Mobile Safari/537.36").
-define(REDUCED,
        "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/116.0.0.0 Mobile Safari/537.36").
-define(GOOGLEBOT_SMARTPHONE,
        "Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.6367.60 Mobile Safari/537.36 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)").
-define(WINDOWS,
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/116.0.0.0 Safari/537.36").

result(Browser, Os, Device, Bot, BotName, Source) ->
    #{browser => Browser, os => Os, device => Device, bot => Bot, bot_kind => undefined, bot_name => BotName,
      source => Source}.

%% A result whose device record names its model, or whose client record
%% names the kind of bot.
with_model_name(#{device := Device} = Result, Name) -> Result#{device := Device#{model_name := Name}}.
with_bot_kind(Result, Kind) -> Result#{bot_kind := Kind}.

-define(NO_OS, #{name => undefined, version => undefined, major => undefined, family => undefined}).

user_agents() ->
    Cases =
        [{"Chrome on a Samsung phone", ?CHROME_ANDROID,
          result(parsed_browser(<<"Chrome">>, <<"116.0.5845.96">>, 116, <<"Blink">>, browser),
                 parsed_os(<<"Android">>, <<"13">>, 13, <<"Android">>),
                 parsed_device(smartphone, <<"Samsung">>, <<"SM-G991B">>, true, false), false, undefined, ua)},
         {"Safari on an iPhone: the version after Version/",
          "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/16.6 Mobile/15E148 Safari/604.1",
          with_model_name(
            result(parsed_browser(<<"Safari">>, <<"16.6">>, 16, <<"WebKit">>, browser), parsed_os(<<"iOS">>, <<"16.6">>, 16, <<"iOS">>),
                   parsed_device(smartphone, <<"Apple">>, <<"iPhone">>, true, false), false, undefined, ua),
            <<"iPhone">>)},
         {"Edge on Windows: the marketing name", ?WINDOWS ++ " Edg/116.0.1938.69",
          result(parsed_browser(<<"Edge">>, <<"116.0.1938.69">>, 116, <<"Blink">>, browser),
                 parsed_os(<<"Windows">>, <<"10 or later">>, 10, <<"Windows">>),
                 parsed_device(desktop, undefined, undefined, false, false), false, undefined, ua)},
         {"a Pixel by its field", "Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro Build/UQ1A) Chrome/120.0.0.0 Mobile",
          with_model_name(
            result(parsed_browser(<<"Chrome">>, <<"120.0.0.0">>, 120, <<"Blink">>, browser),
                   parsed_os(<<"Android">>, <<"14">>, 14, <<"Android">>),
                   parsed_device(smartphone, <<"Google">>, <<"Pixel 8 Pro">>, true, false), false, undefined, ua),
            <<"Pixel 8 Pro">>)},
         {"a tablet", "Mozilla/5.0 (Linux; Android 12; SM-T870) Chrome/110.0.0.0 Safari/537.36",
          result(parsed_browser(<<"Chrome">>, <<"110.0.0.0">>, 110, <<"Blink">>, browser),
                 parsed_os(<<"Android">>, <<"12">>, 12, <<"Android">>),
                 parsed_device(tablet, <<"Samsung">>, <<"SM-T870">>, false, true), false, undefined, ua)},
         {"a crawler", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
          with_bot_kind(result(parsed_browser(<<"Googlebot">>, <<"2.1">>, 2, undefined, bot), ?NO_OS,
                               parsed_device(bot, undefined, undefined, false, false), true, <<"Googlebot">>, ua),
                        <<"crawler">>)},
         {"a library", "curl/8.2.1",
          with_bot_kind(result(parsed_browser(<<"curl">>, <<"8.2.1">>, 8, undefined, library), ?NO_OS,
                               parsed_device(unknown, undefined, undefined, false, false), true, <<"curl">>, ua),
                        <<"library">>)},
         {"values outside the vocabulary", "AcmeWeird 7.1",
          result(parsed_browser(<<"Weird">>, <<"7.1">>, 7, undefined, undefined), ?NO_OS,
                 parsed_device(unknown, <<"Acme">>, <<"7.1">>, false, false), false, undefined, ua)},
         {"nothing known", "???",
          result(parsed_browser(undefined, undefined, undefined, undefined, undefined), ?NO_OS,
                 parsed_device(unknown, undefined, undefined, false, false), false, undefined, ua)},
         {"empty", "",
          result(parsed_browser(undefined, undefined, undefined, undefined, undefined), ?NO_OS,
                 parsed_device(unknown, undefined, undefined, false, false), false, undefined, ua)}],
    [{Name, ?_assertEqual(Expect, kestrel:parse(UA))} || {Name, UA, Expect} <- Cases] ++
        [{"iodata forms give the same map",
          ?_assertEqual(kestrel:parse(list_to_binary(?CHROME_ANDROID)),
                        kestrel:parse(["Mozilla/5.0 ", [<<"(Linux; Android 13; ">>], "SM-G991B) AppleWebKit/537.36 "
                                       "(KHTML, like Gecko) Chrome/116.0.5845.96 Mobile Safari/537.36"]))}].

headers() ->
    Plain = kestrel:parse(<<?CHROME_ANDROID>>),
    Forms = [{"map of binaries", #{<<"user-agent">> => <<?CHROME_ANDROID>>, <<"accept">> => <<"*/*">>}},
             {"names in any case", #{<<"User-Agent">> => <<?CHROME_ANDROID>>}},
             {"list of strings", [{"Accept", "*/*"}, {"USER-AGENT", ?CHROME_ANDROID}]},
             {"Plug-style list", [{<<"host">>, <<"example.org">>}, {<<"user-agent">>, <<?CHROME_ANDROID>>}]},
             {"iodata value", [{<<"user-agent">>, [<<"Mozilla/5.0 (Linux; Android 13; SM-G991B) ">>,
                                                  "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.5845.96 "
                                                  "Mobile Safari/537.36"]}]},
             {"the first of two counts", [{<<"user-agent">>, <<?CHROME_ANDROID>>}, {<<"User-Agent">>, <<"curl/8">>}]},
             {"other headers are not looked at", [{<<"x-odd">>, {not_iodata}}, {<<"user-agent">>, <<?CHROME_ANDROID>>}]}],
    [{Name, ?_assertEqual(Plain, kestrel:parse(H))} || {Name, H} <- Forms] ++
        [{"no User-Agent header", ?_assertEqual(kestrel:parse(<<>>), kestrel:parse(#{<<"accept">> => <<"*/*">>}))},
         {"empty map", ?_assertEqual(kestrel:parse(<<>>), kestrel:parse(#{}))}].

client_hints() ->
    GreaseList = <<"\"Chromium\";v=\"116\", \"Not)A;Brand\";v=\"24\", \"Google Chrome\";v=\"116\"">>,
    FullList = <<"\"Chromium\";v=\"116.0.5845.96\", \"Not)A;Brand\";v=\"24.0.0.0\", "
                 "\"Google Chrome\";v=\"116.0.5845.96\"">>,
    Edge = <<"\"Not/A)Brand\";v=\"99\", \"Microsoft Edge\";v=\"115\", \"Chromium\";v=\"115\"">>,
    H = fun(Extra) -> maps:merge(#{<<"user-agent">> => <<?REDUCED>>}, Extra) end,
    W = fun(Extra) -> maps:merge(#{<<"user-agent">> => <<?WINDOWS>>}, Extra) end,
    Get = fun(Path, Map) -> lists:foldl(fun(K, M) -> maps:get(K, M) end, Map, Path) end,
    Cases = [{"GREASE skipped, Chrome over Chromium", H(#{<<"sec-ch-ua">> => GreaseList}),
              [browser], parsed_browser(<<"Chrome">>, <<"116">>, 116, <<"Blink">>, browser)},
             {"the full version list wins", H(#{<<"sec-ch-ua">> => GreaseList,
                                                 <<"sec-ch-ua-full-version-list">> => FullList}),
              [browser, version], <<"116.0.5845.96">>},
             {"another brand replaces the User-Agent's version", W(#{<<"sec-ch-ua">> => Edge}),
              [browser], parsed_browser(<<"Edge">>, <<"115">>, 115, <<"Blink">>, browser)},
             {"Windows 13.0.0 is Windows 11", W(#{<<"sec-ch-ua-platform">> => <<"\"Windows\"">>,
                                                   <<"sec-ch-ua-platform-version">> => <<"\"13.0.0\"">>}),
              [os], parsed_os(<<"Windows">>, <<"11">>, 11, <<"Windows">>)},
             {"Windows 10.0.0 is Windows 10", W(#{<<"sec-ch-ua-platform">> => <<"\"Windows\"">>,
                                                   <<"sec-ch-ua-platform-version">> => <<"\"10.0.0\"">>}),
              [os, version], <<"10">>},
             {"Android's real version", H(#{<<"sec-ch-ua-platform">> => <<"\"Android\"">>,
                                            <<"sec-ch-ua-platform-version">> => <<"\"14.0.0\"">>}),
              [os], parsed_os(<<"Android">>, <<"14.0.0">>, 14, <<"Android">>)},
             {"a platform the User-Agent did not tell", W(#{<<"sec-ch-ua-platform">> => <<"\"macOS\"">>}),
              [os], parsed_os(<<"macOS">>, undefined, undefined, <<"macOS">>)},
             {"the model and its brand", H(#{<<"sec-ch-ua-model">> => <<"\"SM-S918B\"">>}),
              [device], parsed_device(smartphone, <<"Samsung">>, <<"SM-S918B">>, true, false)},
             {"a model no pattern knows keeps the User-Agent's brand", H(#{<<"sec-ch-ua-model">> => <<"\"K9\"">>}),
              [device], parsed_device(smartphone, undefined, <<"K9">>, true, false)},
             {"mobile ?0 on Android is a tablet", H(#{<<"sec-ch-ua-mobile">> => <<"?0">>}),
              [device], parsed_device(tablet, undefined, undefined, false, true)},
             {"mobile ?1 on Windows", W(#{<<"sec-ch-ua-mobile">> => <<"?1">>}),
              [device], parsed_device(smartphone, undefined, undefined, true, false)},
             {"malformed hints are ignored", H(#{<<"sec-ch-ua">> => <<"\"Chrome\";v=\"1\",">>,
                                                 <<"sec-ch-ua-mobile">> => <<"yes">>,
                                                 <<"sec-ch-ua-platform">> => <<"Windows">>,
                                                 <<"sec-ch-ua-model">> => <<"\"unclosed">>}),
              [], kestrel:parse(<<?REDUCED>>)},
             {"hints with strings for values", H(#{"Sec-CH-UA" => binary_to_list(GreaseList)}),
              [browser, name], <<"Chrome">>},
             {"source", H(#{<<"sec-ch-ua-mobile">> => <<"?1">>}), [source], client_hints},
             {"source without hints", H(#{}), [source], ua},
             %% What the User-Agent proves, the hints do not undo.
             {"a bot keeps its name", #{<<"user-agent">> => <<?GOOGLEBOT_SMARTPHONE>>, <<"sec-ch-ua">> => GreaseList},
              [], kestrel:parse(<<?GOOGLEBOT_SMARTPHONE>>)},
             {"the bot's name", #{<<"user-agent">> => <<?GOOGLEBOT_SMARTPHONE>>, <<"sec-ch-ua">> => GreaseList},
              [bot_name], <<"Googlebot">>},
             {"a headless brand is a bot", H(#{<<"sec-ch-ua">> => <<"\"HeadlessChrome\";v=\"124\"">>}),
              [bot_name], <<"HeadlessChrome">>},
             {"a blank brand is ignored", H(#{<<"sec-ch-ua">> => <<"\" \";v=\"1\"">>}),
              [], kestrel:parse(<<?REDUCED>>)}],
    [{Name, ?_assertEqual(Expect, Get(Path, kestrel:parse(Headers)))} || {Name, Headers, Path, Expect} <- Cases].

templates() ->
    [{"classify/1 expands, an empty expansion is undefined",
      ?_assertEqual({ok, [{is_tablet, false}, {device_type, <<"smartphone">>}, {model, <<"SM-G991B">>},
                          {vendor, <<"Samsung">>}, {id, <<"samsungPhone">>}]},
                    kestrel:classify(?CHROME_ANDROID))},
     {"a template that finds nothing gives undefined",
      ?_assertMatch({ok, [_, _, {model, undefined} | _]}, kestrel:classify("AcmeWeird"))},
     {"browser_classify/1 expands too",
      ?_assertEqual({ok, [{is_crawler, false}, {client_type, <<"browser">>}, {engine, <<"WebKit">>},
                          {version, <<"16.6">>}, {browser, <<"Safari">>}, {id, <<"safari">>}]},
                    kestrel:browser_classify("Version/16.6 Safari/604.1"))},
     {"a key too long for an atom is a binary in a built result too",
      ?_assertEqual({ok, [{vendor, <<"Acme">>}, {binary:copy(<<"k">>, 256), <<"3.1">>}, {id, <<"longKey">>}]},
                    kestrel:classify("AcmeLongKey 3.1"))},
     {"a digit string from a template becomes an integer as any value does",
      ?_assertMatch({ok, [_, _, {model, <<"42">>} | _]}, kestrel:classify("AcmeWeird 42"))}].

refused() ->
    Cases = [{"atom", undefined},
             {"integer", 42},
             {"tuple", {<<"user-agent">>, <<"x">>}},
             {"list of 1-tuples", [{<<"user-agent">>}]},
             {"pair with an atom name", [{'user-agent', <<"x">>}]},
             {"pair with an atom value for a read header", [{<<"user-agent">>, curl}]},
             {"hint with an integer value", [{<<"sec-ch-ua">>, 116}]},
             {"improper header list", [{<<"user-agent">>, <<"x">>} | tail]},
             {"header list with a non-pair", [{<<"user-agent">>, <<"x">>}, <<"accept">>]},
             {"map with a non-iodata key", #{1 => <<"x">>}},
             {"list with an atom (a UA)", ["Mozilla", atom]}],
    [{Name, ?_assertError(badarg, kestrel:parse(Arg))} || {Name, Arg} <- Cases].

%% Of headers whose names differ only in letter case the first counts: a
%% list's first, a map's first key in term order, at any map size.
duplicate_headers() ->
    Upper = <<"User-Agent">>, Lower = <<"user-agent">>,
    Filler = maps:from_list([{integer_to_binary(I), <<"x">>} || I <- lists:seq(1, 40)]),
    Name = fun(M) -> maps:get(name, maps:get(browser, M)) end,
    Both = #{Upper => <<"curl/8.2.1">>, Lower => <<?WINDOWS>>},
    [{"list: the first", ?_assertEqual(<<"curl">>, Name(kestrel:parse([{Lower, <<"curl/8.2.1">>}, {Upper, <<?WINDOWS>>}])))},
     {"small map: the least key", ?_assertEqual(<<"curl">>, Name(kestrel:parse(Both)))},
     {"large map: the same", ?_assertEqual(<<"curl">>, Name(kestrel:parse(maps:merge(Filler, Both))))}].

%% Headers too many, too long or too deep for a normal scheduler are read on
%% a dirty one: no call holds a normal scheduler for 1 ms, whatever the
%% shape; the answers are those of the small request.
huge_headers() ->
    UA = <<?CHROME_ANDROID>>,
    Deep = fun(Leaf, N) -> lists:foldl(fun(_, Acc) -> [Acc] end, Leaf, lists:seq(1, N)) end,
    Many = [{integer_to_binary(I), <<"x">>} || I <- lists:seq(1, 1000000)],
    Expect = kestrel:parse(#{<<"user-agent">> => UA}),
    Cases = [{"a list of 1 M headers", [{<<"user-agent">>, UA} | Many]},
             {"a map of 1 M headers", maps:from_list([{<<"user-agent">>, UA} | Many])},
             {"a 2 M-deep name", [{Deep(<<"user-agent">>, 2000000), UA}]},
             {"a 2 M-deep User-Agent", [{<<"user-agent">>, Deep(UA, 2000000)}]},
             {"a 2 M-deep value of another header", [{<<"user-agent">>, UA}, {<<"accept">>, Deep(<<"x">>, 2000000)}]}],
    Gaps = [begin
                erlang:system_monitor(self(), [{long_schedule, 1}]),
                {Micros, Answer} = try timer:tc(fun() -> kestrel:parse(Headers) end)
                                   after erlang:system_monitor(undefined)
                                   end,
                ?assertEqual(Expect, Answer),
                Reports = [Info || Info <- flush_monitor(), mentions_kestrel(Info)],
                ?debugFmt("~s: ~b us in all, normal-scheduler reports over 1 ms: ~p", [Name, Micros, Reports]),
                {Name, Reports}
            end || {Name, Headers} <- Cases],
    ?assertEqual([{N, []} || {N, _} <- Cases], Gaps).

flush_monitor() ->
    receive
        {monitor, _, long_schedule, Info} -> [Info | flush_monitor()]
    after 0 -> []
    end.

mentions_kestrel(Info) ->
    lists:any(fun({K, {kestrel, _, _}}) -> K =:= in orelse K =:= out; (_) -> false end, Info).

odd_input() ->
    Huge = binary:copy(<<"a">>, 1 bsl 20),
    [{"a 1 MB User-Agent", ?_assertMatch(#{source := ua}, kestrel:parse(Huge))},
     {"a 1 MB User-Agent header", ?_assertMatch(#{source := ua}, kestrel:parse(#{<<"user-agent">> => Huge}))},
     {"a 1 MB hint is ignored",
      ?_assertEqual(kestrel:parse(<<?REDUCED>>),
                    kestrel:parse(#{<<"user-agent">> => <<?REDUCED>>,
                                    <<"sec-ch-ua">> => <<"\"", Huge/binary, "\";v=\"1\"">>}))},
     {"a NUL byte ends the User-Agent",
      ?_assertEqual(kestrel:parse(<<"curl/8.2.1">>), kestrel:parse(#{<<"user-agent">> => <<"curl/8.2.1", 0, "Googlebot">>}))},
     {"hints that contradict the User-Agent win",
      ?_assertMatch(#{browser := #{name := <<"Edge">>}, os := #{name := <<"Android">>}},
                    kestrel:parse(#{<<"user-agent">> => <<?WINDOWS>>,
                                    <<"sec-ch-ua">> => <<"\"Microsoft Edge\";v=\"115\"">>,
                                    <<"sec-ch-ua-platform">> => <<"\"Android\"">>}))},
     {"except over a bot the User-Agent names",
      ?_assertMatch(#{browser := #{name := <<"curl">>}, bot := true, bot_name := <<"curl">>,
                      os := #{name := <<"Android">>}},
                    kestrel:parse(#{<<"user-agent">> => <<"curl/8.2.1">>,
                                    <<"sec-ch-ua">> => <<"\"Microsoft Edge\";v=\"115\"">>,
                                    <<"sec-ch-ua-platform">> => <<"\"Android\"">>}))}].

%% The two-tuple load information works as before; parse/1 then knows no
%% operating system.
two_files() ->
    fresh_copy(),
    ok = raw_load({data("parse_devices.dtree"), data("parse_browsers.dtree")}),
    try
        ?assertMatch(#{os := #{name := undefined, version := undefined, major := undefined, family := undefined},
                       browser := #{name := <<"Chrome">>}}, kestrel:parse(<<?CHROME_ANDROID>>)),
        ?assertNot(maps:is_key(os, kestrel:load_info()))
    after
        fresh_copy(),
        ok = raw_load({data("parse_devices.dtree"), data("parse_browsers.dtree"), data("parse_os.dtree")})
    end.
