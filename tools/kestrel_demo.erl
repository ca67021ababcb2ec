%% The demo behind tools/run_demo.sh: parses each User-Agent of a file with
%% kestrel:parse/1 and prints the answers as one aligned table (browser and
%% version, system and version, device type, brand, model, bot), then the
%% whole map of the first User-Agent as an example of what a caller gets.
-module(kestrel_demo).

-export([main/1]).

-define(HEADINGS, ["browser", "os", "device", "brand", "model", "bot", "user agent"]).
%% The User-Agent column is cut to this many characters, so that a row fits
%% a terminal; the full text is in the input file.
-define(UA_WIDTH, 60).

%% main([File]) or main([File, DataDir]): DataDir is the data directory as
%% the caller names it (run_demo.sh links it into a throwaway application
%% directory, whose path says little).
main([File | Shown]) ->
    {ok, Text} = file:read_file(File),
    Lines = [L || L <- binary:split(Text, <<"\n">>, [global, trim_all]), L =/= <<>>],
    Data = case Shown of
               [Dir] -> Dir;
               [] -> filename:dirname(element(1, kestrel:data_files()))
           end,
    io:format("kestrel, data: ~ts~n~n", [Data]),
    Parsed = [{UA, kestrel:parse(UA)} || UA <- Lines],
    print_table([?HEADINGS | [row(UA, P) || {UA, P} <- Parsed]]),
    case Parsed of
        [{UA, P} | _] -> io:format("~nkestrel:parse(~tp) =~n~tp~n", [UA, P]);
        [] -> ok
    end,
    halt(0).

%% The table's cells of one answer; a value the data does not know is "-".
row(UA, #{browser := B, os := O, device := D, bot := Bot} = P) ->
    BotCell = case Bot of
                  true -> ["yes: ", text(maps:get(bot_name, P))];
                  false -> "no"
              end,
    [named(maps:get(name, B), maps:get(version, B)),
     named(maps:get(name, O), maps:get(version, O)),
     text(maps:get(type, D)), text(maps:get(brand, D)), text(maps:get(model, D)),
     BotCell, cut(UA)].

named(Name, undefined) -> text(Name);
named(undefined, _) -> "-";
named(Name, Version) -> [text(Name), " ", text(Version)].

text(undefined) -> "-";
text(V) when is_binary(V) -> V;
text(V) when is_atom(V) -> atom_to_binary(V);
text(V) when is_integer(V) -> integer_to_binary(V).

cut(UA) ->
    case string:length(UA) > ?UA_WIDTH of
        true -> [string:slice(UA, 0, ?UA_WIDTH - 3), "..."];
        false -> UA
    end.

%% Columns padded to their widest cell, two blanks apart.
print_table(Rows) ->
    Cells = [[unicode:characters_to_binary(C) || C <- R] || R <- Rows],
    Widths = lists:foldl(fun(R, W) -> [max(string:length(C), X) || {C, X} <- lists:zip(R, W)] end,
                         [0 || _ <- hd(Cells)], Cells),
    lists:foreach(fun(R) -> io:format("~ts~n", [string:trim(line(R, Widths), trailing)]) end, Cells).

line(Row, Widths) ->
    lists:join("  ", [string:pad(C, W) || {C, W} <- lists:zip(Row, Widths)]).
