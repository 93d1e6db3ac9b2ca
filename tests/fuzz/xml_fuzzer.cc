// The remote configuration and the update lists arrive from the network: any file
// parses or is refused without harm, and the tree built from it can be walked.
#include <cstdint>
#include <string>
#include <vector>

#include "common/xml_dom_parser.h"
#include "fuzz_input.h"
#include "launcher/load_filter.h"

namespace {

// Touches every element's name, text and attributes, and checks the links between them;
// without recursion, as the nesting has no bound here.
void Walk(const zk::xml::xml_dom_parser::element_ref& root) {
  std::vector<zk::xml::xml_dom_parser::element_ref> pending{root};
  while (!pending.empty()) {
    const auto element = pending.back();
    pending.pop_back();
    if (std::string(element->name()).empty() || element->text() == nullptr) __builtin_trap();
    element->attr("id");
    for (const auto& child : element->children()) {
      if (child->parent() != element.get()) __builtin_trap();
      pending.push_back(child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryFile file(data, size);
  zk::xml::xml_dom_parser parser;
  if (parser.parse_file(file.path()) && parser.root()) Walk(parser.root());
  // The same file as the load filter's refusal lists.
  ReadEjectFilterConfig(file.path());
  IsLoadAllowed("/opt/x/Example.DLL");
  ReleaseLoadFilter();
  return 0;
}
