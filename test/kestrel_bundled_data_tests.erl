%% The bundled priv/devices.dtree and priv/browsers.dtree: common
%% User-Agents land in the intended generic classes, and every device class
%% carries the documented keys with terms of the right kind.
-module(kestrel_bundled_data_tests).

-include_lib("eunit/include/eunit.hrl").

bundled_data_test_() ->
    {setup,
     fun() -> kestrel_test_lib:restore() end,
     fun(_) -> ok end,
     [{"classes", classes()},
      {"device attributes", device_attributes()}]}.

cases() ->
    [{"iPhone Safari",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
      <<"appleIPhone">>, <<"safari">>},
     {"iPad Chrome",
      "Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/116.0.5845.103 Mobile/15E148 Safari/604.1",
      <<"appleIPad">>, <<"chrome">>},
     {"Android phone Chrome",
      "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile Safari/537.36",
      <<"genericAndroidPhone">>, <<"chrome">>},
     {"Android tablet Chrome",
      "Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Safari/537.36",
      <<"genericAndroidTablet">>, <<"chrome">>},
     {"Android phone Firefox", "Mozilla/5.0 (Android 13; Mobile; rv:117.0) Gecko/117.0 Firefox/117.0",
      <<"genericAndroidPhone">>, <<"firefox">>},
     {"Android tablet Firefox", "Mozilla/5.0 (Android 13; Tablet; rv:117.0) Gecko/117.0 Firefox/117.0",
      <<"genericAndroidTablet">>, <<"firefox">>},
     {"Samsung Internet",
      "Mozilla/5.0 (Linux; Android 12; SM-S906N) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/22.0 Chrome/111.0.5563.116 Mobile Safari/537.36",
      <<"genericAndroidPhone">>, <<"samsungInternet">>},
     {"Windows Edge",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.69",
      <<"genericWindowsDesktop">>, <<"edge">>},
     {"Windows Opera",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Safari/537.36 OPR/102.0.0.0",
      <<"genericWindowsDesktop">>, <<"opera">>},
     {"Windows Firefox", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:109.0) Gecko/20100101 Firefox/117.0",
      <<"genericWindowsDesktop">>, <<"firefox">>},
     {"Internet Explorer 11", "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko",
      <<"genericWindowsDesktop">>, <<"internetExplorer">>},
     {"Mac Safari",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 Safari/605.1.15",
      <<"genericMacDesktop">>, <<"safari">>},
     {"Linux Chrome",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Safari/537.36",
      <<"genericLinuxDesktop">>, <<"chrome">>},
     {"Googlebot", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      <<"genericCrawler">>, <<"googlebot">>},
     {"Windows Phone Edge",
      "Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Microsoft; Lumia 950) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/52.0.2743.116 Mobile Safari/537.36 Edge/15.15063",
      <<"genericWindowsPhone">>, <<"edge">>},
     {"feature phone", "SAMSUNG-SGH-E250/1.0 Profile/MIDP-2.0 Configuration/CLDC-1.1 UP.Browser/6.2.3.3.c.1.101",
      <<"genericFeaturePhone">>, <<"unknown">>},
     {"Lynx", "Lynx/2.8.9rel.1 libwww-FM/2.14", <<"textDevice">>, <<"lynx">>},
     {"no match", "curl/8.2.1", <<"unknown">>, <<"unknown">>}].

id_of(F, UA) ->
    {ok, List} = kestrel:F(UA),
    {id, Id} = lists:last(List),
    Id.

classes() ->
    [{Name, ?_assertEqual({Device, Browser}, {id_of(classify, UA), id_of(browser_classify, UA)})}
     || {Name, UA, Device, Browser} <- cases()].

device_attributes() ->
    Flags = [is_crawler, is_desktop, is_tablet, is_wireless_device],
    [{Name, fun() ->
                    {ok, List} = kestrel:classify(UA),
                    ?assert(is_binary(proplists:get_value(vendor, List))),
                    ?assert(is_binary(proplists:get_value(model, List))),
                    [?assert(is_boolean(proplists:get_value(F, List))) || F <- Flags],
                    case proplists:get_value(is_crawler, List) of
                        true -> ok;
                        false -> [?assert(is_integer(proplists:get_value(K, List)))
                                  || K <- [displayWidth, displayHeight]]
                    end
            end}
     || {Name, UA, Device, _} <- cases(), Device =/= <<"unknown">>, Device =/= <<"textDevice">>].
