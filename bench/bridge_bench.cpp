// How long a page call takes through the shell's core and the program: the access check, the
// dispatcher, a task on the runtime and the reply. The engine's own round trip is measured by
// bench/bridge_roundtrip (a real web view); this isolates what our code adds.
#include <benchmark/benchmark.h>

#include <future>

#include "app_fixture.h"

namespace {

void call_media_permissions(vorn::testing::AppFixture& fixture, benchmark::State& state) {
  auto reply = fixture.call("media_permissions", R"({"operation":"status"})");
  if (reply.ok || reply.json.find("operating system") == std::string::npos) {
    state.SkipWithError("unexpected reply");
  }
}

void BM_MediaPermissions(benchmark::State& state) {
  vorn::testing::AppFixture fixture;
  for (auto _ : state)
    call_media_permissions(fixture, state);
}
BENCHMARK(BM_MediaPermissions)->UseRealTime();

// The same call while sixteen tasks on the runtime wait (as calls waiting on the network or on
// a dialog would): it must not queue behind them.
void BM_MediaPermissionsWhileSixteenTasksWait(benchmark::State& state) {
  vorn::testing::AppFixture fixture;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 16; ++i)
    fixture.app->runtime().spawn([released] { released.wait(); });
  for (auto _ : state)
    call_media_permissions(fixture, state);
  release.set_value();
}
BENCHMARK(BM_MediaPermissionsWhileSixteenTasksWait)->UseRealTime();

// A call the access check refuses: the page-call thread's path without the runtime.
void BM_RefusedCall(benchmark::State& state) {
  vorn::testing::AppFixture fixture;
  for (auto _ : state) {
    auto reply = fixture.call("not_granted", "{}");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_RefusedCall)->UseRealTime();

}  // namespace
