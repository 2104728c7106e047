// The product catalog: the bundled one against the export table, the export table against the
// built module, and the refusals of the catalog loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Catalog.h"
#include "ExportTable.h"
#include "LoadedModule.h"

namespace catalog_test {

using p2phost::Catalog;
using p2phost::findExport;
using p2phost::Product;
using p2phost::Question;

const std::filesystem::path kBundledCatalog =
    std::filesystem::path(P2P_SOURCE_DIR) / "data" / "products.json";

// A catalog that fails to load is recorded as a failure with the loader's message, and the caller
// goes on with an empty one. ASSERT cannot be used here, since it returns without a value and this
// function has one to return.
Catalog bundledCatalog() {
    p2phost::CatalogLoadResult loaded = p2phost::loadCatalog(kBundledCatalog);
    EXPECT_TRUE(loaded.catalog.has_value()) << loaded.error;
    return loaded.catalog.value_or(Catalog{});
}

// The loader checks each entry against the export table; this restates what the table demands
// of a bundled entry, so that a table that admitted too much would show here as well.
TEST(CatalogTest, BundledEntriesNameMethodsOfTheirQuestionWithTheKeysTheyRead) {
    const Catalog catalog = bundledCatalog();
    // A floor, not the exact count: products can be added freely, while an empty or badly
    // truncated catalog fails here instead of passing the loop below unchecked.
    ASSERT_GE(catalog.products.size(), 30u);
    for (const Product& product : catalog.products) {
        SCOPED_TRACE(product.name);
        bool any = false;
        for (Question question : p2phost::kQuestions) {
            // question() gives an optional; an empty one means that the catalog has no method for
            // this question of the product, which is allowed.
            const auto& asked = product.question(question);
            if (!asked) {
                continue;
            }
            any = true;
            const p2phost::ExportInfo* info = findExport(asked->method);
            // ASSERT, because `info` is dereferenced from here on; a null one ends the test at the
            // first unknown method name.
            ASSERT_NE(info, nullptr) << asked->method;
            EXPECT_TRUE(info->isMethod()) << asked->method;
            // A method that exists but answers another question is wrong too, such as a version
            // method entered under running.
            EXPECT_EQ(info->question, question) << asked->method;
            // Records and the method's use of inputs must agree both ways: a method that takes
            // none has no records, and one that reads them has at least one.
            if (info->inputs == p2phost::InputUse::None) {
                EXPECT_TRUE(asked->records.empty()) << asked->method;
            } else {
                EXPECT_FALSE(asked->records.empty()) << asked->method << " gets no records";
            }
            for (const p2phost::CatalogRecord& record : asked->records) {
                std::set<std::string> keys;
                for (const auto& [key, value] : record) {
                    keys.insert(key);
                    // UNINSTALLER_EXE is the one key that may be present with an empty value; any
                    // other key has to carry text.
                    EXPECT_FALSE(value.empty() && key != "UNINSTALLER_EXE")
                        << asked->method << " " << key << " is empty";
                }
                // This direction finds keys that the method reads and the record lacks. Keys that
                // the method does not read are the loader's to refuse, as a case of
                // RefusesWhatItCannotServe shows.
                for (std::string_view key : info->keys) {
                    EXPECT_TRUE(keys.contains(std::string(key))) << asked->method << " " << key;
                }
            }
        }
        EXPECT_TRUE(any) << "a product without questions";
        // Installed, terminate and networks may be left out of an entry, but running may not.
        EXPECT_TRUE(product.question(Question::Running)) << "every product can be asked";
    }
}

// The fixed ids the module ties to methods, and the example machine's products, carry the
// methods that answer for them.
TEST(CatalogTest, BundledCatalogHoldsTheProductsOfTheFixedIds) {
    const Catalog catalog = bundledCatalog();
    // One row for each pair of product and question, so an id such as 8550 comes up several times.
    // A null name leaves the product's name unchecked and compares the method alone.
    const struct {
        int32_t id;
        const char* name;
        Question question;
        const char* method;
    } expected[] = {
        {8310, "Azureus", Question::Installed, "AzureusAndVuzep2p_ISoftwareProduct_ProductVersion"},
        {8680, "Vuze", Question::Installed, "AzureusAndVuzep2p_ISoftwareProduct_ProductVersion"},
        {8550, "Phex", Question::Installed, "PhexP2p_ProductVersion"},
        {8550, "Phex", Question::Running, "GenericP2p_IsRunningByArguments"},
        {8550, "Phex", Question::Terminate, "GenericP2p_TerminateByArguments"},
        {8170, nullptr, Question::Running, "GenericP2p_IsRunningByArguments"},
        {8170, nullptr, Question::Terminate, "GenericP2p_TerminateByArguments"},
        {8600, nullptr, Question::Installed, "GenericP2p_ProductVersion_DisplayVersion"},
        {8210, nullptr, Question::Installed, "GenericP2p_ProductVersion_RunningProcess"},
        {8030, nullptr, Question::Installed, "GenericP2p_ProductVersion_Return_0"},
        {8700, "Skype", Question::Installed, "SkypeP2p_ISoftwareProduct_ProductVersion"},
        {8200, "eMule", Question::Running, "GenericP2p_IsRunning"},
        {8400, "Kazaa Lite", Question::Running, "GenericP2p_IsRunning"},
    };
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.id);
        // find() takes text, an id in decimal digits or a name, so the number is turned into a
        // string first.
        const Product* product = catalog.find(std::to_string(entry.id));
        ASSERT_NE(product, nullptr);
        if (entry.name != nullptr) {
            EXPECT_EQ(product->name, entry.name);
        }
        // The optional must hold a question before the next line reads its method.
        ASSERT_TRUE(product->question(entry.question));
        EXPECT_EQ(product->question(entry.question)->method, entry.method);
    }
    // The version methods written for one product each serve a product of the catalog.
    for (const char* method : {"BitTorrentP2p_ISoftwareProduct_ProductVersion",
                               "DeepnetExplorerP2p_ISoftwareProduct_ProductVersion",
                               "FlashGetClassicP2p_ISoftwareProduct_ProductVersion",
                               "FlashGetP2p_ISoftwareProduct_ProductVersion",
                               "NeoNapsterP2p_ISoftwareProduct_ProductVersion"}) {
        // It is enough that one product uses the method, whichever it is, so the catalog's ids and
        // names can change without touching this list. The optional is tested before its method is
        // read, since many products may have no installed question.
        const bool served =
            std::any_of(catalog.products.begin(), catalog.products.end(), [&](const Product& p) {
                return p.question(Question::Installed) &&
                       p.question(Question::Installed)->method == method;
            });
        EXPECT_TRUE(served) << method;
    }
}

