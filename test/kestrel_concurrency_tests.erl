%% Many processes classifying at once against one loaded state, on every
%% scheduler, must see exactly what one process sees.
-module(kestrel_concurrency_tests).

-include_lib("eunit/include/eunit.hrl").

-define(PROCESSES, 10000).

concurrency_test_() ->
    {setup,
     fun() -> kestrel_test_lib:with_data("behaviour_devices.dtree", "browsers.dtree") end,
     fun(_) -> kestrel_test_lib:restore() end,
     [{"10,000 processes agree with one", {timeout, 120, fun many_processes/0}}]}.

user_agents() ->
    ["Mozilla/5.0 (AcmePhone; Build 42)", "ordered", "weaklow weakhigh", "anchor x chained",
     "chained anchor", "convert", "digitid", "Lynx/2.8", "nokia series60/2.0",
     "Nokia Series60/2.0", "Mozilla/5.0 AcmeBrowser/7.1", <<"nothing here">>, <<>>,
     [<<"Acme">>, "Phone"]].

classify_all() ->
    [{kestrel:classify(UA), kestrel:browser_classify(UA)} || UA <- user_agents()].

many_processes() ->
    Expected = classify_all(),
    Parent = self(),
    Workers = [spawn_link(fun() ->
                                  receive go -> ok end,
                                  %% Several rounds, so that a worker migrates and
                                  %% overlaps with others while it runs.
                                  Results = [classify_all() || _ <- lists:seq(1, 5)],
                                  Parent ! {self(), erlang:system_info(scheduler_id), Results}
                          end)
               || _ <- lists:seq(1, ?PROCESSES)],
    [W ! go || W <- Workers],
    Replies = [receive {W, Scheduler, Results} -> {Scheduler, Results} after 60000 -> error(timeout) end
               || W <- Workers],
    Mismatches = [R || {_, Rounds} <- Replies, R <- Rounds, R =/= Expected],
    ?assertEqual([], Mismatches),
    Schedulers = lists:usort([S || {S, _} <- Replies]),
    case erlang:system_info(schedulers_online) of
        1 -> ok;
        _ -> ?assert(length(Schedulers) > 1)
    end.
