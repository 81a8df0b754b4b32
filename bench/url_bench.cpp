// Parsing speed of shell::parse_url on the kinds of URL a navigation sees.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/url.h"

namespace {

struct Input {
  std::string text;
  bool relative;  // Parsed against kBase.
};

constexpr std::string_view kBase = "https://app.vorn.example/workspace/projects/42/board?view=list";

const std::vector<Input>& inputs() {
  static const std::vector<Input> list = {
      {"https://app.vorn.example/", false},
      {"https://app.vorn.example/workspace/projects/42/board?view=list&sort=updated#card-1138",
       false},
      {"https://app.vorn.example/api/v2/tasks?assignee=me&status=open&limit=50", false},
      {"https://staff.vorn.example/admin/users/7/edit?tab=permissions#roles", false},
      {"https://downloads.vorn.example/downloads/macos/latest.json", false},
      {"http://localhost:5173/src/main.tsx?t=1712345678901", false},
      {"https://user:secret@example.com:8443/private/report.pdf", false},
      {"https://bücher.example/katalog/straße?q=übersicht", false},
      {"https://xn--bcher-kva.example/katalog", false},
      {"http://[2001:db8::8a2e:370:7334]:8080/status", false},
      {"http://192.168.1.20/printer/queue", false},
      {"file:///home/user/Documents/Vorn%20Export/board-42.json", false},
      {"data:text/plain;base64,SGVsbG8sIFZvcm4h", false},
      {"mailto:support@vorn.example?subject=Crash%20report", false},
      {"vorn://app/index.html#/settings", false},
      {"../../settings/profile?from=board", true},
      {"/search?q=release+notes&page=2", true},
      {"?view=calendar#today", true},
      {"#card-2001", true},
      {"https://app.vorn.example/search?q=" + std::string(400, 'x') + "&filters=a%2Cb%2Cc", false},
  };
  return list;
}

void BM_ParseUrl(benchmark::State& state) {
  const std::optional<shell::Url> base = shell::parse_url(kBase);
  const auto& list = inputs();
  for (auto _ : state) {
    for (const Input& input : list) {
      std::optional<shell::Url> url =
          shell::parse_url(input.text, input.relative ? &*base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_ParseUrl);

void BM_ParseAndSerialize(benchmark::State& state) {
  const std::optional<shell::Url> base = shell::parse_url(kBase);
  const auto& list = inputs();
  for (auto _ : state) {
    for (const Input& input : list) {
      std::optional<shell::Url> url =
          shell::parse_url(input.text, input.relative ? &*base : nullptr);
      std::string href = url ? url->href() : std::string();
      benchmark::DoNotOptimize(href);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_ParseAndSerialize);

// Each input on its own, to see which kinds cost most.
void BM_ParseOne(benchmark::State& state) {
  const std::optional<shell::Url> base = shell::parse_url(kBase);
  const Input& input = inputs().at(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::optional<shell::Url> url = shell::parse_url(input.text, input.relative ? &*base : nullptr);
    benchmark::DoNotOptimize(url);
  }
  state.SetLabel(input.text.substr(0, 48));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseOne)->DenseRange(0, 19);

}  // namespace
