/*
 * Builds the table of names that a fault may use, keeps the list of faults, and lets a matching
 * fault answer in place of an operation or a host service. A name is looked up when a fault is
 * added; after that an Op and its bit in an atomic mask stand for it, so a call whose operation
 * has no fault costs one atomic load. FaultLayer::intercept and DescriptionServices ask the list
 * first and go on to the operations below, or to their own tables, when nothing matches. Where
 * several faults match, the one added first wins.
 */
#include "Faults.h"

#include <utility>
#include <vector>

#include "TALVO/DetectionDatabaseFile.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"

namespace TALVO::sim_internal {

namespace {

// The kind of first argument a fault may be tied to; faultArgumentKind gives these to callers as
// 0, 1 and 2.
enum class ArgKind : uint8_t { None, Text, Number };

// Bits, so that one uint8_t can hold all the out-values of an operation.
enum OutValue : uint8_t {
    kOutNone = 0,
    kOutPid = 1,
    kOutPids = 2,
    kOutPaths = 4,
    kOutNames = 8,
    kOutText = 16,
    kOutTerminated = 32,
};

// A name that a fault may use for its target.
struct OpInfo {
    // Both views point at text that lives as long as the program: string literals or the operation
    // table.
    std::string_view name;
    std::string_view owner;  // the core class whose static operation this name is, or empty
    Op op;
    ArgKind arg;
    uint8_t outValues;
};

// The first in-value decides, and out-values before it are passed over. This has to agree with
// FaultLayer::intercept, which compares the first input as a text or as a number: a fault holding
// the other kind would never match. A registry root counts as a number.
ArgKind argumentKind(const OperationFacts& facts) {
    for (const Role role : facts.roles) {
        if (role == Role::Text) {
            return ArgKind::Text;
        }
        if (role == Role::Number || role == Role::Root) {
            return ArgKind::Number;
        }
    }
    return ArgKind::None;
}

// Collects one bit for each kind of out-value among the roles; faultOutValueFits tests these bits.
uint8_t outValues(const OperationFacts& facts) {
    uint8_t values = kOutNone;
    for (const Role role : facts.roles) {
        switch (role) {
            case Role::OutPid:
                values |= kOutPid;
                break;
            case Role::OutPids:
                values |= kOutPids;
                break;
            case Role::OutPaths:
                values |= kOutPaths;
                break;
            case Role::OutNames:
                values |= kOutNames;
                break;
            // A fault has one text field, which serves both a wide text and a file's content.
            case Role::OutText:
            case Role::OutContent:
                values |= kOutText;
                break;
            case Role::OutTerminated:
                values |= kOutTerminated;
                break;
            default:
                break;
        }
    }
    return values;
}

// Every name a fault may use: the reads of the host services, and each operation that faults may
// name by its own name and by its static operation's ("Open", "QueryValue": the names that
// CRegKey gives the two registry key operations). An operation that its class calls by another
// name is named by that name with the class, by its own without.
const std::vector<OpInfo>& operationNames() {
    // Built on first use and not changed afterwards, so the pointers that findOperation returns
    // stay valid.
    static const std::vector<OpInfo> names = [] {
        std::vector<OpInfo> all;
        // This read is not in kOperations, so it is entered by hand; its number is the product id
        // that lookUpInputs matches.
        all.push_back(OpInfo{"getInputsForMethod", "CDbUtils", kGetInputsForMethod, ArgKind::Number,
                             kOutNone});
        for (const OperationFacts& facts : kOperations) {
            if (!facts.faults) {
                continue;
            }
            const OpInfo info{facts.name, facts.owner, opOf(facts.id), argumentKind(facts),
                              outValues(facts)};
            // Two entries for one Op. The operation's own name is entered with an empty owner, so
            // writing a class in front of it is refused.
            if (facts.ownerName != facts.name) {
                all.push_back(
                    OpInfo{facts.ownerName, facts.owner, info.op, info.arg, info.outValues});
                all.push_back(OpInfo{facts.name, {}, info.op, info.arg, info.outValues});
            } else {
                all.push_back(info);
            }
            // An extra name for the same read. It has an Op of its own, which intercept tries
            // after the one of ReadWholeFile.
            if (facts.id == OperationId::ReadWholeFile) {
                all.push_back(OpInfo{"Crypt_From_File_To_Data", "CryptoDES", kCryptFromFileToData,
                                     ArgKind::Text, kOutText});
            }
        }
        all.push_back(OpInfo{"GetSetting", "", kGetSetting, ArgKind::Text, kOutText});
        return all;
    }();
    return names;
}

static_assert(kOpCount <= 32, "the fault mask holds 32 operations");

// Accepts "Name" and "Owner::Name" (the owner must be the class that really has the operation).
const OpInfo* findOperation(std::string_view op) {
    std::string_view owner;
    std::string_view name = op;
    // Split at the last separator: "CRegKey::Open" gives the owner "CRegKey" and the name "Open".
    if (const auto sep = op.rfind("::"); sep != std::string_view::npos) {
        owner = op.substr(0, sep);
        name = op.substr(sep + 2);
        // "::Open" is refused here; further down, an empty owner means that no class was written.
        if (owner.empty()) {
            return nullptr;
        }
    }
    for (const OpInfo& info : operationNames()) {
        if (info.name == name) {
            // The first entry with the name decides; a class that does not fit it ends the search.
            if (!owner.empty() && owner != info.owner) {
                return nullptr;
            }
            return &info;
        }
    }
    return nullptr;
}

// The 1 is widened before the shift, so that the result has the mask's 64 bits. An Op of 5 gives
// 32.
uint64_t opBit(Op op) {
    return uint64_t{1} << static_cast<unsigned>(op);
}

// Out-values of a fault: lists and content are emptied whatever the status; the given values
// come only with a non-negative status.
void applyText(const SimFault& f, std::wstring& text) {
    // Without a text from the fault, the caller's string keeps what it held; applyList and
    // applyContent clear theirs instead.
    if (f.status >= 0 && f.text) {
        text = *f.text;
    }
}
// Like applyText, leaves the caller's number alone when the fault gives none or its status is
// negative.
void applyNumber(const SimFault& f, const std::optional<int32_t>& given, int32_t& number) {
    if (f.status >= 0 && given) {
        number = *given;
    }
}
template <typename Item>
void applyList(const SimFault& f, const std::optional<std::vector<Item>>& given,
               std::vector<Item>& list) {
    // Cleared first, so that a failing call does not leave old items in the caller's list.
    list.clear();
    if (f.status >= 0 && given) {
        list = *given;
    }
}
// A fault keeps its text wide, while content is a byte string, hence the conversion.
void applyContent(const SimFault& f, std::string& content) {
    content.clear();
    if (f.status >= 0 && f.text) {
        content = CStringUtils::WStringToString(*f.text);
    }
}

// The role picks both the field of the fault and the accessor of the argument, so the two must be
// changed together.
void applyOutValue(const SimFault& f, const Argument& argument) {
    switch (argument.role()) {
        case Role::OutPid:
            applyNumber(f, f.pid, argument.outNumber());
            break;
        case Role::OutTerminated:
            applyNumber(f, f.terminated, argument.outNumber());
            break;
        case Role::OutPids:
            applyList(f, f.pids, argument.outPids());
            break;
        case Role::OutPaths:
            applyList(f, f.paths, argument.outTexts());
            break;
        case Role::OutNames:
            applyList(f, f.names, argument.outTexts());
            break;
        case Role::OutText:
            applyText(f, argument.outText());
            break;
        case Role::OutContent:
            applyContent(f, argument.outContent());
            break;
        default:
            break;  // in-values, and the stamp that no fault gives
    }
}

}  // namespace

int faultArgumentKind(std::string_view op) {
    const OpInfo* info = findOperation(op);
    if (info == nullptr) {
        return -1;
    }
    switch (info->arg) {
        case ArgKind::None:
            return 0;
        case ArgKind::Text:
            return 1;
        case ArgKind::Number:
            return 2;
    }
    return -1;
}

// An unknown field leaves the bit at kOutNone and fits nothing. With out-values 17 (pid and text),
// "pid" gives 17 & 1 = 1 and fits, while "pids" gives 17 & 2 = 0 and does not.
bool faultOutValueFits(std::string_view op, std::string_view field) {
    const OpInfo* info = findOperation(op);
    if (info == nullptr) {
        return false;
    }
    uint8_t bit = kOutNone;
    if (field == "pid") {
        bit = kOutPid;
    } else if (field == "pids") {
        bit = kOutPids;
    } else if (field == "paths") {
        bit = kOutPaths;
    } else if (field == "names") {
        bit = kOutNames;
    } else if (field == "text") {
        bit = kOutText;
    } else if (field == "terminated") {
        bit = kOutTerminated;
    }
    return bit != kOutNone && (info->outValues & bit) != 0;
}

}  // namespace TALVO::sim_internal

