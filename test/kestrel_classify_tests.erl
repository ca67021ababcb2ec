%% Result terms of classify/1 and browser_classify/1 against the small
%% files of test/data: which class wins, how values become terms, the
%% text-device rule and the arguments that are refused.
-module(kestrel_classify_tests).

-include_lib("eunit/include/eunit.hrl").

-define(UNKNOWN, {ok, [{id, <<"unknown">>}]}).
-define(ACME, {ok, [{is_tablet, false}, {vendor, <<"Acme">>}, {id, <<"AcmePhone">>}]}).

classify_test_() ->
    {setup,
     fun() -> kestrel_test_lib:with_data("behaviour_devices.dtree", "browsers.dtree") end,
     fun(_) -> kestrel_test_lib:restore() end,
     fun(_) ->
             [{"which class wins", winners()},
              {"pairs come last to first, then id", order()},
              {"value conversion", conversions()},
              {"text devices", text_devices()},
              {"browser index", browsers()},
              {"accepted iodata", accepted_iodata()},
              {"NUL bytes end the text", nul_bytes()},
              {"large inputs", large_inputs()},
              {"badarg", bad_arguments()}]
     end}.

id_of(UA) ->
    {ok, List} = kestrel:classify(UA),
    {id, Id} = lists:last(List),
    Id.

winners() ->
    Cases = [{"strong pattern inside a UA", "Mozilla/5.0 (AcmePhone; Build 42)", <<"AcmePhone">>},
             {"letter case is folded", "MOZILLA (ACMEPHONE)", <<"AcmePhone">>},
             {"first strong wins (acme first)", "AcmePhone ordered", <<"AcmePhone">>},
             {"first strong wins (ordered first)", "ordered AcmePhone", <<"orderedId">>},
             {"pattern ends at a word boundary only", "AcmePhones", <<"unknown">>},
             {"higher weak rank, low first", "weaklow weakhigh", <<"weakHigh">>},
             {"higher weak rank, high first", "weakhigh weaklow", <<"weakHigh">>},
             {"chain completes after its anchor", "anchor x y chained", <<"chainResult">>},
             {"chain before its anchor does not", "chained anchor", <<"unknown">>},
             {"chain beats a lower weak rank", "weaklow anchor chained", <<"chainResult">>},
             {"higher weak rank beats the chain", "anchor chained weakhigh", <<"weakHigh">>},
             {"nothing matches", "Mozilla/5.0 (Nothing; Here)", <<"unknown">>},
             {"no token at all", "/;() ", <<"unknown">>},
             {"empty text", "", <<"unknown">>}],
    [{Name, ?_assertEqual(Id, id_of(UA))} || {Name, UA, Id} <- Cases] ++
    [{"full strong result", ?_assertEqual(?ACME, kestrel:classify(<<"Mozilla/5.0 (AcmePhone; Build 42)">>))},
     {"full weak result",
      ?_assertEqual({ok, [{tier, <<"high">>}, {id, <<"weakHigh">>}]}, kestrel:classify("weaklow weakhigh"))},
     {"full chain result",
      ?_assertEqual({ok, [{kind, <<"chain">>}, {id, <<"chainResult">>}]}, kestrel:classify("anchor chained"))},
     {"unknown result", ?_assertEqual(?UNKNOWN, kestrel:classify(<<>>))}].

order() ->
    [?_assertEqual({ok, [{k3, <<"x3">>}, {k2, <<"x2">>}, {k1, <<"x1">>}, {id, <<"orderedId">>}]},
                   kestrel:classify("ordered"))].