// A product gets signature detection from every subcommand exactly when the catalog says it has
// records: the bundled catalog marks the products of the bundled database's sections, no others.
TEST(CatalogTest, BundledCatalogMarksTheProductsOfTheDatabaseSections) {
    // The sections are read from the database's source text with a regular expression,
    // independently of the catalog, so the two files are compared without one being derived from
    // the other.
    std::ifstream in(std::filesystem::path(P2P_SOURCE_DIR) / "data" / "detection" / "database.txt");
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    std::set<int32_t> sections;
    // Matches an opening tag whose first attribute is Product_ID and captures the digits: <Product
    // Product_ID="8600"> gives 8600.
    const std::regex section(R"re(<Product Product_ID="(\d+)")re");
    // A default-constructed sregex_iterator is the end of the matches. The iterator keeps
    // references to `text` and `section`, so both must be named objects that outlive the loop.
    for (std::sregex_iterator it(text.begin(), text.end(), section), end; it != end; ++it) {
        sections.insert(std::stoi((*it)[1]));
    }
    // A file that could not be opened leaves `text` empty; this stops the test there rather than
    // comparing against no sections.
    ASSERT_FALSE(sections.empty());
    std::set<int32_t> marked;
    // Naming the data member directly in the range keeps the temporary Catalog alive for the whole
    // loop. A reference returned by a member function would not do so before C++23.
    for (const Product& product : bundledCatalog().products) {
        if (product.signatures) {
            marked.insert(product.id);
        }
    }
    // Equality of the sets fails both for a section whose product is unmarked and for a mark
    // without a section. A new section in database.txt therefore needs "signatures": true in
    // products.json, and a removed one needs the mark taken away.
    EXPECT_EQ(marked, sections);
}

