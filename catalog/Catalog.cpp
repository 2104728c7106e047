/*
 * Turns the JSON text of a product catalog into a checked Catalog, and turns loaded entries back
 * into method inputs or JSON. Control runs from loadCatalog, which reads the file, through
 * parseCatalog to build, loadProduct and loadQuestion, each checking its own level of the
 * document. These report a problem by throwing a Refusal with a place and a message; parseCatalog
 * catches it and makes the error string, so a caller gets a whole catalog or none. The export
 * table decides which methods, keys and product ids are accepted.
 */
#include "Catalog.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>

#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "input/BoundedInput.h"
#include "json/ObjectReader.h"
#include "json/StrictJson.h"
#include "program/Utf8Path.h"

namespace p2phost {

namespace {

using p2pdetect::json::expectArray;
using p2pdetect::json::expectObject;
using p2pdetect::json::itemPlace;
using p2pdetect::json::Json;
using p2pdetect::json::jsonQuoted;
using p2pdetect::json::memberPlace;
using p2pdetect::json::ObjectReader;
using p2pdetect::json::readText;
using p2pdetect::json::Refusal;
using p2pdetect::json::refuse;

// The name index and Catalog::find both widen through here, so one UTF-8 spelling gives the same
// key on both sides.
std::wstring wide(const std::string& text) {
    return TALVO::CStringUtils::StringToWString(text);
}

// True only if the whole text is consumed: "8700" is a number, "8700a" and "" are not. A value too
// large for int64_t gives an error and so counts as a name. Catalog::find makes the same test, and
// the two must stay alike.
bool looksLikeNumber(std::string_view name) {
    int64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    return error == std::errc() && end == name.data() + name.size();
}

// For 1, 2, 3 this gives "1, 2 and 3": the last id, where i + 1 equals the size, gets " and ". A
// single id gets no separator, since i == 0 is tested first.
std::string idList(const std::vector<int32_t>& ids) {
    std::string list;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        list += i == 0 ? "" : (i + 1 == ids.size() ? " and " : ", ");
        list += std::to_string(ids[i]);
    }
    return list;
}

std::string keyNames(const std::vector<std::string_view>& keys) {
    std::string list;
    for (std::string_view key : keys) {
        list += list.empty() ? "" : ", ";
        list += key;
    }
    return list;
}

// The method under a question must be a method of the module that answers that question, for
// this product id; the records must be what it reads.
CatalogQuestion loadQuestion(const Json& object, const std::string& place, Question question,
                             int32_t productId) {
    const ObjectReader fields(object, place, {"method", "records"});
    const std::string methodPlace = fields.placeOf("method");
    const std::string method = fields.text("method");
    // Points into the static export table, so it stays valid throughout. The code below
    // dereferences it, which relies on refuse not returning.
    const ExportInfo* info = findExport(method);
    if (info == nullptr) {
        refuse(methodPlace, jsonQuoted(method) + " is not an export of the module");
    }
    const std::string questionText(questionName(question));
    // Tested before the question, because a shared routine has none either and would otherwise get
    // the less exact message below.
    if (!info->isMethod()) {
        refuse(methodPlace, jsonQuoted(method) + " is a shared routine, not a method; a " +
                                questionText +
                                " question takes one of: " + methodsAnswering(question));
    }
    // An empty optional differs from every question, so a method that answers none is refused here
    // too; the message has a form for each case.
    if (info->question != question) {
        const std::string answers =
            info->question
                ? "answers the " + std::string(questionName(*info->question)) + " question"
                : "answers no catalog question";
        refuse(methodPlace, jsonQuoted(method) + " " + answers + ", not " + questionText + "; a " +
                                questionText +
                                " question takes one of: " + methodsAnswering(question));
    }
    // An empty productIds means that the method is not tied to particular products, so the search
    // is skipped.
    if (!info->productIds.empty() && std::find(info->productIds.begin(), info->productIds.end(),
                                               productId) == info->productIds.end()) {
        refuse(methodPlace, method + " answers only for the products " + idList(info->productIds) +
                                ", not " + std::to_string(productId));
    }

    CatalogQuestion loaded;
    loaded.method = method;
    const Json* records = fields.find("records");
    // An absent list and an empty one load alike, as no records. Neither is refused, even for a
    // method that reads named keys, since the key checks run per record.
    if (records == nullptr) {
        return loaded;
    }
    const std::string recordsPlace = fields.placeOf("records");
    expectArray(*records, recordsPlace);
    if (info->inputs == InputUse::None && !records->empty()) {
        refuse(recordsPlace, method + " takes no inputs from the catalog; records must be empty");
    }
    // Index 1 is the first record the method would not reach, so with three records the refusal
    // still points at the second.
    if (info->firstRecordOnly && records->size() > 1) {
        refuse(itemPlace(recordsPlace, 1),
               method + " reads only the first record; this one would never be read");
    }
    for (std::size_t r = 0; r < records->size(); ++r) {
        const std::string recordPlace = itemPlace(recordsPlace, r);
        const Json& values = (*records)[r];
        expectObject(values, recordPlace);
        CatalogRecord record;
        // Values are kept in the order in which the JSON object yields them. Surplus keys are
        // refused here for NamedKeys alone; with AnyKeys each key is taken.
        for (auto it = values.begin(); it != values.end(); ++it) {
            const std::string valuePlace = memberPlace(recordPlace, it.key());
            if (info->inputs == InputUse::NamedKeys &&
                std::find(info->keys.begin(), info->keys.end(), it.key()) == info->keys.end()) {
                refuse(valuePlace,
                       method + " does not read this key; it reads " + keyNames(info->keys));
            }
            record.emplace_back(it.key(), readText(it.value(), valuePlace));
        }
        // Together with the surplus check above, this makes a record's keys exactly those the
        // method reads. For a method reading A and B, a record with A, B and C is refused at C,
        // and one with only A is refused as a whole for lacking B.
        if (info->inputs == InputUse::NamedKeys) {
            for (std::string_view key : info->keys) {
                if (!values.contains(std::string(key))) {
                    refuse(recordPlace, "lacks \"" + std::string(key) + "\", which " + method +
                                            " reads (it reads " + keyNames(info->keys) + ")");
                }
            }
        }
        loaded.records.push_back(std::move(record));
    }
    return loaded;
}

Product loadProduct(const Json& object, const std::string& place) {
    const ObjectReader fields(
        object, place,
        {"id", "name", "kind", "signatures", "installed", "running", "terminate", "networks"});
    Product product;
    product.id = fields.int32("id");
    // Settled before the questions are loaded, because loadQuestion compares this id with the ids
    // a method answers for.
    if (product.id <= 0) {
        refuse(fields.placeOf("id"),
               "must be a positive product id, not " + std::to_string(product.id));
    }

    const std::string namePlace = fields.placeOf("name");
    product.name = fields.text("name");
    if (product.name.empty()) {
        refuse(namePlace, "must not be empty");
    }
    // Catalog::find tries a number first and looks it up as an id, so a product named "8700" could
    // not be reached by its name.
    if (looksLikeNumber(product.name)) {
        refuse(namePlace, "must not be a number: products are looked up by id or by name");
    }

    product.kind = fields.text("kind");
    if (product.kind != "voip" && product.kind != "file-sharing") {
        refuse(fields.placeOf("kind"),
               "must be \"voip\" or \"file-sharing\", not " + jsonQuoted(product.kind));
    }

    product.signatures = fields.optionalBool("signatures").value_or(false);

    // The enumerator's value is the slot in the array. A question missing from the object leaves
    // its slot empty, which later readers take as not asked.
    for (Question question : kQuestions) {
        if (const Json* asked = fields.find(questionName(question))) {
            product.questions[static_cast<std::size_t>(question)] =
                loadQuestion(*asked, fields.placeOf(questionName(question)), question, product.id);
        }
    }
    return product;
}

// Each id and each name is looked up once in the indexes of the products before it: a product
// is refused for the first earlier one that has its id or its name (for one that has both, the
// id is named).
Catalog build(const Json& root) {
    const ObjectReader top(root, "", {"products"});
    const Json& list = top.require("products");
    expectArray(list, top.placeOf("products"));
    Catalog catalog;
    catalog.products.reserve(list.size());
    catalog.byId.reserve(list.size());
    catalog.byName.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string place = itemPlace("products", i);
        Product product = loadProduct(list[i], place);
        std::wstring name = wide(product.name);
        const auto sameId = catalog.byId.find(product.id);
        const auto sameName = catalog.byName.find(name);
        // list.size() stands for "no earlier product", being larger than each real position. If
        // the id was seen at 3 and the name at 1, the id test fails as 3 > 1 and the name is
        // refused against product 1; if both were seen at 2, the id is reported.
        const std::size_t idEarlier = sameId == catalog.byId.end() ? list.size() : sameId->second;
        const std::size_t nameEarlier =
            sameName == catalog.byName.end() ? list.size() : sameName->second;
        if (idEarlier < list.size() && idEarlier <= nameEarlier) {
            refuse(memberPlace(place, "id"), std::to_string(product.id) + " is already the id of " +
                                                 itemPlace("products", idEarlier) + " (" +
                                                 catalog.products[idEarlier].name + ")");
        }
        if (nameEarlier < list.size()) {
            refuse(memberPlace(place, "name"),
                   jsonQuoted(product.name) + " is already the name of " +
                       itemPlace("products", nameEarlier) + " (" +
                       std::to_string(catalog.products[nameEarlier].id) + ")");
        }
        // Each earlier pass either appended its product or ended the load, so i is the position
        // the product is about to take. The indexes hold positions, not pointers, and so stay
        // right when the catalog is moved. The moves come last because the checks above still read
        // both names.
        catalog.byId.emplace(product.id, i);
        catalog.byName.emplace(std::move(name), i);
        catalog.products.push_back(std::move(product));
    }
    return catalog;
}

}  // namespace

