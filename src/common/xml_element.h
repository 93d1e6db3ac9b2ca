// The nodes of a loaded XML tree: elements, their attribute maps, runs of character
// data, and the document record shared by the whole tree. Only the narrow (UTF-8)
// instantiation exists; every string is UTF-8 whatever encoding the file declared.
//
// The tree is read-only for its users; the builder (xml_dom_parser.h) is the only
// code that attaches text, children and attributes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/xml_node.h"

namespace zk::xml {

class xml_document : public xml_node {
 public:
  // The node starts with one reference, its creator's; wrap it with xml_ref::adopt.
  static xml_document* create(std::string path);
  int64_t footprint() const override { return 0; }

  const std::string& path() const { return path_; }  // as given to parse_file
  const std::string& encoding() const { return encoding_; }

 private:
  explicit xml_document(std::string path);
  std::string path_;
  std::string encoding_ = "utf-8";
};

template <class Ch>
class basic_xml_cdata : public xml_node {
 public:
  using string_type = std::basic_string<Ch>;
  static basic_xml_cdata* create() { return new basic_xml_cdata(); }
  int64_t footprint() const override;

  const string_type& data() const { return data_; }
  void append(const Ch* text, size_t length) { data_.append(text, length); }

 private:
  basic_xml_cdata() : xml_node(xml_kind_cdata) {}
  string_type data_;
};

template <class Ch>
class basic_xml_attr_list : public xml_node {
 public:
  using string_type = std::basic_string<Ch>;
  static basic_xml_attr_list* create() { return new basic_xml_attr_list(); }
  int64_t footprint() const override;

  // Null when there is no such attribute.
  const Ch* attr(std::basic_string_view<Ch> name) const;
  // Replaces the value of an existing entry, otherwise inserts one.
  void set_attr(const Ch* name, const Ch* value);
  // set_attr for every name/value pair of a null-terminated list (expat's form), in
  // order, at the cost of one sort.
  void set_attrs(const Ch** pairs);

 private:
  basic_xml_attr_list() : xml_node(xml_kind_attr_list) {}
  // Sorted by byte-wise order of the names, one entry per name. Elements carry a few
  // attributes, so a sorted array serves lookups as well as a tree, with one
  // allocation instead of one per entry.
  std::vector<std::pair<string_type, string_type>> entries_;
};

template <class Ch>
class basic_xml_element : public xml_node {
 public:
  using string_type = std::basic_string<Ch>;
  using element_ref = xml_ref<basic_xml_element>;

  static basic_xml_element* create(const Ch* name, basic_xml_element* parent) {
    return new basic_xml_element(name, parent);
  }
  int64_t footprint() const override;

  const Ch* name() const { return name_.c_str(); }
  // In document order.
  const std::vector<element_ref>& children() const { return children_; }
  // The first child whose name equals `name` byte for byte, or an empty reference.
  element_ref child(std::basic_string_view<Ch> name) const;
  // All character data directly inside the element, joined; never null. Valid until
  // more text is attached or the element goes away.
  const Ch* text() const;
  // The attribute's value, or null when there is no such attribute.
  const Ch* attr(std::basic_string_view<Ch> name) const;
  // The enclosing element, null for the root; valid only while that element lives.
  basic_xml_element* parent() const { return parent_; }
  const xml_ref<xml_document>& document() const { return document_; }

  // Building.
  void attach_text(xml_ref<basic_xml_cdata<Ch>> run);
  void append_child(element_ref child);
  void set_attr(const Ch* name, const Ch* value);
  // All attributes of a start tag at once, as expat lists them.
  void set_attrs(const Ch** pairs);
  // Gives this element and every element under it the document.
  void set_document_of_subtree(const xml_ref<xml_document>& document);

 protected:
  // Children are taken apart iteratively, so even a very deep tree never recurses.
  ~basic_xml_element() override;

 private:
  basic_xml_element(const Ch* name, basic_xml_element* parent)
      : xml_node(xml_kind_element), name_(name), parent_(parent) {}

  bool has_text_ = false;
  mutable bool text_cached_ = false;
  string_type value_;  // the text of an element without text runs; empty when loaded
  string_type name_;
  mutable string_type text_cache_;
  std::vector<xml_ref<basic_xml_cdata<Ch>>> text_runs_;
  xml_ref<basic_xml_attr_list<Ch>> attrs_;
  basic_xml_element* parent_;
  std::vector<element_ref> children_;
  xml_ref<xml_document> document_;
};

using xml_element = basic_xml_element<char>;
using xml_attr_list = basic_xml_attr_list<char>;
using xml_cdata = basic_xml_cdata<char>;

extern template class basic_xml_cdata<char>;
extern template class basic_xml_attr_list<char>;
extern template class basic_xml_element<char>;

}  // namespace zk::xml
