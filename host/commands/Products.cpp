// p2pdetect products: the catalog, with the method of each question. Needs neither a machine nor
// the module.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "TextTable.h"
#include "json/StrictJson.h"

namespace p2phost {

namespace {

using p2pdetect::json::Json;

// Lists the product catalog as a text table or as JSON. Setup binds the command-line options to a
// shared struct, and the Command it returns runs the listing from that struct after parsing. The
// listing only reads the session's catalog, so it makes no requireMachine, useMachine or module
// call first.
struct ProductsOptions {
    CommonOptions common;
    bool json = false;
};

int run_products(const ProductsOptions& options) {
    Session session(options.common);
    const Catalog& catalog = session.catalog();
    if (options.json) {
        // The catalog's own format, so that the output can serve as a catalog again (--products).
        Json list = Json::array();
        for (const Product& product : catalog.products) {
            list.push_back(productJson(product));
        }
        const Json file = Json{{"products", std::move(list)}};
        // The replace handler substitutes invalid UTF-8 in a product's text, where the default
        // handler would throw and print nothing.
        writeOut(file.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        return kExitSuccess;
    }
    TextTable table({"id", "product", "kind", "installed", "running", "terminate", "networks"});
    for (const Product& product : catalog.products) {
        std::vector<std::string> row = {std::to_string(product.id), product.name, product.kind};
        // Cells are added in kQuestions order, which must match the last four headings; the "-"
        // for a question the product lacks keeps later cells under their own headings.
        for (Question question : kQuestions) {
            const auto& asked = product.question(question);
            row.push_back(asked ? asked->method : "-");
        }
        table.addRow(std::move(row));
    }
    writeOut(table.render());
    return kExitSuccess;
}

}  // namespace

Command setup_products(CLI::App& app) {
    auto options = std::make_shared<ProductsOptions>();
    CLI::App* command =
        app.add_subcommand("products", "list the product catalog and the method of each question");
    command->add_flag("--json", options->json,
                      "print the catalog in its own format, which --products reads back");
    addCommonOptions(*command, options->common);
    return Command{command, [options] { return run_products(*options); }};
}

}  // namespace p2phost