// The result points into products and is valid only as long as that vector is neither destroyed
// nor reallocated. Null means that nothing matched.
const Product* Catalog::find(std::string_view idOrName) const {
    int64_t id = 0;
    const auto [end, error] =
        std::from_chars(idOrName.data(), idOrName.data() + idOrName.size(), id);
    if (error == std::errc() && end == idOrName.data() + idOrName.size()) {
        // Without this check the cast would narrow the number to another id: 4294975996 would
        // become 8700 and find the wrong product.
        if (id < INT32_MIN || id > INT32_MAX) {
            return nullptr;
        }
        const auto it = byId.find(static_cast<int32_t>(id));
        return it == byId.end() ? nullptr : &products[it->second];
    }
    // Also reached by digits too long for int64_t, which loadProduct likewise accepts as a name.
    const auto it = byName.find(wide(std::string(idOrName)));
    return it == byName.end() ? nullptr : &products[it->second];
}

CatalogLoadResult parseCatalog(std::string_view json, const std::string& sourceName) {
    const auto failure = [&](const std::string& place, const std::string& what) {
        return CatalogLoadResult{std::nullopt, sourceName + ": " + place + ": " + what};
    };
    try {
        p2pdetect::json::ParseResult parsed =
            p2pdetect::json::parseStrict(json, {nullptr, p2pdetect::input::kJsonNestingLimit});
        // Syntax failures come back as a value with a place, unlike the refusals from build, which
        // arrive through the handler below.
        if (!parsed.value) {
            return failure(parsed.place, parsed.what);
        }
        return CatalogLoadResult{build(*parsed.value), {}};
    } catch (const Refusal& refusal) {
        return failure(refusal.place, refusal.what);
    } catch (const std::bad_alloc&) {
        return CatalogLoadResult{std::nullopt, sourceName + ": does not fit in memory"};
    } catch (const std::exception& error) {
        return failure("top level", std::string("cannot be loaded: ") + error.what());
    }
}

