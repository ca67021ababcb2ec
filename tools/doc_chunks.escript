#!/usr/bin/env escript
%% Puts the EEP-48 documentation of each module into its .beam file as a
%% "Docs" chunk, where code:get_doc/1 (and so h/2 in erl, h/1 in iex) finds it
%% wherever the build put the beam: a rebar3 or mix build, a dependency or
%% the tests' throwaway application directory. The documentation comes from
%% the edoc comments of the sources.
%%
%%   tools/doc_chunks.escript EBIN[:EBIN...] SOURCE...
%%
%% With several EBIN, separated by ':', the first that holds the beam of the
%% first SOURCE is taken: a build tool's hook knows where the beams may be
%% (rebar3 puts an application in _build/PROFILE/lib, a _checkouts copy in
%% _build/PROFILE/checkouts, mix a dependency where it says) but not which.
-mode(compile).

main([Dirs | Sources]) when Sources =/= [] ->
    First = filename:basename(hd(Sources), ".erl") ++ ".beam",
    Ebin = case [D || D <- string:split(Dirs, ":", all), D =/= "", filelib:is_regular(filename:join(D, First))] of
               [D | _] -> D;
               [] -> io:format(standard_error, "doc_chunks: no ~s in ~s~n", [First, Dirs]), halt(1)
           end,
    %% A beam that holds edoc's chunk got it after its last compile (the
    %% compiler writes none, or its own of another format), so only the
    %% others need edoc: a build with nothing changed ends here.
    case [S || S <- Sources, not has_docs(beam(Ebin, S))] of
        [] -> ok;
        Pending -> embed_all(Ebin, Pending)
    end;
main(_) ->
    io:format(standard_error, "usage: doc_chunks.escript EBIN[:EBIN...] SOURCE...~n", []),
    halt(2).

embed_all(Ebin, Sources) ->
    Tmp = tmp_dir(),
    try
        ok = edoc:files(Sources, [{doclet, edoc_doclet_chunks}, {layout, edoc_layout_chunks},
                                  {dir, Tmp}, {preprocess, true}]),
        lists:foreach(fun(Source) -> embed(Ebin, Tmp, Source) end, Sources)
    catch
        Class:Reason ->
            io:format(standard_error, "doc_chunks: ~p:~p~n", [Class, Reason]),
            halt(1)
    after
        _ = file:del_dir_r(Tmp)
    end.

beam(Ebin, Source) -> filename:join(Ebin, filename:basename(Source, ".erl") ++ ".beam").

has_docs(Beam) ->
    case beam_lib:chunks(Beam, ["Docs"]) of
        {ok, {_, [{"Docs", Bin}]}} ->
            try binary_to_term(Bin) of
                {docs_v1, _, erlang, <<"application/erlang+html">>, _, _, _} -> true;
                _ -> false
            catch
                error:badarg -> false
            end;
        _ -> false
    end.

embed(Ebin, Tmp, Source) ->
    Module = filename:basename(Source, ".erl"),
    Beam = beam(Ebin, Source),
    {ok, Docs} = file:read_file(filename:join([Tmp, "chunks", Module ++ ".chunk"])),
    {ok, _, Chunks} = beam_lib:all_chunks(Beam),
    {ok, New} = beam_lib:build_module([C || {Id, _} = C <- Chunks, Id =/= "Docs"] ++ [{"Docs", Docs}]),
    ok = file:write_file(Beam, New).

tmp_dir() ->
    Base = filename:basedir(user_cache, "kestrel-doc-chunks"),
    Dir = filename:join(Base, integer_to_list(erlang:unique_integer([positive])) ++ os:getpid()),
    ok = filelib:ensure_path(Dir),
    Dir.
