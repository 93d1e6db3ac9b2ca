/*
 * Exercises xml_dom_parser on files written to a temporary folder. parse_file reads a file in
 * chunks into a tree of xml_element nodes held through xml_ref and reached by root(); every node
 * shares one document record giving the path and encoding. The tests pin down how truncated,
 * malformed, deep, very wide and gb2312 input is handled, and what text() and footprint() return.
 * They also show that the tree, or any part of it, outlives the parser and its own parent, even
 * when references are dropped on other threads. A second parse_file on the same parser starts from
 * nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/xml.h"
#include "support/temp_dir.h"

namespace zk::xml {
namespace {

// Each test gets its own temporary folder, so the fixed name doc.xml cannot collide between tests.
class XmlTest : public ::testing::Test {
 protected:
  // Parses `content` from a file; the parser is kept for the test to inspect.
  bool Parse(const std::string& content) {
    // The path is kept so that the document record can be compared against it.
    path_ = temp_.Join("doc.xml");
    EXPECT_TRUE(test_support::WriteFile(path_, content));
    return parser_.parse_file(path_);
  }

  xml_ref<xml_element> Root() const { return parser_.root(); }

  test_support::TempDir temp_;
  std::string path_;
  xml_dom_parser parser_;
};

// A pipe in the file's place would hold the reader up until a writer came; a link to
// /dev/zero would be read for ever.
TEST_F(XmlTest, MissingFileOrAnythingButARegularFileFails) {
  // Both calls must succeed, or the loop would test nothing but the missing file.
  ASSERT_EQ(::mkfifo(temp_.Join("pipe.xml").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", temp_.Join("zero.xml").c_str()), 0);
  for (const char* name : {"missing.xml", "pipe.xml", "zero.xml"}) {
    EXPECT_FALSE(parser_.parse_file(temp_.Join(name))) << name;
    EXPECT_FALSE(Root());
  }
}

// An empty file is not an error, but it yields no root.
TEST_F(XmlTest, EmptyFileIsAcceptedWithoutRoot) {
  EXPECT_TRUE(Parse(""));
  EXPECT_FALSE(Root());
}

// Parsing still succeeds on a cut file. a, and b which closes itself, are kept, while c, never
// closed, is dropped whether the cut falls in text, inside its tag or inside CDATA.
TEST_F(XmlTest, TruncatedFileKeepsTheChildrenWhoseEndTagsWereRead) {
  for (const char* content : {"<root><a>1</a><b x='2'/><c>par",  // inside text
                              "<root><a>1</a><b x='2'/><c",      // inside a tag
                              "<root><a>1</a><b x='2'/><c><![CDATA[par"}) {
    SCOPED_TRACE(content);
    xml_dom_parser parser;
    ASSERT_TRUE(test_support::WriteFile(temp_.Join("t.xml"), content));
    ASSERT_TRUE(parser.parse_file(temp_.Join("t.xml")));
    const auto root = parser.root();
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children().size(), 2u);
    EXPECT_STREQ(root->children()[0]->name(), "a");
    EXPECT_STREQ(root->children()[0]->text(), "1");
    EXPECT_STREQ(root->children()[1]->attr("x"), "2");
  }
}

// Only text directly inside the element is joined: "one" and "two" around the child, not the
// child's "inner".
TEST_F(XmlTest, TextJoinsTheElementsOwnStretchesOnly) {
  ASSERT_TRUE(Parse("<p>one<c>inner</c>two</p>"));
  const auto root = Root();
  EXPECT_STREQ(root->text(), "onetwo");
  ASSERT_EQ(root->children().size(), 1u);
  EXPECT_STREQ(root->children()[0]->text(), "inner");
}

// Whitespace between tags is not trimmed. The stretches "\n  ", "\n  " and "\n" join into the
// parent's text.
TEST_F(XmlTest, PrettyPrintedParentTextHoldsTheWhiteSpaceBetweenChildren) {
  ASSERT_TRUE(Parse("<list>\n  <item>a</item>\n  <item>b</item>\n</list>\n"));
  EXPECT_STREQ(Root()->text(), "\n  \n  \n");
}

// CDATA is taken literally, and both entity and character references are resolved into the text.
TEST_F(XmlTest, CdataAndReferencesArriveAsText) {
  ASSERT_TRUE(Parse("<r><![CDATA[<x> & y]]>&amp;&#x4E2D;</r>"));
  EXPECT_STREQ(Root()->text(), "<x> & y&\xE4\xB8\xAD");
}

// A self-closing element has an empty, non-null text. An attribute is null only when absent, so
// a='' gives an empty string.
TEST_F(XmlTest, EmptyContentAndAttributes) {
  ASSERT_TRUE(Parse("<r><empty/><e a=''/></r>"));
  const auto empty = Root()->child("empty");
  ASSERT_TRUE(empty);
  ASSERT_NE(empty->text(), nullptr);
  EXPECT_STREQ(empty->text(), "");
  EXPECT_EQ(empty->attr("a"), nullptr);
  ASSERT_NE(Root()->child("e")->attr("a"), nullptr);
  EXPECT_STREQ(Root()->child("e")->attr("a"), "");
  EXPECT_EQ(Root()->child("e")->attr("b"), nullptr);
}

// Attributes in any order are all found by name; a start tag with very many of them
// (the benchmark measures how long it takes) loses none.
TEST_F(XmlTest, EveryAttributeOfAManyAttributeTagIsFound) {
  // Attributes a5000 down to a1 are written in falling order, with b and a0 last, so a lookup
  // cannot rely on position or order.
  std::string tag = "<r";
  for (int i = 5000; i > 0; --i) tag += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  ASSERT_TRUE(Parse(tag + " b='x' a0='first'/>"));
  // Every 499th name from a0 to a4990 is probed, plus b and the absent a5001.
  for (int i = 0; i <= 5000; i += 499) {
    ASSERT_NE(Root()->attr("a" + std::to_string(i)), nullptr) << i;
    EXPECT_STREQ(Root()->attr("a" + std::to_string(i)),
                 i == 0 ? "first" : std::to_string(i).c_str());
  }
  EXPECT_STREQ(Root()->attr("b"), "x");
  EXPECT_EQ(Root()->attr("a5001"), nullptr);
}

// Names compare as whole, case-sensitive strings with any prefix included. Of the two "item"
// elements, the first (n='2') is returned.
TEST_F(XmlTest, ChildMatchesTheWholeNameExactlyAndFindsTheFirst) {
  ASSERT_TRUE(
      Parse("<r><Item n='0'/><items n='1'/><item n='2'/><item n='3'/><ns:item n='4'/></r>"));
  const auto root = Root();
  EXPECT_STREQ(root->child("item")->attr("n"), "2");
  EXPECT_STREQ(root->child("Item")->attr("n"), "0");
  EXPECT_STREQ(root->child("ns:item")->attr("n"), "4");
  EXPECT_FALSE(root->child("ITEM"));
  EXPECT_FALSE(root->child("ite"));
  ASSERT_EQ(root->children().size(), 5u);
  // children() holds references, and parent() gives back the plain pointer of the parent.
  EXPECT_EQ(root->children()[3]->parent(), root.get());
}

TEST_F(XmlTest, EveryElementSharesTheDocumentRecord) {
  ASSERT_TRUE(Parse("<r><a><b/></a></r>"));
  const auto root = Root();
  ASSERT_TRUE(root->document());
  EXPECT_EQ(root->document()->path(), path_);
  // The encoding is reported in lower case as "utf-8".
  EXPECT_EQ(root->document()->encoding(), "utf-8");
  const auto b = root->child("a")->child("b");
  EXPECT_EQ(b->document().get(), root->document().get());
}

TEST_F(XmlTest, FootprintCountsStringsAndNodes) {
  ASSERT_TRUE(Parse("<r a='xy'>t<c/></r>"));
  // r: 8 + name 1 + attributes (8 + 1 + 2 + 80) + run (8 + 1) + child c (8 + 1).
  EXPECT_EQ(Root()->footprint(), 118);
  // text() caches its joined result, here the one byte "t", and that cache adds 1 to the
  // footprint.
  Root()->text();  // the cached text counts too
  EXPECT_EQ(Root()->footprint(), 119);
}

TEST_F(XmlTest, Gb2312TextArrivesAsUtf8) {
  // Text and attribute values both come out as UTF-8.
  ASSERT_TRUE(
      Parse("<?xml version='1.0' encoding='gb2312'?><r n='\xD6\xD0'>\xD6\xD0\xCE\xC4 ok</r>"));
  EXPECT_STREQ(Root()->text(), "\xE4\xB8\xAD\xE6\x96\x87 ok");
  EXPECT_STREQ(Root()->attr("n"), "\xE4\xB8\xAD");
}

// A byte pair the code page leaves undefined costs that one character, not the document.
TEST_F(XmlTest, Gb2312PairOutsideTheCodePageBecomesAReplacementCharacter) {
  ASSERT_TRUE(Parse("<?xml version='1.0' encoding='gb2312'?><r>\xD6\xD0\xFF\xFE ok</r>"));
  EXPECT_STREQ(Root()->text(), "\xE4\xB8\xAD\xEF\xBF\xBD ok");
}

// Upper-case "GB2312" and the related "gbk" fail like any unknown name; only the exact spelling
// "gb2312" is accepted.
TEST_F(XmlTest, OnlyTheExactLowerCaseGb2312IsAnAcceptedUnknownEncoding) {
  for (const char* encoding : {"GB2312", "gbk", "x-unknown"}) {
    SCOPED_TRACE(encoding);
    xml_dom_parser parser;
    ASSERT_TRUE(test_support::WriteFile(
        temp_.Join("e.xml"), std::string("<?xml version='1.0' encoding='") + encoding + "'?><r/>"));
    EXPECT_FALSE(parser.parse_file(temp_.Join("e.xml")));
  }
}

// A mismatched end tag, two top-level elements, an undeclared entity, binary bytes and bare text
// must all fail. The explicit length of 17 keeps the leading NUL in the string.
TEST_F(XmlTest, MalformedDocumentsFail) {
  for (const std::string& content :
       {std::string("<a></b>"), std::string("<a/><b/>"), std::string("<a>&undeclared;</a>"),
        std::string("\x00\x01\xFF\xFE garbage \x89PNG", 17), std::string("just text")}) {
    xml_dom_parser parser;
    ASSERT_TRUE(test_support::WriteFile(temp_.Join("bad.xml"), content));
    EXPECT_FALSE(parser.parse_file(temp_.Join("bad.xml"))) << content;
  }
}

TEST_F(XmlTest, ContentAcrossReadChunksIsComplete) {
  // Tokens straddle the 16384-byte reads, and the last one is larger than a read.
  std::string content = "<root>";
  for (int i = 0; i < 2000; ++i) content += "<item n='" + std::to_string(i) + "'>text</item>";
  content += "<last v='" + std::string(40000, 'x') + "'/></root>";
  ASSERT_TRUE(Parse(content));
  // 2000 items plus <last> give 2001 children, and item 1999 sits at index 1999.
  ASSERT_EQ(Root()->children().size(), 2001u);
  EXPECT_STREQ(Root()->children()[1999]->attr("n"), "1999");
  // The 40000-character value spans more than two 16384-byte reads and must arrive whole.
  EXPECT_EQ(std::string(Root()->child("last")->attr("v")).size(), 40000u);
}

TEST_F(XmlTest, HundredThousandLevelsNeitherBuildNorFreeByRecursion) {
  constexpr int kDepth = 100000;
  std::string content;
  for (int i = 0; i < kDepth; ++i) content += "<a>";
  content += "deep";
  for (int i = 0; i < kDepth; ++i) content += "</a>";
  ASSERT_TRUE(Parse(content));

  // The walk is a loop, so the test itself stays flat at this depth. Only the innermost <a> holds
  // "deep".
  int depth = 1;
  const xml_element* element = Root().get();
  while (!element->children().empty()) {
    element = element->children()[0].get();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_STREQ(element->text(), "deep");
  // Each element costs at least 8 bytes plus 1 for its name "a", following the footprint sum
  // above, so the total must exceed 9 per level.
  EXPECT_GT(Root()->footprint(), 9 * kDepth);
}

TEST_F(XmlTest, DeepUnclosedFileIsFreedWithTheParser) {
  std::string content;
  // Each <a> stays open while each <b/> closes at once, so the file ends with 100000 unclosed
  // elements.
  for (int i = 0; i < 100000; ++i) content += "<a><b/>";
  auto parser = std::make_unique<xml_dom_parser>();
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("open.xml"), content));
  ASSERT_TRUE(parser->parse_file(temp_.Join("open.xml")));
  EXPECT_EQ(parser->root()->children().size(), 1u);  // only <b/> was closed
  // Resetting the parser must release the chain of elements that were never closed.
  parser.reset();
}

TEST_F(XmlTest, TreeOutlivesTheParserAndAChildOutlivesItsParent) {
  xml_ref<xml_element> child;
  {
    auto parser = std::make_unique<xml_dom_parser>();
    ASSERT_TRUE(test_support::WriteFile(temp_.Join("k.xml"), "<r><keep v='1'><x/></keep></r>"));
    ASSERT_TRUE(parser->parse_file(temp_.Join("k.xml")));
    // The reference is taken while the parser is alive. Once the parser and the root are freed it
    // must still be usable.
    child = parser->root()->child("keep");
  }
  ASSERT_TRUE(child);
  EXPECT_STREQ(child->attr("v"), "1");
  EXPECT_EQ(child->parent(), nullptr);  // never a dangling link
  EXPECT_TRUE(child->child("x"));
}

TEST_F(XmlTest, ReferencesMayBeDroppedOnOtherThreads) {
  std::string content = "<r>";
  for (int i = 0; i < 64; ++i) content += "<c><d/></c>";
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("shared.xml"), content + "</r>"));
  auto parser = std::make_unique<xml_dom_parser>();
  ASSERT_TRUE(parser->parse_file(temp_.Join("shared.xml")));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    const auto& children = parser->root()->children();
    // Each thread gets its own references to the 64 children. It copies and drops them while the
    // main thread frees the parser.
    std::vector<xml_ref<xml_element>> held(children.begin(), children.end());
    threads.emplace_back([held = std::move(held)]() mutable {
      for (auto& ref : held) {
        xml_ref<xml_element> copy = ref;
        ref.reset();
      }
    });
  }
  parser.reset();  // the threads may now hold the last references
  for (auto& thread : threads) thread.join();
}

TEST_F(XmlTest, SecondParseStartsANewTree) {
  ASSERT_TRUE(Parse("<first><a/></first>"));
  // This reference keeps the first tree whole after the parser moves on to another file.
  const auto first = Root();
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("second.xml"), "<second/>"));
  ASSERT_TRUE(parser_.parse_file(temp_.Join("second.xml")));
  EXPECT_STREQ(Root()->name(), "second");
  EXPECT_STREQ(first->name(), "first");
  EXPECT_TRUE(first->child("a"));
}

// Whatever the first file left behind (a tree, or elements never closed), the second
// file's tree is its own, and an empty second file has none.
TEST_F(XmlTest, SecondParseKeepsNothingOfTheFirstFile) {
  struct Case {
    const char* first;
    const char* second;
    const char* secondRoot;  // nullptr: no root
  };
  const Case cases[] = {
      {"<first><a/></first>", "", nullptr},
      {"<first><a>cut", "<second><b/></second>", "second"},
      {"<first><a>cut", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    xml_dom_parser parser;
    ASSERT_TRUE(test_support::WriteFile(temp_.Join("first.xml"), c.first));
    ASSERT_TRUE(parser.parse_file(temp_.Join("first.xml")));
    ASSERT_TRUE(test_support::WriteFile(temp_.Join("second.xml"), c.second));
    ASSERT_TRUE(parser.parse_file(temp_.Join("second.xml")));
    // A case with no root stops here. The others all have a child b in the second file and must
    // show nothing of a.
    if (!c.secondRoot) {
      EXPECT_FALSE(parser.root());
      continue;
    }
    ASSERT_TRUE(parser.root());
    EXPECT_STREQ(parser.root()->name(), c.secondRoot);
    EXPECT_TRUE(parser.root()->child("b"));
    EXPECT_FALSE(parser.root()->child("a"));
  }
}

}  // namespace
}  // namespace zk::xml
