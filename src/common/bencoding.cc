/*
 * Holds and serialises bencoded values in var, a tagged value whose kind_ selects which member is
 * live: integer_, string_, items_ for a list, or keys_ with items_ side by side for a dictionary,
 * with keys kept sorted. write emits the encoding recursively. read resets the value and descends
 * through read_value, which dispatches on the lead character and advances the caller's string_view
 * past whatever it consumed.
 */
#include "common/bencoding.h"

#include <algorithm>
#include <limits>

namespace zk::bencoding {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an unsigned decimal number up to (not including) `terminator`. Refuses an empty
// number and anything that does not fit in `limit`.
bool ReadDecimal(std::string_view& input, char terminator, uint64_t limit, uint64_t& value) {
  // Each digit is checked before it is added: value*10+digit fits in limit exactly when value <=
  // (limit-digit)/10. For example, with limit 255, value 25 and digit 6, the check 25 > 24 refuses
  // it.
  value = 0;
  size_t position = 0;
  while (position < input.size() && IsDigit(input[position])) {
    const uint64_t digit = static_cast<uint64_t>(input[position] - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
    ++position;
  }
  // Needs at least one digit followed directly by the terminator; input is left untouched on
  // failure.
  if (position == 0 || position >= input.size() || input[position] != terminator) return false;
  input.remove_prefix(position + 1);
  return true;
}

}  // namespace

var::var(int64_t value) : kind_(kind::integer), integer_(value) {}

var::var(std::string value) : kind_(kind::string), string_(std::move(value)) {}

var var::make_list() {
  var value;
  value.kind_ = kind::list;
  return value;
}

var var::make_dictionary() {
  var value;
  value.kind_ = kind::dictionary;
  return value;
}

void var::push_back(var value) {
  // A none value becomes a list on its first push; on an integer, string or dictionary the push is
  // dropped.
  if (kind_ == kind::none) kind_ = kind::list;
  if (kind_ == kind::list) items_.push_back(std::move(value));
}

size_t var::key_position(std::string_view key) const {
  return static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
}

void var::set(std::string_view key, var value) {
  if (kind_ == kind::none) kind_ = kind::dictionary;
  if (kind_ != kind::dictionary) return;
  // keys_ stays sorted, so a lookup is a binary search and items_ shares its positions; an
  // existing key has its value replaced.
  const size_t position = key_position(key);
  if (position < keys_.size() && keys_[position] == key) {
    items_[position] = std::move(value);
    return;
  }
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(position), std::string(key));
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(value));
}

const var* var::find(std::string_view key) const {
  if (kind_ != kind::dictionary) return nullptr;
  const size_t position = key_position(key);
  if (position < keys_.size() && keys_[position] == key) return &items_[position];
  return nullptr;
}

std::string var::get_string(std::string_view key) const {
  const var* value = find(key);
  return value && value->kind_ == kind::string ? value->string_ : std::string();
}

std::string var::write() const {
  std::string out;
  write(out);
  return out;
}

// Dictionaries are written in keys_ order, which is sorted. A list of 42 and "ab" writes
// li42e2:abe, and a none value writes nothing.
void var::write(std::string& out) const {
  switch (kind_) {
    case kind::none:
      break;
    case kind::integer:
      out += 'i';
      out += std::to_string(integer_);
      out += 'e';
      break;
    case kind::string:
      out += std::to_string(string_.size());
      out += ':';
      out += string_;
      break;
    case kind::list:
      out += 'l';
      for (const var& item : items_) item.write(out);
      out += 'e';
      break;
    case kind::dictionary:
      out += 'd';
      for (size_t i = 0; i < keys_.size(); ++i) {
        out += std::to_string(keys_[i].size());
        out += ':';
        out += keys_[i];
        items_[i].write(out);
      }
      out += 'e';
      break;
  }
}

bool var::read(std::string_view& input) {
  *this = var();
  return read_value(input, 0);
}

bool var::read_value(std::string_view& input, int depth) {
  if (input.empty()) return false;
  const char lead = input.front();
  if (lead == 'i') return read_integer(input);
  if (IsDigit(lead)) return read_string(input);
  // Only lists and dictionaries count toward kMaxReadDepth; integers and strings are read at any
  // depth.
  if (depth >= kMaxReadDepth) return false;
  if (lead == 'l') return read_list(input, depth + 1);
  if (lead == 'd') return read_dictionary(input, depth + 1);
  return false;
}

bool var::read_integer(std::string_view& input) {
  input.remove_prefix(1);  // 'i'
  const bool negative = !input.empty() && input.front() == '-';
  if (negative) input.remove_prefix(1);
  // A negative number may reach 2^63, the magnitude of the int64 minimum; 0 - magnitude in
  // unsigned arithmetic then gives that minimum when converted.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  uint64_t magnitude = 0;
  if (!ReadDecimal(input, 'e', limit, magnitude)) return false;
  kind_ = kind::integer;
  integer_ = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool var::read_string(std::string_view& input) {
  uint64_t length = 0;
  if (!ReadDecimal(input, ':', std::numeric_limits<uint64_t>::max() / 10, length)) return false;
  // Checked before anything is allocated, so a forged length costs nothing.
  if (length > input.size()) return false;
  kind_ = kind::string;
  string_.assign(input.data(), static_cast<size_t>(length));
  input.remove_prefix(static_cast<size_t>(length));
  return true;
}

bool var::read_list(std::string_view& input, int depth) {
  input.remove_prefix(1);  // 'l'
  kind_ = kind::list;
  while (!input.empty() && input.front() != 'e') {
    var item;
    if (!item.read_value(input, depth)) return false;
    items_.push_back(std::move(item));
  }
  // Running out of input before the closing 'e' fails the read.
  if (input.empty()) return false;
  input.remove_prefix(1);  // 'e'
  return true;
}

bool var::read_dictionary(std::string_view& input, int depth) {
  input.remove_prefix(1);  // 'd'
  kind_ = kind::dictionary;
  while (!input.empty() && input.front() != 'e') {
    var key;
    // Keys must be strings. set keeps them sorted whatever their order in the input, and a
    // repeated key keeps its last value.
    if (!IsDigit(input.front()) || !key.read_string(input)) return false;
    var value;
    if (!value.read_value(input, depth)) return false;
    set(key.string_, std::move(value));
  }
  if (input.empty()) return false;
  input.remove_prefix(1);  // 'e'
  return true;
}

}  // namespace zk::bencoding
