// A host may derive from typeProperty to watch what a method stores (typeProperty.h): the module
// writes every answer through the property's virtual operations, never around them, so a host's
// overrides see each store in the order the method makes it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace result_property_test {

// A host's result property: notes each store, then lets the property take it.
class WatchedResult : public TALVO::typeProperty {
  public:
    // The note goes in before the base call, so stores keeps the order in which the calls arrive,
    // whatever the base operation returns.
    int32_t clear() override {
        stores.push_back(L"clear");
        return typeProperty::clear();
    }
    // Both overloads of setVal are overridden: one left out would be stored through the base class
    // without a note. The quotes mark text, so setVal "1" and setVal 1 read differently in the
    // expected lists.
    int32_t setVal(const std::wstring& value) override {
        stores.push_back(L"setVal \"" + value + L"\"");
        return typeProperty::setVal(value);
    }
    int32_t setVal(int32_t value) override {
        stores.push_back(L"setVal " + std::to_wstring(value));
        return typeProperty::setVal(value);
    }
    int32_t addVecVal(const std::wstring& value) override {
        stores.push_back(L"addVecVal " + value);
        return typeProperty::addVecVal(value);
    }

    // Filled by the four overrides and compared whole, so a missing, extra or reordered store
    // fails its case.
    std::vector<std::wstring> stores;
};

using ResultPropertyTest = ModuleTest;

const std::wstring kMule = L"C:\\Program Files\\eMule\\emule.exe";
const std::wstring kKazaa = L"C:\\Program Files\\Kazaa\\kazaa.exe";

// Gives the path a running process and a file with a file version but no product version; the
// product version case below expects 0.0 for executables made this way.
void runVersioned(ModuleTest& t, int32_t pid, const std::wstring& path) {
    t.run(pid, path);
    TALVO::SimFile file;
    file.fileVersion = L"1.0";
    t.machine->addFile(path, std::move(file));
}

TEST_F(ResultPropertyTest, AHostsDerivedPropertySeesEveryStoreAMethodMakes) {
    const struct {
        const char* name;
        std::function<void(ModuleTest&)> arrange;
        std::function<int32_t(TALVO::typeProperty*)> call;
        std::vector<std::wstring> stores;
    } cases[] = {
        {"a string: the module version",
         [](auto&) {},
         [](auto* result) { return IP2P_GetModuleVersion(0, 0, 0, nullptr, nullptr, result); },
         {L"setVal \"3.4.13.1\""}},
        {"an integer: a running check",
         [](auto& t) { t.run(10, kMule); },
         [](auto* result) { return P2PUtil_IsRunning(result, L"emule.exe"); },
         {L"setVal 1"}},
        {"a list: the networks",
         [](auto& t) {
             t.inputs(8200, {{{L"N1", L"eDonkey"}, {L"N2", L"Kad"}}});
         },
         [](auto* result) {
             return GenericP2p_GetSupportedNetworks(8200, 0, 0, nullptr, nullptr, result);
         },
         {L"addVecVal eDonkey", L"addVecVal Kad"}},
        {"cleared: one answer for several executables",
         [](auto& t) {
             runVersioned(t, 10, kMule);
             runVersioned(t, 11, kKazaa);
             t.inputs(8400, {{{L"a", L"emule.exe"}, {L"b", L"kazaa.exe"}}});
         },
         [](auto* result) {
             // Two executables give two added versions, which are then cleared and replaced by a
             // single one. A host watching the property sees four stores, although the list it
             // ends up with has one element.
             return AnyP2P_GetProductVersion(8400, 0, 0, nullptr, nullptr, result);
         },
         {L"addVecVal 0.0", L"addVecVal 0.0", L"clear", L"addVecVal 0.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture of its own for each case keeps the processes and inputs of one from reaching
        // the next.
        inFreshFixture<ResultPropertyTest>([&](ModuleTest& t) {
            c.arrange(t);
            WatchedResult result;
            EXPECT_EQ(c.call(&result), 0);
            EXPECT_EQ(result.stores, c.stores);
        });
    }
}

}  // namespace result_property_test
}  // namespace p2pdetect::testing
