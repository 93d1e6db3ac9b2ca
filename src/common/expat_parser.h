// Owns one expat parser handle and routes expat's callbacks to the member functions
// of the class built on it (on_start_element, on_end_element, on_character_data).
#pragma once

#include <expat.h>

namespace zk::xml {

template <class Derived>
class expat_parser {
 public:
  expat_parser(const expat_parser&) = delete;
  expat_parser& operator=(const expat_parser&) = delete;

 protected:
  expat_parser() = default;
  ~expat_parser() { free_handle(); }

  // Replaces any previous handle by a fresh one without namespace processing, with
  // the element, text and unknown-encoding handlers registered. False when expat
  // cannot make a parser.
  bool create_handle(XML_UnknownEncodingHandler unknownEncoding) {
    free_handle();
    handle_ = XML_ParserCreate_MM(nullptr, nullptr, nullptr);
    if (!handle_) return false;
    XML_SetStartElementHandler(handle_, &expat_parser::start_element);
    XML_SetEndElementHandler(handle_, &expat_parser::end_element);
    XML_SetCharacterDataHandler(handle_, &expat_parser::character_data);
    XML_SetUnknownEncodingHandler(handle_, unknownEncoding, nullptr);
    XML_SetUserData(handle_, static_cast<Derived*>(this));
    return true;
  }

  void free_handle() {
    if (handle_) XML_ParserFree(handle_);
    handle_ = nullptr;
  }

  XML_Parser handle() const { return handle_; }

 private:
  static void XMLCALL start_element(void* self, const XML_Char* name, const XML_Char** attrs) {
    static_cast<Derived*>(self)->on_start_element(name, attrs);
  }
  static void XMLCALL end_element(void* self, const XML_Char* name) {
    static_cast<Derived*>(self)->on_end_element(name);
  }
  static void XMLCALL character_data(void* self, const XML_Char* text, int length) {
    static_cast<Derived*>(self)->on_character_data(text, length);
  }

  XML_Parser handle_ = nullptr;
};

}  // namespace zk::xml
