// The scan's questions: a product's installed, running and networks answers, asked in the order
// in which every subcommand asks them (Questions.h, prepareDetection).
#pragma once

#include <vector>

#include "Catalog.h"
#include "Questions.h"
#include "Session.h"
#include "Uninspected.h"

namespace p2phost {

// One product's answers in a scan.
struct ScannedProduct {
    const Product* product;
    QuestionOutcome installed, running, networks;
};

// What scan asks, on the machine in use (useMachine first): every product of the catalog in
// catalog order, each its questions installed, running and networks in that order, with the
// reading of its signature records after the installed question (prepareDetection); running
// only where processes run (Session::runsProcesses). snapshot asks exactly this.
std::vector<ScannedProduct> scanCatalog(Session& session);
// The same for the given products, in the given order.
std::vector<ScannedProduct> scanProducts(Session& session,
                                         const std::vector<const Product*>& products);

// What scan reports: the answers of scanProducts and the processes that the scan could not
// inspect (Uninspected.h), both from the one listing of the process table that the scan's
// question answered from.
struct CatalogScan {
    std::vector<ScannedProduct> products;
    std::vector<UninspectedProcess> uninspected;
};
CatalogScan scanWithUninspected(Session& session, const std::vector<const Product*>& products);

}  // namespace p2phost
