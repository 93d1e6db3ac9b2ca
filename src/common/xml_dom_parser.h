// Builds a read-only element tree (xml_element.h) from an XML file with expat.
//
//   zk::xml::xml_dom_parser parser;
//   if (parser.parse_file(path) && parser.root()) { ... parser.root()->child("x") ... }
//
// parse_file is true when expat accepted the whole file. As the launcher has always
// read its files, a file that merely ends early (empty, or the root never closed) is
// accepted: the tree then holds every element whose end tag was read. A caller that
// gets false, or true with no root, reports the file as unreadable; no error text or
// position is produced here.
//
// One parser and its tree are used by one thread at a time. Element references keep
// the tree alive after the parser is gone.
#pragma once

#include <expat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/expat_parser.h"
#include "common/xml_element.h"

namespace zk::xml {

template <class Ch>
class basic_xml_dom_parser : public expat_parser<basic_xml_dom_parser<Ch>> {
 public:
  using element = basic_xml_element<Ch>;
  using element_ref = xml_ref<element>;

  basic_xml_dom_parser();
  virtual ~basic_xml_dom_parser();

  // `path` is UTF-8. A second call starts over with a new tree.
  bool parse_file(const char* path);
  bool parse_file(const std::string& path) { return parse_file(path.c_str()); }

  // The root element, or an empty reference.
  element_ref root() const { return root_; }

 private:
  friend class expat_parser<basic_xml_dom_parser<Ch>>;
  // Bytes handed to expat at a time.
  static constexpr size_t kChunkBytes = 16384;
  static constexpr size_t kInitialStackSlots = 16;

  void reset_tree();
  bool parse_stream(std::FILE* file);
  void on_start_element(const Ch* name, const Ch** attrs);
  void on_end_element(const Ch* name);
  void on_character_data(const Ch* text, int length);
  // Gives the pending text run, if any, to `owner`.
  void flush_pending_text(element* owner);

  std::vector<element_ref> element_stack_;  // slot d: the open element at depth d
  element_ref root_;
  xml_ref<basic_xml_cdata<Ch>> pending_text_;
  int32_t depth_ = -1;
  bool root_closed_ = false;
};

using xml_dom_parser = basic_xml_dom_parser<char>;

extern template class basic_xml_dom_parser<char>;

}  // namespace zk::xml
