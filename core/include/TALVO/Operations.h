// The machine's operations as data: what the list of operations (OperationList.h) says of each,
// and one view of a call for the layers that watch or change every operation alike (a
// simulation's faults, the host's trace and its watch over failures).
//
// A layer derives from OperationLayer and writes one function, intercept, that sees each call
// with its operation's facts and its arguments by role, and decides whether and how to pass it
// on. What counts as an operation's failure, what its first argument is and how its values are
// written are then read from the list, in one place, by every layer.
//
// Thread safety: the facts are constant; a call's view is used by one thread, during the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "TALVO/Export.h"
#include "TALVO/Machine.h"

namespace TALVO {

enum class OperationId : uint8_t {
#define TALVO_LISTED_OPERATION(name, ...) name,
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION
};

// What a parameter of an operation is. In-values: a text (a name, a path), a number (a pid, a
// descriptor, an offset, a count), a registry root (uint32_t, kRegistryRoot...), a buffer that
// the operation fills. Out-values: what the operation gives besides its status.
enum class Role : uint8_t {
    Text,
    Number,
    Root,
    Buffer,
    OutPid,
    OutPids,
    OutPaths,
    OutNames,
    OutText,
    OutTerminated,
    OutContent,
    OutStamp,
    OutListing,
};

constexpr bool isOutValue(Role role) {
    return role >= Role::OutPid;
}

// Which failing status of an operation is its answer "it is not there".
enum class NotFound : uint8_t {
    None,              // every negative status is a failure
    NoSuchProcess,     // -6 (kStatusNoSuchProcess): no such process runs
    Absent,            // -1: the entry, value, resource, file or module is absent
    RegistryNotFound,  // registry codes: 0 and 2 (kStatusRegistryNotFound) answer, any other fails
};

struct OperationFacts {
    OperationId id;
    std::string_view name;
    std::string_view owner;      // the core class whose static operation reaches it; empty: none
    std::string_view ownerName;  // that static operation's name
    NotFound notFound;
    bool faults;  // whether a simulated machine's faults may name it
    std::span<const Role> roles;

    // Whether `status` is a failure to look, rather than an answer (a success, or its "not
    // found").
    constexpr bool fails(int32_t status) const {
        switch (notFound) {
            case NotFound::None:
                return status < 0;
            case NotFound::NoSuchProcess:
                return status < 0 && status != kStatusNoSuchProcess;
            case NotFound::Absent:
                return status < 0 && status != -1;
            case NotFound::RegistryNotFound:
                return status != 0 && status != kStatusRegistryNotFound;
        }
        return true;
    }
    // Whether the call succeeded, so that its out-values hold what it found.
    constexpr bool succeeded(int32_t status) const {
        return notFound == NotFound::RegistryNotFound ? status == 0 : status >= 0;
    }
};

namespace operation_detail {

constexpr std::string_view ownerText(std::string_view owner) {
    return owner == "None" ? std::string_view() : owner;
}
enum class FaultUse : uint8_t { Faults, NoFaults };

#define TALVO_OPERATION_UNPAREN(...) __VA_ARGS__
// The roles of each operation, as arrays of their own that the facts refer to.
struct Roles {
    using enum Role;
#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    static constexpr Role name[] = {TALVO_OPERATION_UNPAREN roles};
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION
};
#undef TALVO_OPERATION_UNPAREN

}  // namespace operation_detail

// Every operation, in the order of the list; kOperations[static_cast<size_t>(id)] is id's.
inline constexpr std::array kOperations{
#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    OperationFacts{OperationId::name,                                                           \
                   #name,                                                                       \
                   operation_detail::ownerText(#owner),                                         \
                   #ownerName,                                                                  \
                   NotFound::notFound,                                                          \
                   operation_detail::FaultUse::faults == operation_detail::FaultUse::Faults,    \
                   operation_detail::Roles::name},
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION
};

constexpr const OperationFacts& operationFacts(OperationId id) {
    return kOperations[static_cast<std::size_t>(id)];
}

// One argument of a call: its role, and the value (in) or the caller's variable (out). The
// accessor of another role than the argument's is never called: layers choose by role().
class Argument {
  public:
    template <Role R, typename T>
    static Argument of(T& value);

    Role role() const { return role_; }
    // Text
    const std::wstring& text() const { return *static_cast<const std::wstring*>(in_); }
    // Number, Root
    int64_t number() const { return number_; }
    // OutPid, OutTerminated
    int32_t& outNumber() const { return *static_cast<int32_t*>(out_); }
    // OutPids
    std::vector<int32_t>& outPids() const { return *static_cast<std::vector<int32_t>*>(out_); }
    // OutPaths, OutNames
    std::vector<std::wstring>& outTexts() const {
        return *static_cast<std::vector<std::wstring>*>(out_);
    }
    // OutText
    std::wstring& outText() const { return *static_cast<std::wstring*>(out_); }
    // OutContent
    std::string& outContent() const { return *static_cast<std::string*>(out_); }
    // OutStamp
    FileStamp& outStamp() const { return *static_cast<FileStamp*>(out_); }
    // OutListing
    uint64_t& outListing() const { return *static_cast<uint64_t*>(out_); }