namespace TALVO {

// The names without their classes, in the order of operationNames, for messages that list what a
// fault may name.
const std::vector<std::string>& simulatedOperationNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const sim_internal::OpInfo& info : sim_internal::operationNames()) {
            all.emplace_back(info.name);
        }
        return all;
    }();
    return names;
}

}  // namespace TALVO

namespace TALVO::sim_internal {

// --- The fault list.

void FaultList::add(SimFault fault) {
    const OpInfo* info = findOperation(fault.op);
    if (info == nullptr) {
        return;  // names no operation, so it could never match
    }
    std::lock_guard lock(mutex_);
    // `info` points into the static table, not into `fault`, so it can still be read once the
    // fault is moved.
    faults_.push_back(Fault{info->op, std::move(fault)});
    // Set after the fault is in the list: a reader that sees the bit and then takes the mutex
    // finds the fault there.
    mask_.fetch_or(opBit(info->op), std::memory_order_release);
}

// Pairs with the release in add. A clear bit lets callers skip the mutex.
bool FaultList::any(Op op) const {
    return (mask_.load(std::memory_order_acquire) & opBit(op)) != 0;
}

// Takes the faults in the order of adding, so one without an argument hides a later one for a
// particular argument. The returned pointer outlives the lock because push_back on a deque does
// not move the elements it already holds.
template <typename ArgMatches>
const SimFault* FaultList::firstMatch(Op op, ArgMatches&& argMatches) const {
    if (!any(op)) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    for (const Fault& f : faults_) {
        if (f.op == op && (!f.fault.arg || argMatches(*f.fault.arg))) {
            return &f.fault;
        }
    }
    return nullptr;
}

// For calls without an input: a fault that names an argument cannot match them.
const SimFault* FaultList::match(Op op) const {
    return firstMatch(op, [](const auto&) { return false; });
}

// Texts are compared without regard to case; a fault holding a number does not match.
const SimFault* FaultList::match(Op op, std::wstring_view arg) const {
    return firstMatch(op, [arg](const std::variant<std::wstring, int64_t>& given) {
        const auto* text = std::get_if<std::wstring>(&given);
        return text != nullptr && equalsIgnoreCase(*text, arg);
    });
}

// Numbers must be equal; a fault holding a text does not match.
const SimFault* FaultList::match(Op op, int64_t arg) const {
    return firstMatch(op, [arg](const std::variant<std::wstring, int64_t>& given) {
        const auto* number = std::get_if<int64_t>(&given);
        return number != nullptr && *number == arg;
    });
}

// --- The layer over the operations.

FaultLayer::FaultLayer(std::shared_ptr<Machine> operations, std::shared_ptr<const FaultList> faults)
    : OperationLayer(std::move(operations)), faults_(std::move(faults)) {}

int32_t FaultLayer::intercept(const OperationCall& call) {
    // The same flag keeps an operation out of operationNames, so no fault can exist for it.
    if (!call.facts().faults) {
        return call.proceed();
    }
    const Argument* input = call.firstInput();
    const auto match = [&](Op op) -> const SimFault* {
        if (input == nullptr) {
            return faults_->match(op);
        }
        if (input->role() == Role::Text) {
            return faults_->match(op, input->text());
        }
        return faults_->match(op, input->number());
    };
    // The operation's own faults come first. A read of a whole file that has none is then tried
    // under the second name, with the same path as argument.
    const SimFault* f = match(opOf(call.id()));
    if (f == nullptr && call.id() == OperationId::ReadWholeFile) {
        f = match(kCryptFromFileToData);
    }
    if (f == nullptr) {
        return call.proceed();
    }
    // From here the operations below are not reached: the out-arguments are filled from the fault
    // and its status is the answer.
    for (const Argument& argument : call.arguments()) {
        applyOutValue(*f, argument);
    }
    return f->status;
}

// --- The host services of a description.

DescriptionServices::DescriptionServices(std::shared_ptr<const FaultList> faults)
    : faults_(std::move(faults)) {}

void DescriptionServices::setInputs(int32_t productId, int32_t key2, int32_t key3,
                                    std::vector<typeProperty> records, int32_t status) {
    std::lock_guard lock(mutex_);
    // A second call with the same three keys replaces the earlier records and status.
    inputs_[{productId, key2, key3}] = Inputs{std::move(records), status};
}

void DescriptionServices::setSetting(const std::wstring& name, const std::wstring& value) {
    std::lock_guard lock(mutex_);
    // Names are compared exactly, case included; setting one again replaces its value in place.
    for (auto& [existingName, existingValue] : settings_) {
        if (existingName == name) {
            existingValue = value;
            return;
        }
    }
    settings_.emplace_back(name, value);
}

void DescriptionServices::setDatabaseKey(const std::string& hexKey) {
    std::lock_guard lock(mutex_);
    databaseKey_ = hexKey;
}

// Tries a fault, then the stored inputs. No value means that nothing is stored for the keys, a
// negative one is a failing lookup, and 0 comes with the records, of which there may be none.
std::optional<int32_t> DescriptionServices::lookUpInputs(int32_t productId, int32_t key2,
                                                         int32_t key3, typeProperty& inputs) {
    // Emptied first, so that no outcome leaves the caller's old records in place.
    inputs = typeProperty();
    // A fault is tied to the product alone; key2 and key3 play no part in the match.
    if (const SimFault* f = faults_->match(kGetInputsForMethod, int64_t{productId})) {
        return f->status;
    }
    std::lock_guard lock(mutex_);
    const auto it = inputs_.find({productId, key2, key3});
    if (it == inputs_.end()) {
        return std::nullopt;
    }
    if (it->second.status < 0) {
        return it->second.status;
    }
    for (const typeProperty& record : it->second.records) {
        inputs.addVecRecord(record);
    }
    return 0;
}

// Answers from a fault, then from the stored settings, then from the database key. An unknown name
// gives -1 and leaves `value` as it was.
int32_t DescriptionServices::getSetting(const std::wstring& name, std::wstring& value) {
    if (const SimFault* f = faults_->match(kGetSetting, name)) {
        applyText(*f, value);
        return f->status;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [settingName, settingValue] : settings_) {
        if (settingName == name) {
            value = settingValue;
            return 0;
        }
    }
    // Reached only when the settings do not hold this name, so a value stored there wins over the
    // database's own key.
    if (name == kDetectionDatabaseKeySetting && databaseKey_) {
        // The key is hexadecimal digits only, so widening is a plain copy.
        value.assign(databaseKey_->begin(), databaseKey_->end());
        return 0;
    }
    return -1;
}

}  // namespace TALVO::sim_internal
