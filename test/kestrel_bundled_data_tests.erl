%% The bundled priv/devices.dtree and priv/browsers.dtree through the Erlang
%% API: a few User-Agents of each kind give the documented attributes
%% (device_type and vendor from classify/1, browser and is_crawler from
%% browser_classify/1), judged by attribute and never by class id, and the
%% text-device rule answers before the bundled device data. The whole test
%% table is covered by tests/bundled_data_test.cc.
-module(kestrel_bundled_data_tests).

-include_lib("eunit/include/eunit.hrl").

bundled_data_test_() ->
    {setup,
     fun() -> kestrel_test_lib:restore() end,
     fun(_) -> ok end,
     [{"classes by attribute", classes()},
      {"text devices", text_devices()}]}.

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