  private:
    Argument(Role role, const void* in, void* out, int64_t number)
        : role_(role), in_(in), out_(out), number_(number) {}

    Role role_;
    const void* in_;
    void* out_;
    int64_t number_;
};

template <Role R, typename T>
Argument Argument::of(T& value) {
    using V = std::remove_const_t<T>;
    if constexpr (R == Role::Text) {
        static_assert(std::is_same_v<V, std::wstring>);
        return Argument(R, &value, nullptr, 0);
    } else if constexpr (R == Role::Number) {
        static_assert(std::is_same_v<V, int32_t> || std::is_same_v<V, uint32_t>);
        return Argument(R, nullptr, nullptr, static_cast<int64_t>(value));
    } else if constexpr (R == Role::Root) {
        static_assert(std::is_same_v<V, uint32_t>);
        return Argument(R, nullptr, nullptr, static_cast<int64_t>(value));
    } else if constexpr (R == Role::Buffer) {
        static_assert(std::is_same_v<V, unsigned char*>);
        return Argument(R, nullptr, nullptr, 0);
    } else {
        static_assert(!std::is_const_v<T>, "an out-value is the caller's variable");
        if constexpr (R == Role::OutPid || R == Role::OutTerminated) {
            static_assert(std::is_same_v<V, int32_t>);
        } else if constexpr (R == Role::OutPids) {
            static_assert(std::is_same_v<V, std::vector<int32_t>>);
        } else if constexpr (R == Role::OutPaths || R == Role::OutNames) {
            static_assert(std::is_same_v<V, std::vector<std::wstring>>);
        } else if constexpr (R == Role::OutText) {
            static_assert(std::is_same_v<V, std::wstring>);
        } else if constexpr (R == Role::OutContent) {
            static_assert(std::is_same_v<V, std::string>);
        } else if constexpr (R == Role::OutStamp) {
            static_assert(std::is_same_v<V, FileStamp>);
        } else {
            static_assert(R == Role::OutListing && std::is_same_v<V, uint64_t>);
        }
        return Argument(R, nullptr, &value, 0);
    }
}

// One call of an operation as a layer sees it: the operation, its arguments, and the call on the
// machine below.
class OperationCall {
  public:
    template <typename Below>
    OperationCall(OperationId id, std::span<const Argument> arguments, Below& below)
        : facts_(&operationFacts(id)),
          arguments_(arguments),
          below_(&below),
          callBelow_([](void* call) -> int32_t { return (*static_cast<Below*>(call))(); }) {}

    const OperationFacts& facts() const { return *facts_; }
    OperationId id() const { return facts_->id; }
    std::span<const Argument> arguments() const { return arguments_; }
    // The first in-value (what a fault names), or null for an operation without one.
    const Argument* firstInput() const {
        for (const Argument& argument : arguments_) {
            if (!isOutValue(argument.role())) {
                return &argument;
            }
        }
        return nullptr;
    }
    // What the call is about: its first in-value that is not a registry root, or null.
    const Argument* subject() const {
        for (const Argument& argument : arguments_) {
            if (argument.role() == Role::Text || argument.role() == Role::Number) {
                return &argument;
            }
        }
        return nullptr;
    }

    // Makes the call on the machine below and answers its status.
    int32_t proceed() const { return callBelow_(below_); }

  private:
    const OperationFacts* facts_;
    std::span<const Argument> arguments_;
    void* below_;
    int32_t (*callBelow_)(void*);
};

namespace operation_detail {

// The arguments of a call of `Id`, each with its role from the list; a parameter whose type does
// not fit its role does not compile.
template <OperationId Id, typename... Values>
std::array<Argument, sizeof...(Values)> argumentsOf(Values&... values) {
    static_assert(operationFacts(Id).roles.size() == sizeof...(Values), "one role per parameter");
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Argument, sizeof...(Values)>{
            Argument::of<operationFacts(Id).roles[I]>(values)...};
    }
    (std::index_sequence_for<Values...>{});
}

}  // namespace operation_detail

// A layer over another machine that sees every operation in one function. Safe across threads as
// its target and its intercept are.
class TALVO_API OperationLayer : public MachineWrapper {
  public:
    using MachineWrapper::MachineWrapper;

#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    int32_t name parameters override;
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION

  protected:
    // Answers one call: call.proceed() passes it on to the target.
    virtual int32_t intercept(const OperationCall& call) = 0;
};

}  // namespace TALVO