conversions() ->
    Huge = list_to_integer(lists:append(lists:duplicate(100, "1234567890"))),
    Expected = [{width, 320},
                {zeros, 42},
                {model, <<"12345">>},
                {neg, <<"-1">>},
                {plus, <<"+5">>},
                {space, <<" 5">>},
                {alnum, <<"5a">>},
                {empty, <<>>},
                {t, true},
                {f, false},
                {tc, <<"True">>},
                {flag, undefined},
                {zero, 0},
                {big32, 2147483648},
                {max64, 9223372036854775807},
                {over64, 9223372036854775808},
                {maxu64, 18446744073709551615},
                {overu64, 18446744073709551616},
                {huge, Huge},
                {lead, 42},
                {last, <<"end">>}],
    {ok, List} = kestrel:classify("convert"),
    [{atom_to_list(Key), ?_assertEqual({Key, Value}, lists:keyfind(Key, 1, List))}
     || {Key, Value} <- Expected] ++
    [{"every pair once, id last",
      ?_assertEqual(lists:reverse([K || {K, _} <- Expected]) ++ [id], [K || {K, _} <- List])},
     {"digit identifier stays a binary",
      ?_assertEqual({ok, [{kind, <<"digits">>}, {id, <<"12345">>}]}, kestrel:classify("digitid"))},
     {"identifier true becomes the atom", ?_assertEqual({ok, [{id, true}]}, kestrel:classify("trueid"))},
     {"key beyond the atom limit is a binary",
      ?_assertEqual({ok, [{list_to_binary(lists:duplicate(300, $k)), <<"v">>}, {id, <<"longKey">>}]},
                    kestrel:classify("longkey"))}].

text_devices() ->
    Text = <<"textDevice">>,
    Cases = [{"Lynx prefix", "Lynx/2.8.9rel.1 libwww-FM/2.14", Text},
             {"Lynx alone", "Lynx", Text},
             {"lower-case lynx goes to the index", "lynx/2.8.9", <<"lowerLynx">>},
             {"Lynx not at the start goes to the index", " Lynx/2.8", <<"lowerLynx">>},
             {"LYNX goes to the index", "LYNX", <<"lowerLynx">>},
             {"Lyn is no prefix match", "Lyn", <<"unknown">>},
             {"Series60/ anywhere", "Nokia6600/1.0 SymbianOS/7.0s Series60/2.0 Profile/MIDP-2.0", Text},
             {"Series50/ anywhere", "Nokia Series50/1.0", Text},
             {"Series60 without slash goes to the index", "Nokia Series60 2.0", <<"seriesToken">>},
             {"series60/ lower case goes to the index", "nokia series60/2.0", <<"seriesToken">>},
             {"Series40/ is no text device", "Nokia Series40/1.0", <<"unknown">>}],
    [{Name, ?_assertEqual(Id, id_of(UA))} || {Name, UA, Id} <- Cases] ++
    [{"text result has only the id",
      ?_assertEqual({ok, [{id, Text}]}, kestrel:classify(<<"Lynx/2.8">>))}].

browsers() ->
    [{"Lynx through the browser index",
      ?_assertEqual({ok, [{engine, <<"text">>}, {id, <<"lynxBrowser">>}]}, kestrel:browser_classify("Lynx/2.8"))},
     {"Series60/ through the browser index",
      ?_assertEqual({ok, [{id, <<"nobrowser">>}]}, kestrel:browser_classify("Nokia Series60/2.0"))},
     {"browser patterns only",
      ?_assertEqual({ok, [{major, 7}, {engine, <<"acme">>}, {id, <<"AcmeBrowser">>}]},
                    kestrel:browser_classify("Mozilla/5.0 AcmeBrowser/7.1 (AcmePhone)"))},
     {"device patterns only",
      ?_assertEqual(<<"AcmePhone">>, id_of("Mozilla/5.0 AcmeBrowser/7.1 (AcmePhone)"))},
     {"browser error identifier",
      ?_assertEqual({ok, [{id, <<"nobrowser">>}]}, kestrel:browser_classify(<<>>))}].

