%% The module's documentation as the shells show it: the build puts the
%% edoc of src/ into the beams as EEP-48 chunks, so code:get_doc/1 (behind
%% h/2 in erl and h/1 in iex) gives each exported function its text and spec.
-module(kestrel_doc_tests).

-include_lib("eunit/include/eunit.hrl").

docs_test_() ->
    {ok, {docs_v1, _, erlang, Format, #{<<"en">> := Module}, _, Docs} = All} = code:get_doc(kestrel),
    Exported = [{F, A} || {F, A} <- kestrel:module_info(exports), F =/= module_info],
    [{"the module has its overview", ?_assert(text(Module, <<"User-Agent classification">>))},
     {"the format is edoc's", ?_assertEqual(<<"application/erlang+html">>, Format)},
     {"every exported function has its text",
      ?_assertEqual([], [FA || FA <- Exported, not has_doc(FA, Docs)])},
     {"parse/1 shows its text and its spec in the shell",
      fun() ->
              Shown = rendered(parse, 1, All),
              ?assertNotEqual(nomatch, binary:match(Shown, <<"-spec parse(Request :: iodata() | headers()) -> parsed().">>)),
              ?assertNotEqual(nomatch, binary:match(Shown, <<"Everything about a request">>))
      end}].

%% What h(kestrel, F) shows for F/A. The shell's renderer asks its group
%% leader for the terminal's options, which EUnit's captured output cannot
%% answer, so it renders in a process whose group leader is the VM's own.
rendered(F, A, Docs) ->
    Self = self(),
    {Pid, Ref} = spawn_monitor(fun() ->
                                       group_leader(whereis(user), self()),
                                       Text = shell_docs:render(kestrel, F, A, Docs, #{ansi => false}),
                                       Self ! {self(), unicode:characters_to_binary(Text)}
                               end),
    receive
        {Pid, Text} -> demonitor(Ref, [flush]), Text;
        {'DOWN', Ref, process, Pid, Why} -> error({render, Why})
    end.

has_doc({F, A}, Docs) ->
    case lists:keyfind({function, F, A}, 1, Docs) of
        {_, _, _, #{<<"en">> := Doc}, _} -> Doc =/= [];
        _ -> false
    end.

%% Whether the rendered text of a doc holds Part.
text(Doc, Part) ->
    binary:match(iolist_to_binary(io_lib:format("~p", [Doc])), Part) =/= nomatch.
