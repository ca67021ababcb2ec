# kestrel's calls from Elixir: classify/1 and browser_classify/1 give
# {:ok, attributes}, parse/1 takes a User-Agent or a Plug-style header list.
defmodule KestrelConsumerTest do
  use ExUnit.Case, async: true

  @pixel "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile Safari/537.36"

  test "classify/1 returns the winning class with its id last" do
    assert {:ok, attributes} = :kestrel.classify(@pixel)
    assert {:id, id} = List.last(attributes)
    assert is_binary(id) and id != "unknown"
    assert Enum.all?(attributes, fn {key, _value} -> is_atom(key) end)
    assert {:ok, _} = :kestrel.browser_classify(@pixel)
  end

  test "parse/1 on a User-Agent" do
    parsed = :kestrel.parse(@pixel)
    assert %{browser: %{}, os: %{name: "Android", major: 13}, device: %{is_tablet: false}, source: :ua} = parsed
    assert is_boolean(parsed.bot)
  end

  test "parse/1 on request headers, as Plug keeps them" do
    req_headers = [
      {"user-agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)"},
      {"sec-ch-ua-platform", "\"Windows\""},
      {"sec-ch-ua-platform-version", "\"15.0.0\""},
      {"accept", "text/html"}
    ]

    parsed = :kestrel.parse(req_headers)
    assert parsed.os.name == "Windows"
    assert parsed.os.version == "11"
    assert parsed.source == :client_hints
    assert :kestrel.parse(Map.new(req_headers)) == parsed
  end

  test "the docs reach iex's h/1" do
    assert {:docs_v1, _, :erlang, _, %{"en" => _}, _, docs} = Code.fetch_docs(:kestrel)
    assert {_, _, _, %{"en" => parse_doc}, _} = List.keyfind(docs, {:function, :parse, 1}, 0)
    assert inspect(parse_doc) =~ "Everything about a request"
  end

  test "bad arguments raise" do
    assert_raise ArgumentError, fn -> :kestrel.classify(42) end
    assert_raise ArgumentError, fn -> :kestrel.parse([:not_a_pair]) end
  end
end
