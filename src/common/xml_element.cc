#include "common/xml_element.h"

#include <algorithm>

namespace zk::xml {
namespace {

// Room made on first use for text runs and children: most elements need a few, and
// growing one at a time would reallocate.
constexpr size_t kInitialSlots = 4;

// The first entry whose name is not less than `name` (works on const and mutable lists).
template <class Entries, class Ch>
auto FindEntry(Entries& entries, std::basic_string_view<Ch> name) {
  return std::lower_bound(entries.begin(), entries.end(), name,
                          [](const auto& entry, std::basic_string_view<Ch> key) {
                            return std::basic_string_view<Ch>(entry.first) < key;
                          });
}

// Every node is counted with the size of its header.
constexpr int64_t kNodeBytes = 8;
// What one map entry costs beyond its two strings.
constexpr int64_t kAttrEntryBytes = 80;

}  // namespace

xml_document::xml_document(std::string path) : xml_node(0), path_(std::move(path)) {}

xml_document* xml_document::create(std::string path) { return new xml_document(std::move(path)); }

template <class Ch>
int64_t basic_xml_cdata<Ch>::footprint() const {
  return kNodeBytes + static_cast<int64_t>(data_.size());
}

template <class Ch>
int64_t basic_xml_attr_list<Ch>::footprint() const {
  int64_t bytes = kNodeBytes;
  for (const auto& [name, value] : entries_) {
    bytes += static_cast<int64_t>(name.size() + value.size()) + kAttrEntryBytes;
  }
  return bytes;
}

template <class Ch>
const Ch* basic_xml_attr_list<Ch>::attr(std::basic_string_view<Ch> name) const {
  const auto found = FindEntry(entries_, name);
  return found != entries_.end() && found->first == name ? found->second.c_str() : nullptr;
}

template <class Ch>
void basic_xml_attr_list<Ch>::set_attr(const Ch* name, const Ch* value) {
  const std::basic_string_view<Ch> key(name);
  const auto found = FindEntry(entries_, key);
  if (found != entries_.end() && found->first == key) {
    found->second = value;
    return;
  }
  entries_.emplace(found, string_type(key), string_type(value));
}

template <class Ch>
void basic_xml_attr_list<Ch>::set_attrs(const Ch** pairs) {
  // Appended, then sorted once: put in place one by one, each would move every entry
  // after it, and a start tag with many attributes would take quadratic time.
  for (size_t i = 0; pairs[i] && pairs[i + 1]; i += 2)
    entries_.emplace_back(pairs[i], pairs[i + 1]);
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // One entry per name; of several, the last one given, as set_attr leaves it.
  std::vector<std::pair<string_type, string_type>> kept;
  kept.reserve(entries_.size());
  for (auto& entry : entries_) {
    if (!kept.empty() && kept.back().first == entry.first) {
      kept.back().second = std::move(entry.second);
    } else {
      kept.push_back(std::move(entry));
    }
  }
  entries_ = std::move(kept);
}

template <class Ch>
basic_xml_element<Ch>::~basic_xml_element() {
  // Dropping the children one level at a time would recurse once per level of the
  // tree; instead the subtrees nobody else holds are flattened into one list here.
  std::vector<element_ref> doomed = std::move(children_);
  while (!doomed.empty()) {
    element_ref next = std::move(doomed.back());
    doomed.pop_back();
    if (next->sole_owner()) {
      for (element_ref& grandchild : next->children_) doomed.push_back(std::move(grandchild));
      next->children_.clear();
    } else {
      next->parent_ = nullptr;  // it outlives its parent; never leave the link dangling
    }
  }
}

template <class Ch>
int64_t basic_xml_element<Ch>::footprint() const {
  int64_t bytes = 0;
  std::vector<const basic_xml_element*> pending{this};
  while (!pending.empty()) {
    const basic_xml_element* element = pending.back();
    pending.pop_back();
    bytes += kNodeBytes + static_cast<int64_t>(element->value_.size() + element->name_.size() +
                                               element->text_cache_.size());
    if (element->attrs_) bytes += element->attrs_->footprint();
    for (const auto& run : element->text_runs_) bytes += run->footprint();
    for (const auto& child : element->children_) pending.push_back(child.get());
  }
  return bytes;
}

template <class Ch>
auto basic_xml_element<Ch>::child(std::basic_string_view<Ch> name) const -> element_ref {
  for (const element_ref& candidate : children_) {
    if (candidate->name_.size() == name.size() &&
        std::basic_string_view<Ch>(candidate->name_) == name) {
      return candidate;
    }
  }
  return element_ref();
}

template <class Ch>
const Ch* basic_xml_element<Ch>::text() const {
  if (!has_text_) return value_.c_str();
  if (!text_cached_) {
    text_cache_.clear();
    for (const auto& run : text_runs_) text_cache_ += run->data();
    text_cached_ = true;
  }
  return text_cache_.c_str();
}

template <class Ch>
const Ch* basic_xml_element<Ch>::attr(std::basic_string_view<Ch> name) const {
  return attrs_ ? attrs_->attr(name) : nullptr;
}

template <class Ch>
void basic_xml_element<Ch>::attach_text(xml_ref<basic_xml_cdata<Ch>> run) {
  has_text_ = true;
  text_cached_ = false;
  if (text_runs_.empty()) text_runs_.reserve(kInitialSlots);
  text_runs_.push_back(std::move(run));
}

template <class Ch>
void basic_xml_element<Ch>::append_child(element_ref child) {
  if (children_.empty()) children_.reserve(kInitialSlots);
  children_.push_back(std::move(child));
}

template <class Ch>
void basic_xml_element<Ch>::set_attr(const Ch* name, const Ch* value) {
  if (!attrs_) attrs_ = xml_ref<basic_xml_attr_list<Ch>>::adopt(basic_xml_attr_list<Ch>::create());
  attrs_->set_attr(name, value);
}

template <class Ch>
void basic_xml_element<Ch>::set_attrs(const Ch** pairs) {
  if (!pairs[0] || !pairs[1]) return;
  if (!attrs_) attrs_ = xml_ref<basic_xml_attr_list<Ch>>::adopt(basic_xml_attr_list<Ch>::create());
  attrs_->set_attrs(pairs);
}

template <class Ch>
void basic_xml_element<Ch>::set_document_of_subtree(const xml_ref<xml_document>& document) {
  std::vector<basic_xml_element*> pending{this};
  while (!pending.empty()) {
    basic_xml_element* element = pending.back();
    pending.pop_back();
    element->document_ = document;
    for (const auto& child : element->children_) pending.push_back(child.get());
  }
}

template class basic_xml_cdata<char>;
template class basic_xml_attr_list<char>;
template class basic_xml_element<char>;

}  // namespace zk::xml
