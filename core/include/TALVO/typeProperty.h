// typeProperty: the framework's general-purpose value, used in two roles.
//
// * As method inputs: a vector of input records, each record itself a typeProperty whose map
//   holds key -> value (wide strings). The map keeps the order in which keys were first set;
//   getMapKeys returns them in that order.
// * As a result property: it holds one answer at a time, an integer, a string or a list of
//   strings. setVal replaces whatever it held; addVecVal appends to the list it holds, starting a
//   new list when it held none; clear empties it.
//
// The answer is written through the four virtual operations, in this order in the table of
// virtual operations: clear, setVal(const std::wstring&), setVal(int32_t), addVecVal. A host may
// derive from the class to observe them.
//
// Not thread-safe: an object belongs to one call at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TALVO/Export.h"

namespace TALVO {

class TALVO_API typeProperty {
  public:
    enum class AnswerKind { Empty, Integer, String, List };

    typeProperty() = default;
    typeProperty(const typeProperty&) = default;
    typeProperty(typeProperty&&) noexcept = default;
    typeProperty& operator=(const typeProperty&) = default;
    typeProperty& operator=(typeProperty&&) noexcept = default;

    // --- The answer (virtual, in table order). Return values are not meaningful to callers.
    virtual int32_t clear();
    virtual int32_t setVal(const std::wstring& value);
    virtual int32_t setVal(int32_t value);
    virtual int32_t addVecVal(const std::wstring& value);
    virtual ~typeProperty();

    // 0 and the integer stored last with setVal(int32_t); -1 when the answer is not an integer.
    int32_t getVal(int32_t& value) const;

    AnswerKind answerKind() const { return kind_; }
    // Meaningful only for the matching answerKind(); otherwise 0 / empty.
    int32_t intAnswer() const { return kind_ == AnswerKind::Integer ? int_ : 0; }
    const std::wstring& stringAnswer() const { return string_; }
    const std::vector<std::wstring>& listAnswer() const { return list_; }

    // --- Records.
    // 0 and the number of records.
    int32_t getVecSize(int32_t& count) const;
    // 0 and a copy of the record at index; -1 when index is out of range (record left empty).
    int32_t getVecVal(int32_t index, typeProperty& record) const;
    void addVecRecord(typeProperty record);
    const std::vector<typeProperty>& records() const { return records_; }

    // --- Map.
    // 0 and the value; -1 when the key is absent. Keys compare exactly.
    int32_t getMapVal(const std::wstring& key, std::wstring& value) const;
    // 0 and the keys in the order they were first set.
    int32_t getMapKeys(std::vector<std::wstring>& keys) const;
    // Sets a value; a new key goes to the end of the key order, an existing one keeps its place.
    void setMapVal(const std::wstring& key, const std::wstring& value);
    const std::vector<std::pair<std::wstring, std::wstring>>& mapEntries() const { return map_; }

  private:
    void resetAnswer();

    AnswerKind kind_ = AnswerKind::Empty;
    int32_t int_ = 0;
    std::wstring string_;
    std::vector<std::wstring> list_;

    std::vector<typeProperty> records_;
    std::vector<std::pair<std::wstring, std::wstring>> map_;
};

}  // namespace TALVO
