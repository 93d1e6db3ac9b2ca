/*
 * Decodes UTF-8 into code points, opens Xft fonts through fontconfig, measures and draws text, and
 * wraps it to a pixel width. The main font is matched once for the whole sample; fallbacks are
 * matched one character at a time. FontFor is the single place a font is chosen, and Advance,
 * Width, Draw and WrapLines all go through it. So measuring a character can open a new fallback
 * font, and that font then also counts in ascent and lineHeight. The FontSet owns every font it
 * opens and closes them in its destructor.
 */
#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "platform/dialog/message_box_text.h"

namespace platform::message_box_text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Enough for any mix of scripts in one short message; more would only cost time.
constexpr size_t kMaxFallbackFonts = 8;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one sequence at text[*index], moving the index past what was consumed.
char32_t DecodeOne(const std::string& text, size_t* index) {
  // Needs *index < text.size(). The lead byte is always consumed, so a stray continuation byte or
  // an invalid lead gives one U+FFFD and decoding moves on by one byte.
  unsigned char lead = static_cast<unsigned char>(text[*index]);
  ++*index;
  if (lead < 0x80) return lead;
  size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    // length counts the continuation bytes still expected. For example, "é" is C3 A9: the lead C3
    // gives value 3 and length 1, then (3 << 6) | 0x29 = 0xE9, which is above the minimum 0x80 and
    // is returned.
    length = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  for (size_t i = 0; i < length; ++i) {
    // On a truncated or interrupted sequence the index stays on the offending byte, so that byte
    // is decoded afresh as the next character.
    if (*index >= text.size() || !IsContinuation(static_cast<unsigned char>(text[*index]))) {
      return kReplacement;
    }
    value = (value << 6) | (static_cast<unsigned char>(text[*index]) & 0x3F);
    ++*index;
  }
  bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it becomes
  // U+FFFD.
  return value < minimum || value > 0x10FFFF || surrogate ? kReplacement : value;
}

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Chinese typesetting keeps closing punctuation off the start of a line.
bool MustNotStartLine(char32_t c) {
  // Consulted only when an overflowing line has no blank to break at.
  static constexpr std::u32string_view kClosing = U"，。、；：？！）」』】》〉”’．,.;:?!)]}%";
  return kClosing.find(c) != std::u32string_view::npos;
}

}  // namespace

std::u32string DecodeUtf8(const std::string& text) {
  std::u32string result;
  size_t index = 0;
  while (index < text.size()) result += DecodeOne(text, &index);
  return result;
}

FontSet::FontSet(Display* display, int screen, const std::u32string& sample, double pixelSize)
    : display_(display), screen_(screen), pixelSize_(pixelSize) {
  main_ = OpenMatching(sample);
}

FontSet::~FontSet() {
  for (XftFont* font : fallbacks_) XftFontClose(display_, font);
  if (main_ != nullptr) XftFontClose(display_, main_);
}

XftFont* FontSet::OpenMatching(const std::u32string& characters) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (pattern == nullptr) return nullptr;
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize_);
  FcCharSet* wanted = FcCharSetCreate();
  for (char32_t c : characters) {
    // Control characters stay out of the coverage request; WrapLines draws them as spaces anyway.
    if (c >= 0x20) FcCharSetAddChar(wanted, c);
  }
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcCharSetDestroy(wanted);
  // Configuration and Xft defaults are filled into the pattern before FcFontMatch ranks candidates
  // against it.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  XftDefaultSubstitute(display_, screen_, pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;
  XftFont* font = XftFontOpenPattern(display_, match);  // owns `match` on success
  if (font == nullptr) FcPatternDestroy(match);
  return font;
}

XftFont* FontSet::FontFor(char32_t c) {
  // Requires main_, that is ok(); callers must check ok() before measuring or drawing.
  if (XftCharExists(display_, main_, c)) return main_;
  for (XftFont* font : fallbacks_) {
    if (XftCharExists(display_, font, c)) return font;
  }
  // Once kMaxFallbackFonts fallbacks are open, a character none of them has is drawn from main_.
  if (fallbacks_.size() < kMaxFallbackFonts) {
    XftFont* font = OpenMatching(std::u32string(1, c));
    // The best match need not cover the character, so it is checked. A font that lacks the glyph
    // is closed and not kept, which means a character no font has is matched again on every call.
    if (font != nullptr && XftCharExists(display_, font, c)) {
      fallbacks_.push_back(font);
      return font;
    }
    if (font != nullptr) XftFontClose(display_, font);
  }
  return main_;  // nothing has it: the main font's missing-glyph box
}

int FontSet::Advance(char32_t c) {
  XftFont* font = FontFor(c);
  FcChar32 glyph = c;
  XGlyphInfo info;
  // xOff is the pen advance, the same amount Draw moves x by, so measured widths agree with drawn
  // positions.
  XftTextExtents32(display_, font, &glyph, 1, &info);
  return info.xOff;
}

int FontSet::Width(const std::u32string& text) {
  int width = 0;
  for (char32_t c : text) width += Advance(c);
  return width;
}

int FontSet::ascent() const {
  int ascent = main_->ascent;
  for (XftFont* font : fallbacks_) ascent = std::max(ascent, font->ascent);
  return ascent;
}

int FontSet::lineHeight() const {
  int descent = main_->descent;
  for (XftFont* font : fallbacks_) descent = std::max(descent, font->descent);
  return ascent() + descent;
}

void FontSet::Draw(XftDraw* draw, const XftColor* color, int x, int y, const std::u32string& text) {
  // Consecutive characters of one font go out as one run.
  size_t start = 0;
  while (start < text.size()) {
    XftFont* font = FontFor(text[start]);
    size_t end = start + 1;
    while (end < text.size() && FontFor(text[end]) == font) ++end;
    std::u32string run = text.substr(start, end - start);
    std::vector<FcChar32> glyphs(run.begin(), run.end());
    XftDrawString32(draw, color, font, x, y, glyphs.data(), static_cast<int>(glyphs.size()));
    x += Width(run);
    start = end;
  }
}

std::vector<std::u32string> WrapLines(FontSet& fonts, const std::u32string& text, int maxWidth) {
  std::vector<std::u32string> lines;
  std::u32string line;
  int width = 0;
  auto finishLine = [&] {
    lines.push_back(line);
    line.clear();
    width = 0;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A CR LF pair counts as one line feed; a lone CR becomes a space below.
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
    if (c == U'\n') {
      finishLine();
      continue;
    }
    if (c < 0x20) c = U' ';  // other controls have no glyph worth a box
    int advance = fonts.Advance(c);
    // The !line.empty() test lets a character wider than maxWidth still take a line to itself, so
    // every character is placed and the loop always advances.
    if (width + advance > maxWidth && !line.empty()) {
      size_t blank = line.find_last_of(U" \t\u3000");
      std::u32string rest;
      // A blank at index 0 would leave an empty line, so that case falls through to breaking
      // between characters.
      if (blank != std::u32string::npos && blank > 0) {
        rest = line.substr(blank + 1);
        line.erase(blank);
      } else if (MustNotStartLine(c) && line.size() > 1) {
        rest = line.substr(line.size() - 1);  // the last character goes along with it
        line.pop_back();
      }
      finishLine();
      line = rest;
      // The carried-over text is measured again, since the new line's width starts from it.
      width = fonts.Width(line);
      if (line.empty() && IsBlank(c)) continue;  // no blank at the start of a wrapped line
    }
    line += c;
    width += advance;
  }
  // A trailing line feed adds no empty line, while empty text still gives one empty line.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

}  // namespace platform::message_box_text