TEST(CatalogTest, ProductsAreFoundByIdOrByNameInAnyCase) {
    const Catalog catalog = bundledCatalog();
    // find() returns a pointer to the catalog's own product, so comparing pointers shows that two
    // lookups reach the same entry. The pointers are good only while `catalog` lives.
    const Product* byId = catalog.find("8700");
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(catalog.find("sKyPe"), byId);
    // The two escapes are the UTF-8 bytes of the micro sign. The second escape ends by itself at
    // the T, which is not a hexadecimal digit.
    EXPECT_EQ(catalog.find("\xC2\xB5TORRENT"), catalog.find("8210"));  // µ has no case
    // The text has to match whole: a trailing blank is not trimmed, the start of an id (87 of
    // 8700) finds nothing, and empty text is no product.
    EXPECT_EQ(catalog.find("Skype "), nullptr);
    EXPECT_EQ(catalog.find("87"), nullptr);
    EXPECT_EQ(catalog.find(""), nullptr);
    // An id beyond 32 bits is no product's, not one cut to 32 bits (8700 + 2^32).
    EXPECT_EQ(catalog.find("4294975996"), nullptr);
    // Each product must be reached by both its id and its name, at its own address. This holds
    // only while no two products share either, which the loader enforces by refusing duplicates.
    for (const Product& product : catalog.products) {
        EXPECT_EQ(catalog.find(std::to_string(product.id)), &product);
        EXPECT_EQ(catalog.find(product.name), &product);
    }
}

TEST(ExportTableTest, TheBuiltModuleHasEveryExport) {
    // load() reports failure through a null module and a message in `error`, which is why the
    // module is tested before use in each of these tests.
    p2phost::LoadedModule::LoadResult loaded = p2phost::LoadedModule::load(P2P_MODULE_PATH);
    ASSERT_NE(loaded.module, nullptr) << loaded.error;
    // Equal counts show that the loaded module holds one entry for each row of the export table.
    EXPECT_EQ(loaded.module->exports().size(), p2phost::exportTable().size());
    EXPECT_NE(loaded.module->method("GenericP2p_IsRunning"), nullptr);
    // A routine is bound with its own type, never as a method.
    EXPECT_EQ(loaded.module->method("P2P_ParseXMLData"), nullptr);
    // find() returns an export of any sort, where method() gives null for one that is not a
    // method. The null check comes first because the next line reads through the pointer.
    ASSERT_NE(loaded.module->find("P2P_ParseXMLData"), nullptr);
    // `fn` is a variant with one function type for each signature. Calling an export through the
    // wrong type would be undefined behaviour, so the alternative it holds is checked, not just
    // its presence.
    EXPECT_TRUE(std::holds_alternative<p2pdetect::ParseXMLDataFn>(
        loaded.module->find("P2P_ParseXMLData")->fn));
}

TEST(ExportTableTest, ALibraryWithoutTheExportsIsRefusedNamingThem) {
    // The core library loads fine but exports none of the module's functions.
    p2phost::LoadedModule::LoadResult loaded = p2phost::LoadedModule::load(P2P_CORE_PATH);
    // A library that opens but lacks exports gives no module at all, not one with gaps to be met
    // at the first call.
    EXPECT_EQ(loaded.module, nullptr);
    // The comma in the expected text shows that more names follow the first. The check below looks
    // for a further one, so the message lists the missing exports instead of stopping at the
    // first.
    EXPECT_NE(loaded.error.find("lacks the exports IP2P_GetModuleVersion, "), std::string::npos)
        << loaded.error;
    EXPECT_NE(loaded.error.find("SkypeP2p_ISoftwareProduct_ProductVersion"), std::string::npos);

    // A file that cannot be opened is a different failure from a library without the exports, and
    // its message carries the path given.
    loaded = p2phost::LoadedModule::load("/nonexistent/p2pdetect.so");
    EXPECT_EQ(loaded.module, nullptr);
    EXPECT_NE(loaded.error.find("cannot load the module /nonexistent/p2pdetect.so"),
              std::string::npos)
        << loaded.error;
}

// One product with one question, for the refusal cases.
std::string catalogWith(const std::string& product) {
    // The text goes into the list unchanged, so a caller can pass several products separated by
    // commas, as the duplicate cases do. The first product is then products[0] in the error
    // messages.
    return R"({ "products": [ )" + product + " ] }";
}

