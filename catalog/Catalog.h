// The product catalog: the products the host asks about, each with the method that answers each
// of its questions and the input records the host serves to that method.
//
// File format (JSON, every key checked):
//   { "products": [ { "id": 8700, "name": "Skype", "kind": "voip" | "file-sharing",
//       "signatures": true,
//       "installed": { "method": "<export>", "records": [ { "KEY": "value", ... }, ... ] },
//       "running": ..., "terminate": ..., "networks": ... }, ... ] }
// Every question is optional; "records" defaults to an empty list. "signatures" (default false)
// says that the detection database has signature records for the product: the host then reads
// them (P2P_ParseXMLData) before the product's running and terminate questions, so that the
// methods that answer from the detection cache recognise its executables under any name. The loader
// refuses unknown keys, wrong types, duplicate ids and names (names compare ignoring case), a
// method that is not an export of the module or not a method, a method under a question it does not
// answer, a method used for a product id it does not answer for, and records that lack a key the
// method reads, carry a key it does not read, or that it never reaches. Each refusal names the file
// and the place.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExportTable.h"
#include "TALVO/Text.h"
#include "TALVO/typeProperty.h"

namespace p2phost {

using CatalogRecord = std::vector<std::pair<std::string, std::string>>;  // key -> value, UTF-8

struct CatalogQuestion {
    std::string method;
    std::vector<CatalogRecord> records;
};

struct Product {
    int32_t id = 0;
    std::string name;
    std::string kind;         // "voip" or "file-sharing"
    bool signatures = false;  // the detection database has signature records for it
    std::array<std::optional<CatalogQuestion>, kQuestions.size()> questions;

    const std::optional<CatalogQuestion>& question(Question q) const {
        return questions[static_cast<std::size_t>(q)];
    }
};

struct Catalog {
    std::vector<Product> products;
    // The place in `products` of each id and of each name (wide, compared ignoring case), which
    // the loader fills as it checks that both are distinct.
    std::unordered_map<int32_t, std::size_t> byId;
    std::unordered_map<std::wstring, std::size_t, TALVO::IgnoreCaseHash, TALVO::IgnoreCaseEqual>
        byName;

    // By id ("8700") or by name ignoring case ("skype"), through the indexes above.
    const Product* find(std::string_view idOrName) const;
};

struct CatalogLoadResult {
    std::optional<Catalog> catalog;
    std::string error;  // "FILE: PLACE: what is wrong" on failure
};

CatalogLoadResult parseCatalog(std::string_view json, const std::string& sourceName);
CatalogLoadResult loadCatalog(const std::filesystem::path& file);

// The records as the method inputs that getInputsForMethod hands out.
std::vector<TALVO::typeProperty> inputRecords(const CatalogQuestion& question);

// A product in the catalog's own format.
nlohmann::ordered_json productJson(const Product& product);

}  // namespace p2phost
