// Reads the keys of one JSON object; every key read is required and must have its type. The
// first problem is kept, and what is read after it is empty: a reader reads what it needs, then
// asks whether all of it was there. The wire's records and the summaries kept on disk are read
// with it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vorel {

class JsonReader {
 public:
  using Json = nlohmann::json;

  explicit JsonReader(const Json& value) : object_(&value) {
    if (!value.is_object()) problem_ = "expected a JSON object";
  }

  std::string string(const char* key) {
    const Json* v = field(
        key, [](const Json& j) { return j.is_string(); }, "a string");
    return v ? v->get<std::string>() : std::string();
  }
  std::uint64_t unsignedInteger(const char* key) {
    const Json* v = field(
        key, [](const Json& j) { return j.is_number_unsigned(); }, "an unsigned 64-bit integer");
    return v ? v->get<std::uint64_t>() : 0;
  }
  double number(const char* key) {
    const Json* v = field(
        key, [](const Json& j) { return j.is_number(); }, "a number");
    return v ? v->get<double>() : 0;
  }
  bool boolean(const char* key) {
    const Json* v = field(
        key, [](const Json& j) { return j.is_boolean(); }, "a boolean");
    return v && v->get<bool>();
  }
  const Json& array(const char* key) {
    static const Json none = Json::array();
    const Json* v = field(
        key, [](const Json& j) { return j.is_array(); }, "an array");
    return v ? *v : none;
  }
  const Json& object(const char* key) {
    static const Json none = Json::object();
    const Json* v = field(
        key, [](const Json& j) { return j.is_object(); }, "an object");
    return v ? *v : none;
  }
  // A count that may be left out: `absent` when it is, or is not an unsigned integer.
  std::uint64_t unsignedOr(const char* key, std::uint64_t absent) const {
    auto found = object_->is_object() ? object_->find(key) : object_->end();
    if (found == object_->end() || !found->is_number_unsigned()) return absent;
    return found->get<std::uint64_t>();
  }

  // Whether a read has failed; the first problem.
  bool failed() const { return problem_.has_value(); }
  const std::string& problem() const { return *problem_; }

 private:
  const Json* field(const char* key, bool (*is)(const Json&), const char* expected) {
    if (problem_) return nullptr;
    auto found = object_->find(key);
    if (found == object_->end()) {
      problem_ = std::string("no value for the key \"") + key + "\"";
      return nullptr;
    }
    if (!is(*found)) {
      problem_ = std::string("the value for the key \"") + key + "\" is not " + expected;
      return nullptr;
    }
    return &*found;
  }

  const Json* object_;
  std::optional<std::string> problem_;
};

}  // namespace vorel