// Each case breaks one rule of the catalog and expects the message to name the place. Places are
// written as a path such as products[0].running.method, except for JSON that does not parse, which
// is placed by line and column.
TEST(CatalogLoaderTest, RefusesWhatItCannotServe) {
    // Stands first in several duplicate cases, where it is the earlier product that the message
    // has to name.
    const std::string skype = R"({ "id": 8700, "name": "Skype", "kind": "voip" })";
    // Columns count from 1: in the first case the stray } is the 17th character, and in the 1e500
    // case the number starts at the 25th. 2147483648 is one more than the largest 32-bit signed
    // integer. In the duplicate cases the earliest clashing product decides: with Skype at 0 and
    // id 2 at 1, a third product with id 2 and the name skype is reported for its name, since
    // products[0] comes before products[1]. The Latin-1 case pairs U+00FF with its capital U+0178,
    // which lies outside Latin-1.
    const struct {
        const char* what;
        std::string json;
        std::string error;  // "PLACE: what is wrong", after "SOURCE: "
    } cases[] = {
        {"not JSON", "{ \"products\": [ }", "line 1, column 17: "},
        {"a key given twice", R"({ "products": [ { "id": 1, "id": 2 } ] })",
         "products[0].id: the key is given twice"},
        {"a number beyond a double", R"({ "products": [ { "id": 1e500 } ] })",
         "line 1, column 25: the number 1e500 is out of range"},
        {"the top level is not an object", "[]", "top level: must be an object, not an array"},
        {"no products", "{}", "top level: lacks the key \"products\""},
        {"an unknown top-level key", R"({ "products": [], "version": 1 })",
         "version: unknown key; expected one of: products"},
        {"an unknown product key",
         catalogWith(R"({ "id": 1, "name": "A", "kind": "voip", "vendor": "x" })"),
         "products[0].vendor: unknown key; expected one of: id, name, kind, signatures, "
         "installed, running, terminate, networks"},
        {"signatures that are not a boolean",
         catalogWith(R"({ "id": 1, "name": "A", "kind": "voip", "signatures": "yes" })"),
         "products[0].signatures: must be true or false, not a string"},
        {"an id that is not an integer",
         catalogWith(R"({ "id": "8700", "name": "A", "kind": "voip" })"),
         "products[0].id: must be an integer, not a string"},
        {"an id out of range", catalogWith(R"({ "id": 2147483648, "name": "A", "kind": "voip" })"),
         "products[0].id: must be a 32-bit integer, not 2147483648"},
        {"an id that is not positive", catalogWith(R"({ "id": 0, "name": "A", "kind": "voip" })"),
         "products[0].id: must be a positive product id, not 0"},
        {"a missing name", catalogWith(R"({ "id": 1, "kind": "voip" })"),
         "products[0]: lacks the key \"name\""},
        {"a numeric name", catalogWith(R"({ "id": 1, "name": "8700", "kind": "voip" })"),
         "products[0].name: must not be a number: products are looked up by id or by name"},
        {"an unknown kind", catalogWith(R"({ "id": 1, "name": "A", "kind": "p2p" })"),
         "products[0].kind: must be \"voip\" or \"file-sharing\", not \"p2p\""},
        {"a duplicate id",
         catalogWith(skype + ", " + R"({ "id": 8700, "name": "B", "kind": "voip" })"),
         "products[1].id: 8700 is already the id of products[0] (Skype)"},
        {"a duplicate name in another case",
         catalogWith(skype + ", " + R"({ "id": 8701, "name": "SKYPE", "kind": "voip" })"),
         "products[1].name: \"SKYPE\" is already the name of products[0] (8700)"},
        // The first earlier product with the id or the name is named; the id when it has both.
        {"an id of one earlier product and the name of a still earlier one",
         catalogWith(skype + R"(, { "id": 2, "name": "B", "kind": "voip" },
                                 { "id": 2, "name": "skype", "kind": "voip" })"),
         "products[2].name: \"skype\" is already the name of products[0] (8700)"},
        {"a name of one earlier product and the id of a still earlier one",
         catalogWith(skype + R"(, { "id": 2, "name": "B", "kind": "voip" },
                                 { "id": 8700, "name": "b", "kind": "voip" })"),
         "products[2].id: 8700 is already the id of products[0] (Skype)"},
        {"the id and the name of one earlier product",
         catalogWith(R"({ "id": 1, "name": "A", "kind": "voip" }, )" + skype + ", " +
                     R"({ "id": 8700, "name": "Skype", "kind": "voip" })"),
         "products[2].id: 8700 is already the id of products[1] (Skype)"},
        {"a name that differs in the case of Latin-1 letters",
         catalogWith(R"({ "id": 1, "name": "\u00c4rger \u00ff", "kind": "voip" },
                        { "id": 2, "name": "\u00e4RGER \u0178", "kind": "voip" })"),
         "products[1].name: \"\xC3\xA4RGER \xC5\xB8\" is already the name of products[0] (1)"},
        {"a question that is not an object",
         catalogWith(
             R"({ "id": 1, "name": "A", "kind": "voip", "running": "GenericP2p_IsRunning" })"),
         "products[0].running: must be an object, not a string"},
        {"a question without a method",
         catalogWith(R"({ "id": 1, "name": "A", "kind": "voip", "running": { "records": [] } })"),
         "products[0].running: lacks the key \"method\""},
        {"a method that is no export", catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "running": { "method": "GenericP2p_IsRuning" } })"),
         "products[0].running.method: \"GenericP2p_IsRuning\" is not an export of the module"},
        {"a shared routine as a method", catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "running": { "method": "P2PUtil_IsRunning" } })"),
         "products[0].running.method: \"P2PUtil_IsRunning\" is a shared routine, not a method; "
         "a running question takes one of: GenericP2p_IsRunning, AnyP2P_IsRunning, "
         "GenericP2p_IsRunningByArguments"},
        {"a version method under running", catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "running": { "method": "SkypeP2p_ISoftwareProduct_ProductVersion" } })"),
         "products[0].running.method: \"SkypeP2p_ISoftwareProduct_ProductVersion\" answers the "
         "installed question, not running"},
        {"the module version as a question", catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "installed": { "method": "IP2P_GetModuleVersion" } })"),
         "products[0].installed.method: \"IP2P_GetModuleVersion\" answers no catalog question, "
         "not installed"},
        {"a method for a product id it does not answer for",
         catalogWith(R"({ "id": 8600, "name": "A", "kind": "file-sharing",
                          "running": { "method": "GenericP2p_IsRunningByArguments",
                                       "records": [ { "PROCESS_NAME": "a.exe",
                                                      "PROCESS_ARGUMENTS": "a.jar" } ] } })"),
         "products[0].running.method: GenericP2p_IsRunningByArguments answers only for the "
         "products 8550 and 8170, not 8600"},
        {"records that are not a list", catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "running": { "method": "GenericP2p_IsRunning", "records": {} } })"),
         "products[0].running.records: must be an array, not an object"},
        {"a record without a key the method reads",
         catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "installed": { "method": "GenericP2p_ProductVersion",
                                         "records": [ { "DISPLAY_NAME": "A", "PROCESS_NAME": "a.exe",
                                                        "REGISTRY_KEY": "UninstallString" } ] } })"),
         "products[0].installed.records[0]: lacks \"UNINSTALLER_EXE\", which "
         "GenericP2p_ProductVersion reads"},
        {"a record with a key the method does not read",
         catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "running": { "method": "GenericP2p_IsRunning",
                                       "records": [ { "PROCES_NAME": "a.exe" } ] } })"),
         "products[0].running.records[0].PROCES_NAME: GenericP2p_IsRunning does not read this "
         "key; it reads PROCESS_NAME"},
        {"a value that is not a string", catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "networks": { "method": "GenericP2p_GetSupportedNetworks",
                                        "records": [ { "N1": 5 } ] } })"),
         "products[0].networks.records[0].N1: must be a string, not an integer"},
        {"a record the method never reads", catalogWith(R"({ "id": 1, "name": "A", "kind": "voip",
                          "networks": { "method": "GenericP2p_GetSupportedNetworks",
                                        "records": [ { "N1": "Gnutella" }, { "N1": "G2" } ] } })"),
         "products[0].networks.records[1]: GenericP2p_GetSupportedNetworks reads only the first "
         "record; this one would never be read"},
        {"records for a method that takes no inputs",
         catalogWith(R"({ "id": 8700, "name": "A", "kind": "voip",
                          "installed": { "method": "SkypeP2p_ISoftwareProduct_ProductVersion",
                                         "records": [ { "PROCESS_NAME": "Skype.exe" } ] } })"),
         "products[0].installed.records: SkypeP2p_ISoftwareProduct_ProductVersion takes no inputs "
         "from the catalog; records must be empty"},
    };
    for (const auto& c : cases) {
        // Puts the case's description into any failure below, as all cases share the same two
        // checks.
        SCOPED_TRACE(c.what);
        // parseCatalog works on text in memory; "cat.json" is no file here, only the source name
        // that the message begins with.
        const p2phost::CatalogLoadResult loaded = p2phost::parseCatalog(c.json, "cat.json");
        // One fault refuses the whole catalog, so no caller gets the products that came before it.
        EXPECT_FALSE(loaded.catalog.has_value());
        // rfind with position 0 matches only at the start, so this is a prefix test: the message
        // may go on after the expected text. The case that is not JSON relies on this, giving the
        // place and leaving the parser's own wording open.
        EXPECT_EQ(loaded.error.rfind("cat.json: " + c.error, 0), 0u) << loaded.error;
    }
}

