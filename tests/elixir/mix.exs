# A small Elixir project that depends on the kestrel checkout as a path
# dependency, as an Elixir application would; tests/elixir_test.sh runs it.
defmodule KestrelConsumer.MixProject do
  use Mix.Project

  def project do
    [
      app: :kestrel_consumer,
      version: "0.1.0",
      elixir: "~> 1.14",
      deps: [{:kestrel, path: System.fetch_env!("KESTREL_CHECKOUT"), manager: :rebar3}]
    ]
  end

  def application, do: [extra_applications: [:logger]]
end
