// p2pdb lint over generated databases of 1k, 10k and 100k product sections, closed and unclosed,
// each beside its floor: a bare pass over the same text that counts its '<'. The fitted growth
// (`->Complexity()`) of each is reported after its sizes; and the memory that one lint allocates
// at its peak, over the text's size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "DatabaseLint.h"
#include "HeapCounting.h"

namespace {

enum Closing : int64_t { kClosed = 0, kUnclosed = 1 };

// `sections` product sections of three records each, ids from 1; an unclosed database leaves
// out every "</Product>", so that each section runs on to the end of the text.
std::string databaseText(int64_t sections, int64_t closing) {
    std::string text = "<?xml version=\"1.0\"?>\n<Database>\n";
    for (int64_t id = 1; id <= sections; ++id) {
        text += "<Product Product_ID=\"" + std::to_string(id) + "\" Name=\"Product " +
                std::to_string(id) + "\">\n";
        for (int record = 0; record < 3; ++record) {
            text += "  <Signature Offset=\"" + std::to_string(64 * record + id % 61) +
                    "\" Data_Size=\"8\"><Data Data=\"4d5a900003000000\"></Data></Signature>\n";
        }
        if (closing == kClosed) {
            text += "</Product>\n";
        }
    }
    return text + "</Database>\n";
}

void setCounters(benchmark::State& state, const std::string& text) {
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

// Arguments: the number of sections, and whether they are closed.
void BM_Lint(benchmark::State& state) {
    const std::string text = databaseText(state.range(0), state.range(1));
    // A closed database is clean; an unclosed one has one finding per section.
    const std::size_t expected =
        state.range(1) == kClosed ? 0 : static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const std::vector<p2pdb::Finding> findings = p2pdb::lintDatabase(text);
        if (findings.size() != expected) {
            state.SkipWithError("unexpected findings");
            break;
        }
        benchmark::DoNotOptimize(findings.data());
    }
    setCounters(state, text);
}

// The floor: one pass over the same text.
void BM_CountMarkup(benchmark::State& state) {
    const std::string text = databaseText(state.range(0), state.range(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '<'));
    }
    setCounters(state, text);
}

// The most memory one lint allocates at once, over the text's size (`peak_over_text`).
void BM_LintPeakMemory(benchmark::State& state) {
    const std::string text = databaseText(state.range(0), state.range(1));
    std::size_t largest = 0;
    for (auto _ : state) {
        const std::size_t before = heap::restartPeak();
        benchmark::DoNotOptimize(p2pdb::lintDatabase(text).size());
        largest = std::max(largest, heap::peak.load() - before);
    }
    state.counters["peak_over_text"] =
        static_cast<double>(largest) / static_cast<double>(text.size());
}

// The sizes of one kind of database, fitted apart from the other's.
template <int64_t closing>
void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sections", "unclosed"});
    for (const int64_t sections : {1000, 10000, 100000}) {
        b->Args({sections, closing});
    }
}

BENCHMARK(BM_Lint)->Apply(sizes<kClosed>)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lint)->Apply(sizes<kUnclosed>)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountMarkup)->Apply(sizes<kClosed>)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountMarkup)->Apply(sizes<kUnclosed>)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LintPeakMemory)
    ->Apply(sizes<kClosed>)
    ->Apply(sizes<kUnclosed>)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
