%% Which data a node runs: info/0 and load_info/0 give each file's data
%% version (its "# data-version:" comment line) and the SHA-256 digest of
%% its bytes, the same digest sha256sum prints for the file.
-module(kestrel_data_info_tests).

-include_lib("eunit/include/eunit.hrl").

data_info_test_() ->
    {setup, fun() -> ok end, fun(_) -> kestrel_test_lib:restore() end,
     [{"the bundled files name their version and digest", fun bundled/0},
      {"a file without a version line, and a reload of other bytes", fun other_files/0}]}.

bundled() ->
    kestrel_test_lib:restore(),
    Info = kestrel:load_info(),
    lists:foreach(
      fun({Key, Name}) ->
              Path = kestrel_test_lib:bundled(Name),
              #{data_version := Version, digest := Digest} = maps:get(Key, Info),
              ?assertEqual(version_line(Path), Version),
              ?assertNotEqual(undefined, Version),
              ?assertEqual(kestrel_test_lib:sha256sum(Path), Digest)
      end,
      [{device, "devices.dtree"}, {browser, "browsers.dtree"}, {os, "os.dtree"}]).

other_files() ->
    Plain = kestrel_test_lib:temp_file("plain.dtree", ["# no version here\n", "acme;acmePhone;S;;vendor=Acme\n"]),
    Versioned = kestrel_test_lib:temp_file("versioned.dtree",
                                           ["# devices\n", "# data-version: 7.1\n", "acme;acmePhone;S;;vendor=Acme\n"]),
    try
        ok = kestrel:reload(#{device_file => Plain}),
        #{device := #{data_version := undefined, digest := D1}} = kestrel:load_info(),
        ?assertEqual(kestrel_test_lib:sha256sum(Plain), D1),
        ok = kestrel:reload(#{device_file => Versioned}),
        #{device := #{data_version := <<"7.1">>, digest := D2}} = kestrel:load_info(),
        ?assertEqual(kestrel_test_lib:sha256sum(Versioned), D2),
        ?assertNotEqual(D1, D2)
    after
        ok = file:delete(Plain),
        ok = file:delete(Versioned)
    end.

%% The version as the file writes it, read here without the library.
version_line(Path) ->
    {ok, Text} = file:read_file(Path),
    case re:run(Text, "^# data-version: (\\S+)", [multiline, {capture, all_but_first, binary}]) of
        {match, [V]} -> V;
        nomatch -> undefined
    end.