accepted_iodata() ->
    Forms = [{"binary", <<"Mozilla/5.0 (AcmePhone; Build 42)">>},
             {"character list", "Mozilla/5.0 (AcmePhone; Build 42)"},
             {"nested lists and binaries", ["Mozilla/5.0 ", [<<"(Acme">>, "Phone"], $;, [[<<" Build">>], " 42)"]]},
             {"binary tail", [<<"Mozilla/5.0 (AcmePhone; Build 42">> | <<")">>]},
             {"sub-binary", binary:part(<<"xxMozilla/5.0 (AcmePhone; Build 42)">>, 2, 33)},
             {"latin-1 bytes around", [<<"Mozilla ">>, 233, <<" (AcmePhone)">>, 255]}],
    %% Short binaries are read in place, longer ones flattened: both sides
    %% of the 1 kB limit, a NUL that hides the match, and the lists.
    Padded = fun(Size) -> <<(binary:copy(<<" ">>, Size - 9))/binary, "AcmePhone">> end,
    Sized = [{"binary of " ++ integer_to_list(N) ++ " bytes", Padded(N)} || N <- [1022, 1023, 1024, 1025]] ++
            [{"list of one 1023-byte binary", [Padded(1023)]}],
    [{Name, ?_assertEqual(?ACME, kestrel:classify(UA))} || {Name, UA} <- Forms ++ Sized] ++
    [{"NUL in a " ++ integer_to_list(N) ++ "-byte binary",
      ?_assertEqual(?UNKNOWN, kestrel:classify(<<"x", 0, (binary:part(Padded(N), 2, N - 2))/binary>>))}
     || N <- [1023, 1024, 1025]] ++
    [{"browser call, " ++ Name, ?_assertEqual({ok, [{id, <<"nobrowser">>}]}, kestrel:browser_classify(UA))}
     || {Name, UA} <- Forms].

nul_bytes() ->
    Cases = [{<<"AcmePhone", 0, "ordered">>, <<"AcmePhone">>},
             {<<"Acme", 0, "Phone">>, <<"unknown">>},
             {<<"xx", 0, "Lynx/2.8">>, <<"unknown">>},
             {<<"Lynx", 0, "junk">>, <<"textDevice">>},
             {["Nokia ", 0, "Series60/2.0"], <<"unknown">>},
             {<<0, "AcmePhone">>, <<"unknown">>}],
    [?_assertEqual(Id, id_of(UA)) || {UA, Id} <- Cases].

large_inputs() ->
    Ten = 10 * 1024 * 1024,
    {timeout, 60,
     [{"10 MB of one token", ?_assertEqual(?UNKNOWN, kestrel:classify(binary:copy(<<"x">>, Ten)))},
      {"10 MB of tokens, strong at the end",
       ?_assertEqual(?ACME, kestrel:classify([binary:copy(<<"a ">>, Ten div 2), <<"AcmePhone">>]))},
      {"10 MB iolist through the browser index",
       ?_assertEqual({ok, [{id, <<"nobrowser">>}]},
                     kestrel:browser_classify(lists:duplicate(Ten div 1024, binary:copy(<<"z;">>, 512))))}]}.

bad_arguments() ->
    Bad = [{"atom", foo},
           {"integer", 42},
           {"integer 0", 0},
           {"float", 1.5},
           {"tuple", {<<"AcmePhone">>}},
           {"map", #{}},
           {"pid", self()},
           {"bit string", <<1:3>>},
           {"bit string in a list", [<<"a">>, <<1:3>>]},
           {"improper list with an integer tail", [$a | $b]},
           {"integer above 255", [$a, 256]},
           {"negative integer", [-1]},
           {"atom inside a list", [<<"AcmePhone">>, foo]},
           {"deep bad element", [[<<"a">>], [["b", [1000]]]]}],
    [{Name ++ ", " ++ atom_to_list(F), ?_assertError(badarg, kestrel:F(Term))}
     || {Name, Term} <- Bad, F <- [classify, browser_classify]].
