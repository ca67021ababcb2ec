%% kestrel on a cluster of real Erlang nodes (OTP's peer module): one
%% erpc:multicall reloads the same data on every node while processes on
%% each node keep classifying, every call answers from one whole data set,
%% and afterwards every node reports the same files and answers alike.
-module(kestrel_cluster_tests).

-include_lib("eunit/include/eunit.hrl").

-define(PEERS, 3).
-define(RELOADS, 6).
%% How long one reload across the nodes may take, and the callers may run.
-define(RELOAD_MS, 60000).
-define(CALLS_MS, 100000).
-define(UA, <<"Mozilla/5.0 (Linux; Android 13; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/116.0.0.0 Mobile Safari/537.36">>).

cluster_test_() ->
    {setup, fun start_cluster/0, fun stop_cluster/1,
     fun(Cluster) ->
             {timeout, 200,
              [{"reloads across the nodes while calls run", fun() -> reload_under_calls(Cluster) end}]}
     end}.

%% The test node becomes distributed (epmd started if need be) and starts
%% peers on its code paths, so each loads the same kestrel and NIF.
start_cluster() ->
    Started = case node() of
                  nonode@nohost ->
                      _ = os:cmd("epmd -daemon"),
                      {ok, _} = net_kernel:start([list_to_atom("kestrel_cluster_" ++ os:getpid()), shortnames]),
                      true;
                  _ ->
                      false
              end,
    %% kestrel's beams, and this module's (rebar3 keeps test modules apart),
    %% whose funs the peers run.
    Paths = lists:usort([filename:dirname(code:which(M)) || M <- [kestrel, ?MODULE]]),
    Peers = [begin
                 Name = list_to_atom(lists:concat(["kestrel_peer_", N, "_", os:getpid()])),
                 {ok, Pid, Node} = peer:start_link(#{name => Name, args => ["-pa" | Paths]}),
                 {Pid, Node}
             end || N <- lists:seq(1, ?PEERS)],
    {Started, Peers}.

stop_cluster({Started, Peers}) ->
    [peer:stop(Pid) || {Pid, _} <- Peers],
    Started andalso net_kernel:stop(),
    ok.

reload_under_calls({_, Peers}) ->
    Nodes = [Node || {_, Node} <- Peers],
    %% Maps, so that each reload takes the configured (bundled) os file too.
    Bundled = #{device_file => kestrel_test_lib:bundled("devices.dtree"),
                browser_file => kestrel_test_lib:bundled("browsers.dtree")},
    Fixture = #{device_file => kestrel_test_lib:data("behaviour_devices.dtree"),
                browser_file => kestrel_test_lib:data("browsers.dtree")},
    %% What each data set answers, as one node sees it.
    [Node1 | _] = Nodes,
    Answer = fun(Files) ->
                     ok = erpc:call(Node1, kestrel, reload, [Files], ?RELOAD_MS),
                     erpc:call(Node1, kestrel, classify, [?UA])
             end,
    Allowed = lists:usort([Answer(Fixture), Answer(Bundled)]),
    ?assertMatch([_, _], Allowed),
    %% Callers on every node, each reporting the answers it saw.
    Self = self(),
    Deadline = erlang:monotonic_time(millisecond) + ?CALLS_MS,
    Callers = [erlang:spawn(Node, fun() -> Self ! {seen, node(), call_loop(sets:new(), Deadline)} end)
               || Node <- Nodes, _ <- [1, 2]],
    Results = [erpc:multicall(Nodes, kestrel, reload, [Files], ?RELOAD_MS)
               || I <- lists:seq(1, ?RELOADS), Files <- [case I rem 2 of 0 -> Bundled; 1 -> Fixture end]],
    ?assertEqual([[{ok, ok} || _ <- Nodes] || _ <- Results], Results),
    [Caller ! stop || Caller <- Callers],
    Seen = [receive {seen, _, S} -> sets:to_list(S) after ?CALLS_MS -> error(caller_lost) end || _ <- Callers],
    %% Each caller saw answers, and only whole answers of one data set.
    ?assert(lists:all(fun(S) -> S =/= [] end, Seen)),
    ?assertEqual([], lists:usort(lists:append(Seen)) -- Allowed),
    %% The last reload (of the bundled files) holds on every node alike: the
    %% same files, the same digests, the digests of the bundled files.
    Files = erpc:multicall(Nodes, kestrel, info, []),
    ?assertMatch([_], lists:usort([maps:get(files, I) || {ok, I} <- Files])),
    Want = lists:sort([kestrel_test_lib:sha256sum(kestrel_test_lib:bundled(F)) || F <- ["devices.dtree", "browsers.dtree", "os.dtree"]]),
    ?assertEqual([{ok, Want} || _ <- Nodes],
                 [{ok, lists:sort([D || #{digest := D} <- maps:values(I)])}
                  || {ok, I} <- erpc:multicall(Nodes, kestrel, load_info, [])]),
    ?assertEqual([{ok, Answer(Bundled)} || _ <- Nodes], erpc:multicall(Nodes, kestrel, classify, [?UA])).

%% Classifies until told to stop, or at the deadline whatever happens to
%% the test, keeping each distinct answer as a copy: a term of the data set
%% kept in the heap would hold that data set alive.
call_loop(Seen, Deadline) ->
    receive
        stop -> Seen
    after 0 ->
            case erlang:monotonic_time(millisecond) > Deadline of
                true -> Seen;
                false -> call_loop(sets:add_element(binary_to_term(term_to_binary(kestrel:classify(?UA))), Seen), Deadline)
            end
    end.