TEST(CatalogLoaderTest, KeepsRecordsInOrderAndServesThemAsMethodInputs) {
    // The two records name their keys in opposite orders, and their process names differ
    // (javaw.exe, then java.exe), so a swap of the records would show. The terminate question
    // leaves out "records" altogether.
    const p2phost::CatalogLoadResult loaded =
        p2phost::parseCatalog(catalogWith(R"({ "id": 8550, "name": "Phex", "kind": "file-sharing",
                         "running": { "method": "GenericP2p_IsRunningByArguments", "records": [
                           { "PROCESS_ARGUMENTS": "phex.jar", "PROCESS_NAME": "javaw.exe" },
                           { "PROCESS_NAME": "java.exe", "PROCESS_ARGUMENTS": "phex.jar" } ] },
                         "terminate": { "method": "GenericP2p_Terminate" } })"),
                              "cat.json");
    ASSERT_TRUE(loaded.catalog.has_value()) << loaded.error;
    // A reference into `loaded`, which must stay alive as long as `phex` is used.
    const Product& phex = loaded.catalog->products.at(0);
    // A question absent from the JSON is an empty optional, unlike terminate below, which is
    // present and has an empty list of records.
    EXPECT_FALSE(phex.question(Question::Installed));
    ASSERT_TRUE(phex.question(Question::Terminate));
    EXPECT_TRUE(phex.question(Question::Terminate)->records.empty());

    // inputRecords turns the question's catalog records into the property maps that the module's
    // methods take, one for each record, with keys and values as wide strings.
    const std::vector<TALVO::typeProperty> records =
        p2phost::inputRecords(*phex.question(Question::Running));
    // Guards the indexing of both records below.
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::wstring> keys;
    records[0].getMapKeys(keys);
    // Both keys of the record arrive, and nothing is added to them.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"PROCESS_ARGUMENTS", L"PROCESS_NAME"}));
    std::wstring value;
    // getMapVal returns 0 when it finds the key and puts the value in its second argument. The
    // value java.exe belongs to the second record of the text, which shows that the order was
    // kept.
    EXPECT_EQ(records[1].getMapVal(L"PROCESS_NAME", value), 0);
    EXPECT_EQ(value, L"java.exe");
}

