#include "OperationWatch.h"

#include <algorithm>
#include <utility>

#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"

namespace p2phost {

namespace {

std::string text(const std::wstring& value) {
    return TALVO::CStringUtils::WStringToString(value);
}

class WatchedServices final : public TALVO::HostServices {
  public:
    WatchedServices(std::shared_ptr<TALVO::HostServices> below, OperationWatch& watch)
        : below_(std::move(below)), watch_(watch) {}

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override {
        const std::optional<int32_t> status = below_->lookUpInputs(productId, key2, key3, inputs);
        if (!status || *status < 0) {
            watch_.note("getInputsForMethod",
                        std::to_string(productId) + ", " + std::to_string(key2) + ", " +
                            std::to_string(key3),
                        status.value_or(-1));
        }
        return status;
    }

    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        return below_->getSetting(name, value);
    }

  private:
    std::shared_ptr<TALVO::HostServices> below_;
    OperationWatch& watch_;
};

}  // namespace

std::string describeFailure(const FailedOperation& failed) {
    if (!failed.reason.empty()) {
        return failed.reason;
    }
    return failed.operation + "(" + failed.argument + ") returned " + std::to_string(failed.status);
}

void addFailures(std::vector<FailedOperation>& list, const std::vector<FailedOperation>& more) {
    for (const FailedOperation& failed : more) {
        if (std::find(list.begin(), list.end(), failed) == list.end()) {
            list.push_back(failed);
        }
    }
}

OperationWatch::OperationWatch(std::shared_ptr<TALVO::Machine> target)
    : OperationLayer(std::move(target)) {}

void OperationWatch::begin() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    watching_ = true;
}

std::vector<FailedOperation> OperationWatch::end() {
    std::lock_guard lock(mutex_);
    watching_ = false;
    return std::exchange(failures_, {});
}

void OperationWatch::note(std::string_view operation, std::string argument, int32_t status) {
    std::lock_guard lock(mutex_);
    if (watching_) {
        failures_.push_back(
            FailedOperation{std::string(operation), std::move(argument), status, {}});
    }
}

std::shared_ptr<TALVO::HostServices> OperationWatch::servicesOver(
    std::shared_ptr<TALVO::HostServices> services) {
    if (!services) {
        services = std::make_shared<TALVO::NoHostServices>();
    }
    return std::make_shared<WatchedServices>(std::move(services), *this);
}

void OperationWatch::requireSource(std::wstring subject) {
    std::lock_guard lock(mutex_);
    required_.push_back(std::move(subject));
}

int32_t OperationWatch::intercept(const TALVO::OperationCall& call) {
    const int32_t status = call.proceed();
    const TALVO::Argument* subject = call.subject();
    bool required = false;
    if (status < 0 && subject != nullptr && subject->role() == TALVO::Role::Text) {
        std::lock_guard lock(mutex_);
        required = std::any_of(required_.begin(), required_.end(), [&](const std::wstring& source) {
            return TALVO::equalsIgnoreCase(source, subject->text());
        });
    }
    if (required || call.facts().fails(status)) {
        std::string argument;
        if (subject != nullptr) {
            argument = subject->role() == TALVO::Role::Text ? text(subject->text())
                                                            : std::to_string(subject->number());
        }
        note(call.facts().name, std::move(argument), status);
    }
    return status;
}

}  // namespace p2phost
