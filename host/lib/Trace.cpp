/*
 * Forwards each operation, inputs lookup and settings read to the layer below, then describes it
 * in one line and hands that line to the sink. The forwarded call comes first, because the status
 * and the out-values exist only after it. Line gathers the name, arguments and status, while the
 * helpers above and below it turn values into text. The caller gets the lower layer's status
 * unchanged.
 */
#include "Trace.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <utility>

#include "TALVO/TALVOCore.h"
#include "TALVO/typeProperty.h"
#include "json/StrictJson.h"
#include "p2pdetect/DetectionDatabase.h"

namespace p2phost {

namespace {

// JSON quoting escapes line breaks and control characters, so a text found on the machine cannot
// split a trace line in two.
std::string textOf(const std::wstring& text) {
    return p2pdetect::json::jsonQuoted(TALVO::CStringUtils::WStringToString(text));
}

std::string quotedList(const std::vector<std::wstring>& texts) {
    std::string list = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        list += (i == 0 ? "" : ", ") + textOf(texts[i]);
    }
    return list + "]";
}

std::string numberList(const std::vector<int32_t>& numbers) {
    std::string list = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        list += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    }
    return list + "]";
}

// Two roots are shown by name; another value is shown as eight hex digits, such as 0x0000000a for
// 10.
std::string rootName(uint32_t root) {
    if (root == TALVO::kRegistryRootLocalMachine) {
        return "HKEY_LOCAL_MACHINE";
    }
    if (root == TALVO::kRegistryRootCurrentUser) {
        return "HKEY_CURRENT_USER";
    }
    // The prefix, eight digits and the terminator take 11 bytes, and a 32-bit value never needs
    // more than eight hex digits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, root);
    return text;
}

// One operation's line: its name and arguments, then what it answered.
class Line {
  public:
    explicit Line(std::string_view operation) : text_(operation) { text_ += '('; }

    Line& arg(const std::wstring& text) { return raw(textOf(text)); }
    Line& arg(int64_t number) { return raw(std::to_string(number)); }
    Line& root(uint32_t root) { return raw(rootName(root)); }

    // "-> STATUS", then what the operation gave besides, where it succeeded.
    void write(const TraceSink& sink, int32_t status, const std::string& gave = {}) {
        // Closes the parenthesis that the constructor opened and appends to text_, so a Line is
        // written once and takes no arguments afterwards.
        text_ += ") -> " + std::to_string(status);
        if (!gave.empty()) {
            text_ += ' ' + gave;
        }
        sink(text_);
    }

  private:
    Line& raw(const std::string& text) {
        // A counter decides on the comma, since text_ already holds the operation's name and the
        // parenthesis before the first argument.
        if (arguments_++ > 0) {
            text_ += ", ";
        }
        text_ += text;
        return *this;
    }

    std::string text_;
    int arguments_ = 0;
};

// Two records of one entry each read as 2 records: {"a": "1"} {"b": "2"}, and an empty list as 0
// records, without the colon.
std::string recordsText(const TALVO::typeProperty& inputs) {
    const std::vector<TALVO::typeProperty>& records = inputs.records();
    std::string text = std::to_string(records.size()) +
                       (records.size() == 1 ? " record" : " records") +
                       (records.empty() ? "" : ":");
    for (const TALVO::typeProperty& record : records) {
        text += " {";
        bool first = true;
        for (const auto& [key, value] : record.mapEntries()) {
            text += (first ? "" : ", ") + textOf(key) + ": " + textOf(value);
            first = false;
        }
        text += '}';
    }
    return text;
}

