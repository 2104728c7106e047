#include "ScanCatalog.h"

#include <utility>

#include "TALVO/Machine.h"

namespace p2phost {

std::vector<ScannedProduct> scanProducts(Session& session,
                                         const std::vector<const Product*>& products) {
    std::vector<ScannedProduct> scanned;
    scanned.reserve(products.size());
    // Each product's detection cache is prepared (its installed question, then its signature
    // records) before its running check, which answers from it; the running and terminate
    // subcommands prepare it alike, so that they answer as the scan does. On a machine where no
    // process runs, running is not asked: it has no answer, which is not "no".
    const bool running = session.runsProcesses();
    // The scan is one question: every product is answered from one listing of the process table
    // and one reading of the uninstall entries, whatever else starts or ends meanwhile.
    const TALVO::Question wholeScan;
    for (const Product* product : products) {
        ScannedProduct answers{product, {}, {}, {}};
        const Preparation prepared = prepareDetection(session, *product);
        answers.installed = prepared.installed;
        if (running) {
            answers.running = ask(session, *product, Question::Running, &prepared);
        }
        answers.networks = ask(session, *product, Question::Networks);
        scanned.push_back(std::move(answers));
    }
    return scanned;
}

CatalogScan scanWithUninspected(Session& session, const std::vector<const Product*>& products) {
    // One question around both, so that the processes named as uninspected are those that the
    // answers counted, and the table is not listed again to find them.
    const TALVO::Question wholeScan;
    CatalogScan scan;
    scan.products = scanProducts(session, products);
    scan.uninspected = uninspectedProcesses(TALVO::currentMachine());
    return scan;
}

std::vector<ScannedProduct> scanCatalog(Session& session) {
    std::vector<const Product*> all;
    for (const Product& product : session.catalog().products) {
        all.push_back(&product);
    }
    return scanProducts(session, all);
}

}  // namespace p2phost
