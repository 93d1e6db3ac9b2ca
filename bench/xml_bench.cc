// Building the element tree against expat alone with empty handlers, on the same
// generated 1 MiB file read the same way (16384-byte chunks); and a start tag with very
// many attributes.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/xml.h"
#include "support/temp_dir.h"

namespace {

// Target size of the generated document; GenerateDocument stops after the first plugin that
// reaches it, so the file comes out slightly larger.
constexpr size_t kDocumentBytes = 1 << 20;
// Size of each read handed to expat in BM_ExpatWithEmptyHandlers, and of its stack buffer.
constexpr size_t kChunkBytes = 16384;

// A pretty-printed configuration-like document: elements with attributes and text.
std::string GenerateDocument() {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plugins>\n";
  for (int i = 0; text.size() < kDocumentBytes; ++i) {
    const std::string n = std::to_string(i);
    text += "  <plugin name=\"plugin" + n + "\" version=\"5.1." + n +
            "\" md5=\"900150983cd24fb0d6963f7d28e17f72\">\n"
            "    <file path=\"plugins/plugin" +
            n + "/main.dll\" size=\"" + n +
            "\"/>\n"
            "    <description>Plug-in number " +
            n +
            " &amp; its files</description>\n"
            "  </plugin>\n";
  }
  return text + "</plugins>\n";
}

// The folder and the file are function-local statics, made once on the first call and kept until
// exit, so every benchmark reads the same bytes and generation is never timed.
const std::string& DocumentPath() {
  static test_support::TempDir folder;
  static const std::string path = [] {
    const std::string file = folder.Join("bench.xml");
    test_support::WriteFile(file, GenerateDocument());
    return file;
  }();
  return path;
}

void BM_ParseIntoTree(benchmark::State& state) {
  const std::string& path = DocumentPath();
  for (auto _ : state) {
    zk::xml::xml_dom_parser parser;
    if (!parser.parse_file(path) || !parser.root()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parser.root()->children().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDocumentBytes);
}
BENCHMARK(BM_ParseIntoTree)->Unit(benchmark::kMillisecond);

// One start tag with `state.range(0)` attributes, named in descending order, as a
// hostile or broken configuration file may hold them.
void BM_ParseManyAttributes(benchmark::State& state) {
  // Static, so one folder serves every argument; the file is rewritten with the tag for the
  // current argument each time this runs.
  static test_support::TempDir folder;
  const std::string path = folder.Join("attributes.xml");
  std::string text = "<r><g";
  // Names run from the argument down to 1; for example, 3 gives <r><g a3="1" a2="1" a1="1"/></r>.
  for (int64_t i = state.range(0); i > 0; --i) text += " a" + std::to_string(i) + "=\"1\"";
  test_support::WriteFile(path, text + "/></r>");
  for (auto _ : state) {
    zk::xml::xml_dom_parser parser;
    if (!parser.parse_file(path) || !parser.root()) state.SkipWithError("parse failed");
    // Reads a1, the last attribute written, so the parse result is used.
    benchmark::DoNotOptimize(parser.root()->child("g")->attr("a1"));
  }
}
BENCHMARK(BM_ParseManyAttributes)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Empty callbacks, so expat still reports every start tag, end tag and text run, but nothing is
// built.
void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

void BM_ExpatWithEmptyHandlers(benchmark::State& state) {
  const std::string& path = DocumentPath();
  for (auto _ : state) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    // A null memory suite, encoding and namespace separator mean the default allocator and no
    // namespace processing; the parser is created and freed inside the loop, so its setup is
    // timed.
    XML_Parser parser = XML_ParserCreate_MM(nullptr, nullptr, nullptr);
    XML_SetStartElementHandler(parser, NoStart);
    XML_SetEndElementHandler(parser, NoEnd);
    XML_SetCharacterDataHandler(parser, NoText);
    char buffer[kChunkBytes];
    bool ok = true;
    // feof turns true only after a short read, so the last chunk may be empty; each chunk is
    // passed as not final.
    while (ok && !std::feof(file.get())) {
      const size_t read = std::fread(buffer, 1, sizeof buffer, file.get());
      ok = XML_Parse(parser, buffer, static_cast<int>(read), 0) != XML_STATUS_ERROR;
    }
    // The final empty call tells expat the input has ended, so an unclosed element is reported as
    // an error here.
    ok = ok && XML_Parse(parser, nullptr, 0, 1) != XML_STATUS_ERROR;
    if (!ok) state.SkipWithError("parse failed");
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDocumentBytes);
}
BENCHMARK(BM_ExpatWithEmptyHandlers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
