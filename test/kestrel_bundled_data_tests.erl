%% The bundled priv/devices.dtree and priv/browsers.dtree through the Erlang
%% API: a few User-Agents of each kind give the documented attributes
%% (device_type and vendor from classify/1, browser and is_crawler from
%% browser_classify/1), judged by attribute and never by class id, and the
%% text-device rule answers before the bundled device data; parse/1 gives
%% whole maps for a table of real User-Agents and a request with Client
%% Hints. The whole test table is covered by tests/bundled_data_test.cc.
-module(kestrel_bundled_data_tests).

-include_lib("eunit/include/eunit.hrl").

-import(kestrel_test_lib, [parsed_browser/5, parsed_os/4, parsed_device/5]).

bundled_data_test_() ->
    {setup,
     fun() -> kestrel_test_lib:restore() end,
     fun(_) -> ok end,
     [{"classes by attribute", classes()},
      {"text devices", text_devices()},
      {"parse/1 maps", parse_maps()}]}.

%% {Name, UA, DeviceType, Vendor (undefined: bare), Browser, IsCrawler}
cases() ->
    [{"iPhone Safari",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
      <<"smartphone">>, <<"Apple">>, <<"Safari">>, false},
     {"Samsung phone Chrome",
      "Mozilla/5.0 (Linux; Android 13; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile Safari/537.36",
      <<"smartphone">>, <<"Samsung">>, <<"Chrome">>, false},
     {"Samsung tablet Samsung Internet",
      "Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-P610) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/23.0 Chrome/115.0.0.0 Safari/537.36",
      <<"tablet">>, <<"Samsung">>, <<"Samsung Internet">>, false},
     {"Windows Edge",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.69",
      <<"desktop">>, undefined, <<"Edge">>, false},
     {"Mac Safari",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 Safari/605.1.15",
      <<"desktop">>, <<"Apple">>, <<"Safari">>, false},
     {"LG webOS TV",
      "Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/79.0.3945.79 Safari/537.36 WebAppManager",
      <<"tv">>, <<"LG">>, <<"Chrome">>, false},
     {"PlayStation 5",
      "Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.0 Safari/605.1.15",
      <<"console">>, <<"Sony">>, <<"PlayStation Browser">>, false},
     {"KaiOS feature phone",
      "Mozilla/5.0 (Mobile; Nokia_8110_4G; rv:48.0) Gecko/48.0 Firefox/48.0 KAIOS/2.5",
      <<"feature_phone">>, <<"Nokia">>, <<"KaiOS Browser">>, false},
     {"Googlebot", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      <<"bot">>, undefined, <<"Googlebot">>, true},
     {"curl", "curl/8.2.1", <<"bot">>, undefined, <<"curl">>, true}].

%% Names compare ignoring letter case, so both sides are lowered.
lc(B) when is_binary(B) -> string:lowercase(B);
lc(Other) -> Other.

attributes(F, UA) ->
    {ok, List} = kestrel:F(UA),
    List.

classes() ->
    [{Name, fun() ->
                    Device = attributes(classify, UA),
                    Client = attributes(browser_classify, UA),
                    ?assertEqual({lc(Type), lc(Vendor), lc(Browser), Crawler},
                                 {lc(proplists:get_value(device_type, Device)),
                                  lc(proplists:get_value(vendor, Device)),
                                  lc(proplists:get_value(browser, Client)),
                                  proplists:get_value(is_crawler, Client)})
            end}
     || {Name, UA, Type, Vendor, Browser, Crawler} <- cases()].

%% A Lynx or Series60 User-Agent is a text device whatever the device data
%% says, while the browser index still names its client.
text_devices() ->
    Lynx = "Lynx/2.8.9rel.1 libwww-FM/2.14 SSL-MM/1.4.1 GNUTLS/3.6.7",
    S60 = "Mozilla/5.0 (SymbianOS/9.2; U; Series60/3.1 NokiaN95/11.0.026; Profile/MIDP-2.0 Configuration/CLDC-1.1) AppleWebKit/413 (KHTML, like Gecko) Safari/413",
    [{"Lynx", ?_assertEqual({ok, [{id, <<"textDevice">>}]}, kestrel:classify(Lynx))},
     {"Series60", ?_assertEqual({ok, [{id, <<"textDevice">>}]}, kestrel:classify(S60))},
     {"Lynx through the browser index",
      ?_assertEqual(<<"lynx">>, lc(proplists:get_value(browser, attributes(browser_classify, Lynx))))},
     {"Series60 through the browser index",
      ?_assertEqual(<<"nokia browser">>, lc(proplists:get_value(browser, attributes(browser_classify, S60))))}].

