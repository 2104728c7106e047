/*
 * Keeps one answer at a time, tagged as empty, integer, string or list, beside a sequence of
 * records and a key-to-text map. Storing an answer of another kind drops the old one, while
 * records and map stay as they are, even through clear. Lookups return 0 when they deliver and -1
 * when they have nothing to give.
 */
#include "TALVO/typeProperty.h"

#include <algorithm>
#include <cstddef>

namespace TALVO {

typeProperty::~typeProperty() = default;

// The answer operations reset through this helper, not through the virtual clear, so that a
// derived property sees exactly the operations its caller made.
void typeProperty::resetAnswer() {
    kind_ = AnswerKind::Empty;
    int_ = 0;
    string_.clear();
    list_.clear();
}

int32_t typeProperty::clear() {
    resetAnswer();
    return 0;
}

int32_t typeProperty::setVal(const std::wstring& value) {
    resetAnswer();
    kind_ = AnswerKind::String;
    string_ = value;
    return 0;
}

int32_t typeProperty::setVal(int32_t value) {
    resetAnswer();
    kind_ = AnswerKind::Integer;
    int_ = value;
    return 0;
}

int32_t typeProperty::addVecVal(const std::wstring& value) {
    // A list already begun is extended; an answer of another kind is dropped first. After
    // setVal(5), adding "a" and then "b" leaves the list {a, b}.
    if (kind_ != AnswerKind::List) {
        resetAnswer();
        kind_ = AnswerKind::List;
    }
    list_.push_back(value);
    return 0;
}

int32_t typeProperty::getVal(int32_t& value) const {
    // There is no conversion: a string answer "5" also gives -1, and value then keeps what the
    // caller put there.
    if (kind_ != AnswerKind::Integer) {
        return -1;
    }
    value = int_;
    return 0;
}

int32_t typeProperty::getVecSize(int32_t& count) const {
    count = static_cast<int32_t>(records_.size());
    return 0;
}

int32_t typeProperty::getVecVal(int32_t index, typeProperty& record) const {
    // With two records, indexes 0 and 1 are valid; index 2 returns -1 and blanks record, so
    // nothing from an earlier fetch remains.
    if (index < 0 || static_cast<std::size_t>(index) >= records_.size()) {
        record = typeProperty();
        return -1;
    }
    record = records_[static_cast<std::size_t>(index)];
    return 0;
}

void typeProperty::addVecRecord(typeProperty record) {
    records_.push_back(std::move(record));
}

int32_t typeProperty::getMapVal(const std::wstring& key, std::wstring& value) const {
    auto it = std::find_if(map_.begin(), map_.end(), [&](const auto& e) { return e.first == key; });
    if (it == map_.end()) {
        return -1;
    }
    value = it->second;
    return 0;
}

int32_t typeProperty::getMapKeys(std::vector<std::wstring>& keys) const {
    keys.clear();
    keys.reserve(map_.size());
    for (const auto& entry : map_) {
        keys.push_back(entry.first);
    }
    return 0;
}

void typeProperty::setMapVal(const std::wstring& key, const std::wstring& value) {
    auto it = std::find_if(map_.begin(), map_.end(), [&](const auto& e) { return e.first == key; });
    // Overwriting in place keeps keys unique and in first-insertion order: a=1, b=2, a=3 lists a,
    // b.
    if (it == map_.end()) {
        map_.emplace_back(key, value);
    } else {
        it->second = value;
    }
}

}  // namespace TALVO
