%% The maps of parse/1, from the answer's field table c_src/morvik/morvik_fields.h:
%% written by tools/gen_erlang_fields.cc (make fields); a test checks that it
%% is current. Do not edit.

%% The answer from the NIF's flat tuple.
parsed({{F_device_type, F_brand, F_model, F_model_name, F_is_mobile, F_is_tablet},
        {F_browser, F_engine, F_client_type, F_bot_kind},
        {F_os, F_os_family},
        V_browser_version, M_browser_version, V_os_version, M_os_version, F_engine_version, F_cpu, F_is_bot, Source}) ->
    #{browser => #{name => F_browser, version => V_browser_version, major => M_browser_version, engine => F_engine, engine_version => F_engine_version, type => F_client_type},
      os => #{name => F_os, version => V_os_version, major => M_os_version, family => F_os_family},
      device => #{type => F_device_type, brand => F_brand, model => F_model, model_name => F_model_name, cpu => F_cpu, is_mobile => F_is_mobile, is_tablet => F_is_tablet},
      bot => F_is_bot,
      bot_kind => F_bot_kind,
      bot_name => case F_is_bot of true -> F_browser; false -> undefined end,
      source => Source}.
