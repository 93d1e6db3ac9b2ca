// A bencoded value: none, integer, byte string, list, or dictionary with its keys kept
// in ascending byte order. Writing always produces canonical bencoding (sorted keys);
// reading accepts bencoding from the front of a byte stream.
//
// The reader treats its input as untrusted: a truncated value, a length larger than
// what is left, an integer out of range or nesting deeper than kMaxReadDepth makes it
// return false without reading past the input. A failed read keeps what was read
// completely before the failure (a dictionary keeps its finished entries), so a
// damaged record still yields the values in front of the damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zk::bencoding {

class var {
 public:
  enum class kind { none, integer, string, list, dictionary };

  // Deeper input is refused rather than followed; real records nest two levels.
  static constexpr int kMaxReadDepth = 64;

  var() = default;
  explicit var(int64_t value);
  explicit var(std::string value);
  static var make_list();
  static var make_dictionary();

  kind type() const { return kind_; }
  int64_t integer() const { return integer_; }
  const std::string& string() const { return string_; }
  const std::vector<var>& items() const { return items_; }
  const std::vector<std::string>& keys() const { return keys_; }

  // List use: appends; a none value becomes a list first.
  void push_back(var value);

  // Dictionary use. `set` turns a none value into a dictionary and replaces an
  // existing entry of the same key.
  void set(std::string_view key, var value);
  // Null when this is not a dictionary or the key is absent.
  const var* find(std::string_view key) const;
  // The string stored under `key`; empty when the key is absent or not a string.
  std::string get_string(std::string_view key) const;

  std::string write() const;
  void write(std::string& out) const;

  // Replaces this value by the one at the front of `input` and advances `input` past it.
  bool read(std::string_view& input);

 private:
  bool read_value(std::string_view& input, int depth);
  bool read_integer(std::string_view& input);
  bool read_string(std::string_view& input);
  bool read_list(std::string_view& input, int depth);
  bool read_dictionary(std::string_view& input, int depth);
  size_t key_position(std::string_view key) const;

  kind kind_ = kind::none;
  int64_t integer_ = 0;
  std::string string_;
  std::vector<var> items_;  // list items, or dictionary values parallel to keys_
  std::vector<std::string> keys_;
};

}  // namespace zk::bencoding