%% ---- parse/1 --------------------------------------------------------------------

person(Browser, Os, Device) ->
    #{browser => Browser, os => Os, device => Device, bot => false, bot_kind => undefined, bot_name => undefined, source => ua}.

-define(NO_OS, parsed_os(undefined, undefined, undefined, undefined)).
-define(REDUCED_ANDROID,
        "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36").

parse_maps() ->
    Cases =
        [{"Safari on an iPhone: its version from Version/",
          "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/17.0 Mobile/15E148 Safari/604.1",
          person(parsed_browser(<<"Safari">>, <<"17.0">>, 17, <<"WebKit">>, browser), parsed_os(<<"iOS">>, <<"17.0">>, 17, <<"iOS">>),
                 parsed_device(smartphone, <<"Apple">>, <<"iPhone">>, true, false))},
         {"Samsung Internet on a Galaxy tablet",
          "Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-P610) AppleWebKit/537.36 (KHTML, like Gecko) "
          "SamsungBrowser/23.0 Chrome/115.0.0.0 Safari/537.36",
          person(parsed_browser(<<"Samsung Internet">>, <<"23.0">>, 23, <<"Blink">>, browser),
                 parsed_os(<<"Android">>, <<"13">>, 13, <<"Android">>),
                 (parsed_device(tablet, <<"Samsung">>, <<"SM-P610">>, false, true))#{model_name => <<"Galaxy Tab S6 Lite">>})},
         {"Edge on Windows 10 or 11",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 "
          "Safari/537.36 Edg/116.0.1938.69",
          person(parsed_browser(<<"Edge">>, <<"116.0.1938.69">>, 116, <<"Blink">>, browser),
                 parsed_os(<<"Windows">>, <<"10">>, 10, <<"Windows">>),
                 parsed_device(desktop, undefined, undefined, false, false))},
         {"Firefox on Windows 7", "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:115.0) Gecko/20100101 Firefox/115.0",
          person(parsed_browser(<<"Firefox">>, <<"115.0">>, 115, <<"Gecko">>, browser), parsed_os(<<"Windows">>, <<"7">>, 7, <<"Windows">>),
                 parsed_device(desktop, undefined, undefined, false, false))},
         {"Safari on a Mac",
          "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
          "Safari/605.1.15",
          person(parsed_browser(<<"Safari">>, <<"16.6">>, 16, <<"WebKit">>, browser),
                 parsed_os(<<"macOS">>, <<"10.15.7">>, 10, <<"macOS">>), parsed_device(desktop, <<"Apple">>, <<"Mac">>, false, false))},
         {"Firefox on Ubuntu, which writes no version of itself",
          "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/118.0",
          person(parsed_browser(<<"Firefox">>, <<"118.0">>, 118, <<"Gecko">>, browser), parsed_os(<<"Ubuntu">>, undefined, undefined, <<"Linux">>),
                 parsed_device(desktop, undefined, undefined, false, false))},
         {"Chrome on a Chromebook",
          "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/117.0.0.0 Safari/537.36",
          person(parsed_browser(<<"Chrome">>, <<"117.0.0.0">>, 117, <<"Blink">>, browser),
                 parsed_os(<<"ChromeOS">>, <<"14541.0.0">>, 14541, <<"Linux">>),
                 parsed_device(desktop, undefined, <<"Chromebook">>, false, false))},
         {"Chrome on an iPad: WebKit, and iPadOS",
          "Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/116.0.5845.177 "
          "Mobile/15E148 Safari/604.1",
          person(parsed_browser(<<"Chrome">>, <<"116.0.5845.177">>, 116, <<"WebKit">>, browser),
                 parsed_os(<<"iPadOS">>, <<"16.6">>, 16, <<"iOS">>), parsed_device(tablet, <<"Apple">>, <<"iPad">>, false, true))},
         {"Silk on a Fire tablet",
          "Mozilla/5.0 (Linux; Android 9; KFTRWI) AppleWebKit/537.36 (KHTML, like Gecko) Silk/120.2.1 like "
          "Chrome/120.0.6099.230 Safari/537.36",
          person(parsed_browser(<<"Silk">>, <<"120.2.1">>, 120, <<"Blink">>, browser), parsed_os(<<"Fire OS">>, <<"9">>, 9, <<"Android">>),
                 (parsed_device(tablet, <<"Amazon">>, <<"KFTRWI">>, false, true))#{model_name => <<"Fire HD 10 (2021)">>})},
         {"legacy Edge on an Xbox",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64; Xbox; Xbox One) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/70.0.3538.102 Safari/537.36 Edge/18.19041",
          person(parsed_browser(<<"Edge">>, <<"18.19041">>, 18, <<"EdgeHTML">>, browser), parsed_os(<<"Xbox">>, <<"10">>, 10, <<"Windows">>),
                 parsed_device(console, <<"Microsoft">>, <<"Xbox One">>, false, false))},
         {"a KaiOS feature phone", "Mozilla/5.0 (Mobile; Nokia_8110_4G; rv:48.0) Gecko/48.0 Firefox/48.0 KAIOS/2.5",
          person(parsed_browser(<<"KaiOS Browser">>, <<"48.0">>, 48, <<"Gecko">>, browser), parsed_os(<<"KaiOS">>, <<"2.5">>, 2, <<"Linux">>),
                 parsed_device(feature_phone, <<"Nokia">>, <<"8110_4G">>, true, false))},
         {"the reduced Android User-Agent: no brand, no model", ?REDUCED_ANDROID,
          person(parsed_browser(<<"Chrome">>, <<"120.0.0.0">>, 120, <<"Blink">>, browser),
                 parsed_os(<<"Android">>, <<"10">>, 10, <<"Android">>), parsed_device(smartphone, undefined, undefined, true, false))},
         {"Googlebot", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
          #{browser => parsed_browser(<<"Googlebot">>, <<"2.1">>, 2, undefined, bot), os => ?NO_OS,
            device => parsed_device(bot, undefined, undefined, false, false), bot => true, bot_kind => <<"crawler">>, bot_name => <<"Googlebot">>,
            source => ua}},
         {"curl", "curl/8.2.1",
          #{browser => parsed_browser(<<"curl">>, <<"8.2.1">>, 8, undefined, library), os => ?NO_OS,
            device => parsed_device(bot, undefined, undefined, false, false), bot => true, bot_kind => <<"tool">>, bot_name => <<"curl">>,
            source => ua}}],
    Hints = #{<<"User-Agent">> => ?REDUCED_ANDROID,
              <<"Sec-CH-UA">> => <<"\"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\", \"Google Chrome\";v=\"120\"">>,
              <<"sec-ch-ua-mobile">> => <<"?1">>, <<"sec-ch-ua-platform">> => <<"\"Android\"">>,
              <<"sec-ch-ua-platform-version">> => <<"\"14.0.0\"">>, <<"sec-ch-ua-model">> => <<"\"Pixel 8\"">>},
    [{Name, ?_assertEqual(Want, kestrel:parse(UA))} || {Name, UA, Want} <- Cases] ++
        [{"Client Hints fill in what the reduced User-Agent hides",
          ?_assertEqual(#{browser => parsed_browser(<<"Chrome">>, <<"120">>, 120, <<"Blink">>, browser),
                          os => parsed_os(<<"Android">>, <<"14.0.0">>, 14, <<"Android">>),
                          device => parsed_device(smartphone, <<"Google">>, <<"Pixel 8">>, true, false),
                          bot => false, bot_kind => undefined, bot_name => undefined, source => client_hints},
                        kestrel:parse(Hints))}].