// What a call gave through an out-value, as its line shows it.
std::string outValueText(const TALVO::Argument& argument) {
    using TALVO::Role;
    // The role must be looked at before the value, as it tells which of the argument's accessors
    // applies.
    switch (argument.role()) {
        case Role::OutPid:
            return "pid " + std::to_string(argument.outNumber());
        case Role::OutPids:
            return "pids " + numberList(argument.outPids());
        case Role::OutPaths:
        case Role::OutNames:
            return quotedList(argument.outTexts());
        case Role::OutText:
            return textOf(argument.outText());
        case Role::OutContent:
            // Only the size is given, which keeps the bytes of a file out of the trace.
            return std::to_string(argument.outContent().size()) + " bytes";
        case Role::OutStamp: {
            const TALVO::FileStamp& stamp = argument.outStamp();
            return "size " + std::to_string(stamp.size) +
                   (stamp.settled ? ", settled" : ", not settled");
        }
        case Role::OutListing:
            return "listing " + std::to_string(argument.outListing());
        default:
            // With an empty text, Line::write ends the line after the status and adds no trailing
            // blank.
            return {};
    }
}

}  // namespace

TraceSink stderrTraceSink() {
    return [](const std::string& line) {
        // Prefix, text and newline are joined first, because separate writes could mix with those
        // of another thread.
        const std::string whole = "trace: " + line + "\n";
        std::fwrite(whole.data(), 1, whole.size(), stderr);
    };
}

TraceMachine::TraceMachine(std::shared_ptr<TALVO::Machine> target, TraceSink sink)
    : OperationLayer(std::move(target)), sink_(std::move(sink)) {}

int32_t TraceMachine::intercept(const TALVO::OperationCall& call) {
    const int32_t status = call.proceed();
    // Success is asked of the operation's own facts, because a status may also carry a count, as
    // it does for a Buffer.
    const bool succeeded = call.facts().succeeded(status);
    Line line(call.facts().name);
    // Holds one text for the whole call: a later out-argument replaces what an earlier one set,
    // and the order of arguments therefore matters.
    std::string gave;
    for (const TALVO::Argument& argument : call.arguments()) {
        using TALVO::Role;
        switch (argument.role()) {
            case Role::Text:
                line.arg(argument.text());
                break;
            case Role::Number:
                line.arg(argument.number());
                break;
            case Role::Root:
                line.root(static_cast<uint32_t>(argument.number()));
                break;
            case Role::Buffer:
                break;  // what was read is the status's count of bytes
            case Role::OutTerminated:
                gave = "terminated " + std::to_string(argument.outNumber());  // whatever the status
                break;
            default:
                // A failed operation need not have filled its out-values, so they are described
                // only on success.
                if (succeeded) {
                    gave = outValueText(argument);
                }
                break;
        }
    }
    line.write(sink_, status, gave);
    return status;
}

// A null pointer is replaced by NoHostServices, so the methods can use below_ without checking it.
TraceServices::TraceServices(std::shared_ptr<TALVO::HostServices> below, TraceSink sink)
    : below_(below ? std::move(below) : std::make_shared<TALVO::NoHostServices>()),
      sink_(std::move(sink)) {}

std::optional<int32_t> TraceServices::lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                                   TALVO::typeProperty& inputs) {
    // The optional is returned as it came: an unlisted triple is traced as -1 with "(not listed)"
    // but still reaches the caller empty, distinct from a listed status of -1. The emptiness test
    // below must stay ahead of the one that dereferences the status.
    const std::optional<int32_t> status = below_->lookUpInputs(productId, key2, key3, inputs);
    // The core answers -1 for a triple that no database lists.
    Line("CDbUtils::getInputsForMethod")
        .arg(productId)
        .arg(key2)
        .arg(key3)
        .write(sink_, status.value_or(-1),
               !status        ? "(not listed)"
               : *status >= 0 ? recordsText(inputs)
                              : std::string());
    return status;
}

int32_t TraceServices::getSetting(const std::wstring& name, std::wstring& value) {
    const int32_t status = below_->getSetting(name, value);
    // This affects the trace line alone; the caller still receives the value. The comparison is
    // exact, so another setting that holds a secret would need its own test here.
    const bool secret = name == p2pdetect::database::kKeySetting;
    Line("CSettings::GetValue")
        .arg(name)
        .write(sink_, status,
               status < 0 ? std::string()
               : secret   ? "(the key, not shown)"
                          : textOf(value));
    return status;
}

}  // namespace p2phost
