// libFuzzer target: the host's product catalog parser over arbitrary text. Besides the
// sanitizers' findings: a refusal names the source; an accepted catalog, written back in the
// catalog's own format, is accepted again as the same catalog; and every product is found by its
// id and by its name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Catalog.h"
#include "json/StrictJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using p2phost::Catalog;
    using p2phost::CatalogLoadResult;
    using p2phost::Product;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string source = "fuzz.json";
    const CatalogLoadResult loaded = p2phost::parseCatalog(text, source);
    if (!loaded.catalog) {
        if (loaded.error.rfind(source + ": ", 0) != 0) {
            __builtin_trap();
        }
        return 0;
    }
    const Catalog& catalog = *loaded.catalog;
    p2pdetect::json::Json products = p2pdetect::json::Json::array();
    for (const Product& product : catalog.products) {
        if (catalog.find(std::to_string(product.id)) != &product ||
            catalog.find(product.name) != &product) {
            __builtin_trap();
        }
        products.push_back(p2phost::productJson(product));
    }
    const p2pdetect::json::Json document = {{"products", products}};
    const CatalogLoadResult again =
        p2phost::parseCatalog(p2pdetect::json::dumpCompact(document), source);
    if (!again.catalog || again.catalog->products.size() != catalog.products.size()) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < catalog.products.size(); ++i) {
        if (p2phost::productJson(again.catalog->products[i]) != products[i]) {
            __builtin_trap();
        }
    }
    return 0;
}
