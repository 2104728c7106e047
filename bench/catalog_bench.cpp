// Loading generated product catalogs of 1k, 10k and 20k products, each beside its floor: a plain
// JSON parse of the same text into a document, nothing checked and nothing built from it. The
// fitted growth (`->Complexity()`) of the load is reported after its sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "Catalog.h"

namespace {

// `count` products with the four questions of a bundled entry each; every seventh name has a
// letter outside ASCII, so that case folding meets both kinds.
std::string catalogText(int64_t count) {
    std::string text = "{ \"products\": [\n";
    for (int64_t id = 1; id <= count; ++id) {
        const std::string n = std::to_string(id);
        const std::string exe = "app" + n + ".exe";
        text += std::string(id == 1 ? "" : ",\n") + "  { \"id\": " + n + ", \"name\": \"" +
                (id % 7 == 0 ? "Prod\\u00fcct " : "Product ") + n + "\", \"kind\": \"" +
                (id % 2 == 0 ? "voip" : "file-sharing") + "\", \"signatures\": true,\n" +
                "    \"installed\": { \"method\": \"GenericP2p_ProductVersion_Return_0\", "
                "\"records\": [ { \"DISPLAY_NAME\": \"Product " +
                n + "\", \"PROCESS_NAME\": \"" + exe +
                "\", \"REGISTRY_KEY\": \"UninstallString\", \"UNINSTALLER_EXE\": "
                "\"uninst.exe\" } ] },\n" +
                "    \"running\": { \"method\": \"GenericP2p_IsRunning\", \"records\": [ { "
                "\"PROCESS_NAME\": \"" +
                exe + "\" } ] },\n" +
                "    \"terminate\": { \"method\": \"GenericP2p_Terminate\", \"records\": [ { "
                "\"PROCESS_NAME\": \"" +
                exe + "\" } ] },\n" +
                "    \"networks\": { \"method\": \"GenericP2p_GetSupportedNetworks\", "
                "\"records\": [ { \"NETWORK1\": \"BitTorrent\" } ] } }";
    }
    return text + "\n] }\n";
}

const std::string& text(int64_t count) {
    static std::map<int64_t, std::string> texts;
    auto it = texts.find(count);
    if (it == texts.end()) {
        it = texts.emplace(count, catalogText(count)).first;
    }
    return it->second;
}

void setCounters(benchmark::State& state, const std::string& catalog) {
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(catalog.size()));
}

// The catalog's load from its text, every check made.
void BM_CatalogLoad(benchmark::State& state) {
    const std::string& catalog = text(state.range(0));
    for (auto _ : state) {
        const p2phost::CatalogLoadResult loaded = p2phost::parseCatalog(catalog, "products.json");
        if (!loaded.catalog ||
            loaded.catalog->products.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError(loaded.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded.catalog->products.data());
    }
    setCounters(state, catalog);
}

// The floor: the same text parsed into a document.
void BM_PlainParse(benchmark::State& state) {
    const std::string& catalog = text(state.range(0));
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(catalog);
        benchmark::DoNotOptimize(document);
    }
    setCounters(state, catalog);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("products");
    for (const int64_t products : {1000, 10000, 20000}) {
        b->Arg(products);
    }
}

BENCHMARK(BM_CatalogLoad)->Apply(sizes)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse)->Apply(sizes)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
