#include "common/xml_dom_parser.h"

#include <cstdio>
#include <memory>

#include "common/gb2312_encoding.h"
#include "platform/files.h"

namespace zk::xml {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// What expat reports at the end of a file that merely stops early: nothing at all, a
// root never closed, or a last tag, character or CDATA section cut off. Such files have
// always been accepted with whatever was complete.
bool IsEarlyEnd(XML_Error error) {
  switch (error) {
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      return true;
    default:
      return false;
  }
}

}  // namespace

template <class Ch>
basic_xml_dom_parser<Ch>::basic_xml_dom_parser() : element_stack_(kInitialStackSlots) {}

template <class Ch>
basic_xml_dom_parser<Ch>::~basic_xml_dom_parser() = default;

template <class Ch>
void basic_xml_dom_parser<Ch>::reset_tree() {
  element_stack_.clear();
  element_stack_.resize(kInitialStackSlots);
  root_.reset();
  pending_text_.reset();
  depth_ = -1;
  root_closed_ = false;
}

template <class Ch>
bool basic_xml_dom_parser<Ch>::parse_file(const char* path) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFileForReading(path));
  if (!file) return false;
  reset_tree();
  if (!this->create_handle(&gb2312_encoding_handler)) return false;

  const bool accepted = parse_stream(file.get());
  if (accepted && root_) {
    root_->set_document_of_subtree(xml_ref<xml_document>::adopt(xml_document::create(path)));
  }
  return accepted;
}

template <class Ch>
bool basic_xml_dom_parser<Ch>::parse_stream(std::FILE* file) {
  char buffer[kChunkBytes];
  while (!std::feof(file)) {
    const size_t read = std::fread(buffer, 1, sizeof buffer, file);
    // A read error leaves the rest of the file unknown; a tree of its first part
    // must not pass for the whole.
    if (std::ferror(file)) return false;
    if (XML_Parse(this->handle(), buffer, static_cast<int>(read), 0) == XML_STATUS_ERROR) {
      return false;
    }
  }
  // Expat may still hold back complete content until it is told the input has ended;
  // without this the last elements of a file could silently go missing.
  if (XML_Parse(this->handle(), nullptr, 0, 1) == XML_STATUS_OK) return true;
  return IsEarlyEnd(XML_GetErrorCode(this->handle()));
}

template <class Ch>
void basic_xml_dom_parser<Ch>::flush_pending_text(element* owner) {
  if (!pending_text_) return;
  owner->attach_text(std::move(pending_text_));
  pending_text_.reset();
}

template <class Ch>
void basic_xml_dom_parser<Ch>::on_start_element(const Ch* name, const Ch** attrs) {
  ++depth_;
  if (static_cast<size_t>(depth_) >= element_stack_.size()) element_stack_.emplace_back();
  if (depth_ == 0) {
    element_stack_[0] = element_ref::adopt(element::create(name, nullptr));
    root_ = element_stack_[0];
  } else {
    element* parent = element_stack_[depth_ - 1].get();
    flush_pending_text(parent);
    element_stack_[depth_] = element_ref::adopt(element::create(name, parent));
  }
  element_stack_[depth_]->set_attrs(attrs);
}

template <class Ch>
void basic_xml_dom_parser<Ch>::on_end_element(const Ch* /*name*/) {
  // Expat has already matched the end tag to its start tag.
  element_ref closing = std::move(element_stack_[depth_]);
  flush_pending_text(closing.get());
  if (depth_ > 0 && element_stack_[depth_ - 1]) {
    element* parent = element_stack_[depth_ - 1].get();
    // A tree being built has no document yet; only a parent that has one passes it on.
    if (parent->document()) closing->set_document_of_subtree(parent->document());
    parent->append_child(std::move(closing));
  } else if (depth_ == 0) {
    root_closed_ = true;
  }
  --depth_;
}

template <class Ch>
void basic_xml_dom_parser<Ch>::on_character_data(const Ch* text, int length) {
  // Expat may split one stretch of text over several calls; they share one run.
  if (!pending_text_)
    pending_text_ = xml_ref<basic_xml_cdata<Ch>>::adopt(basic_xml_cdata<Ch>::create());
  pending_text_->append(text, static_cast<size_t>(length));
}

template class basic_xml_dom_parser<char>;

}  // namespace zk::xml
