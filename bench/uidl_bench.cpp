// UIDL bookkeeping of an account with tens of thousands of downloaded messages.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "accounts/EMailAccount.h"

namespace {

// Multiplying by 7919 keeps the strings distinct for every non-negative i; for example Uidl(2) is
// "UID15838-AbCdEf", and the largest value at 50,000 entries (395,992,081) still fits in an int.
std::string Uidl(int i) { return "UID" + std::to_string(i * 7919) + "-AbCdEf"; }

void BM_AddUidls(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // A new account is built and filled in each iteration, so the time covers the account's
  // construction as well as the n additions.
  for (auto _ : state) {
    brevilo::TEMailAccount a;
    for (int i = 0; i < n; ++i) a.AddUIDL(Uidl(i));
    benchmark::DoNotOptimize(a.UIDLs.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddUidls)->Arg(50000);

void BM_IsNewUidl(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  brevilo::TEMailAccount a;
  for (int i = 0; i < n; ++i) a.AddUIDL(Uidl(i));
  int i = 0;
  // Taking i modulo 2n makes the first half of each cycle look up stored UIDLs and the second half
  // look up unknown ones, so both answers of IsNewUIDL are timed.
  for (auto _ : state) benchmark::DoNotOptimize(a.IsNewUIDL(Uidl(i++ % (2 * n))));
}
BENCHMARK(BM_IsNewUidl)->Arg(50000);

// The server still holds half of the stored UIDLs.
void BM_KeepOnlyFromListing(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> listing;
  // Each line has the form "<number> <uidl>", one per even i, so the listing holds n/2 of the n
  // UIDLs stored below.
  for (int i = 0; i < n; i += 2) listing.push_back(std::to_string(i + 1) + " " + Uidl(i));
  for (auto _ : state) {
    // The account is refilled with the timer paused, so only KeepOnlyUIDLsFromListing is measured.
    state.PauseTiming();
    brevilo::TEMailAccount a;
    for (int i = 0; i < n; ++i) a.AddUIDL(Uidl(i));
    state.ResumeTiming();
    a.KeepOnlyUIDLsFromListing(&listing);
    benchmark::DoNotOptimize(a.UIDLs.size());
  }
}
BENCHMARK(BM_KeepOnlyFromListing)->Arg(50000);

void BM_SaveAndLoadUidls(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  char tmpl[] = "/tmp/brevilo-uidl-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  brevilo::TEMailAccount a;
  a.FileName = dir + "/a.txt";
  for (int i = 0; i < n; ++i) a.AddUIDL(Uidl(i));
  for (auto _ : state) {
    // Each iteration writes the file and reads it back into a new account, so both directions are
    // timed together.
    a.SaveUIDLs();
    brevilo::TEMailAccount b;
    b.LoadFromFile(a.FileName, false);
    benchmark::DoNotOptimize(b.UIDLs.size());
  }
  ::unlink(a.FileName.c_str());
  ::rmdir(dir.c_str());
}
BENCHMARK(BM_SaveAndLoadUidls)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
