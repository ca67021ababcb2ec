%% The demo behind tools/run_demo.sh: classifies each User-Agent of a file
%% with kestrel:classify/1 and kestrel:browser_classify/1 and prints both.
-module(kestrel_demo).

-export([main/1]).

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
    lists:foreach(fun show/1, Lines),
    halt(0).

show(UA) ->
    {ok, Device} = kestrel:classify(UA),
    {ok, Browser} = kestrel:browser_classify(UA),
    io:format("~ts~n  device:  ~ts~n  browser: ~ts~n~n", [UA, render(Device), render(Browser)]).

%% {id, Id} first, then the attributes in file order.
render(List) ->
    [{id, Id} | Rest] = lists:reverse(List),
    Pairs = [io_lib:format("~ts=~ts", [key(K), value(V)]) || {K, V} <- Rest],
    lists:join(" ", [value(Id) | Pairs]).

key(K) when is_atom(K) -> atom_to_binary(K);
key(K) -> K.

value(V) when is_binary(V) -> V;
value(V) when is_integer(V) -> integer_to_binary(V);
value(V) when is_atom(V) -> atom_to_binary(V).