CatalogLoadResult loadCatalog(const std::filesystem::path& file) {
    const std::string name = p2pdetect::program::utf8Text(file);
    std::string content;
    // The same limit bounds the read and is passed to the failure message, so the two must be
    // changed together.
    const p2pdetect::input::ReadResult read = p2pdetect::input::readFile(
        file, p2pdetect::input::kCatalogLimit, content, p2pdetect::input::Content::Text);
    if (read.status != p2pdetect::input::ReadStatus::Ok) {
        return {std::nullopt, p2pdetect::input::readFailure(name, read, "a product catalog",
                                                            p2pdetect::input::kCatalogLimit)};
    }
    return parseCatalog(content, name);
}

// Gives one property map per record, in catalog order; a question without records gives an empty
// vector.
std::vector<TALVO::typeProperty> inputRecords(const CatalogQuestion& question) {
    std::vector<TALVO::typeProperty> records;
    for (const CatalogRecord& fields : question.records) {
        TALVO::typeProperty record;
        for (const auto& [key, value] : fields) {
            record.setMapVal(wide(key), wide(value));
        }
        records.push_back(std::move(record));
    }
    return records;
}

Json productJson(const Product& product) {
    Json object = Json::object();
    object["id"] = product.id;
    object["name"] = product.name;
    object["kind"] = product.kind;
    // Left out when false, as are unasked questions below: the loader's defaults restore both.
    if (product.signatures) {
        object["signatures"] = true;
    }
    for (Question question : kQuestions) {
        const auto& asked = product.question(question);
        if (!asked) {
            continue;
        }
        Json records = Json::array();
        for (const CatalogRecord& fields : asked->records) {
            Json record = Json::object();
            for (const auto& [key, value] : fields) {
                record[key] = value;
            }
            records.push_back(std::move(record));
        }
        // nlohmann::json reads a braced list of pairs that each start with a string as an object,
        // so this is an object with two members. The records are written even when empty.
        object[std::string(questionName(question))] = {{"method", asked->method},
                                                       {"records", std::move(records)}};
    }
    return object;
}

}  // namespace p2phost