TEST(CatalogLoaderTest, SignaturesAreOffUnlessGivenAndWrittenBackWhenOn) {
    // The three products cover the three ways to write the setting: true, false and not given.
    const p2phost::CatalogLoadResult loaded = p2phost::parseCatalog(
        catalogWith(R"({ "id": 1, "name": "A", "kind": "voip", "signatures": true },
                       { "id": 2, "name": "B", "kind": "voip", "signatures": false },
                       { "id": 3, "name": "C", "kind": "voip" })"),
        "cat.json");
    ASSERT_TRUE(loaded.catalog.has_value()) << loaded.error;
    const std::vector<Product>& products = loaded.catalog->products;
    // Guards the indexing below and shows that an entry without the key is still accepted.
    ASSERT_EQ(products.size(), 3u);
    EXPECT_TRUE(products[0].signatures);
    EXPECT_FALSE(products[1].signatures);
    // Leaving the key out means the same as false, so a product has to be marked before its
    // signature records are used.
    EXPECT_FALSE(products[2].signatures);
    // value() falls back to false when the key is missing, so a mark lost in writing fails the
    // comparison instead of throwing.
    EXPECT_EQ(p2phost::productJson(products[0]).value("signatures", false), true);
    // When the setting is off the key is left out of the JSON, not written as false, so a product
    // that never had it is written back without it.
    EXPECT_FALSE(p2phost::productJson(products[2]).contains("signatures"));
}

TEST(CatalogLoaderTest, NamesTheFileItCannotOpen) {
    // loadCatalog reports a missing file in the same result type as a parse error, without
    // throwing, so a caller handles both in one way.
    const p2phost::CatalogLoadResult loaded = p2phost::loadCatalog("/nonexistent/products.json");
    EXPECT_FALSE(loaded.catalog.has_value());
    // The path takes the place that the source name has in parseCatalog's messages. Only the start
    // is compared, so further detail may follow it.
    EXPECT_EQ(loaded.error.rfind("/nonexistent/products.json: cannot be opened for reading", 0), 0u)
        << loaded.error;
}

}  // namespace catalog_test
