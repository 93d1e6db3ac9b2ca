// Text of the message box: fonts that cover its characters, and wrapping into lines.
//
// One Xft font seldom holds both Latin and Chinese glyphs, and Xft draws every glyph
// from the one font it is given. So the main font is matched for the whole set of
// characters to be drawn (fontconfig ranks coverage before family), and a character
// the main font still lacks is drawn from a font matched for that character alone.
#pragma once

#include <X11/Xft/Xft.h>

#include <string>
#include <vector>

namespace platform::message_box_text {

// Code points of UTF-8 text; a malformed sequence becomes U+FFFD.
std::u32string DecodeUtf8(const std::string& text);

class FontSet {
 public:
  // `sample` holds every character that will be drawn.
  FontSet(Display* display, int screen, const std::u32string& sample, double pixelSize);
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  bool ok() const { return main_ != nullptr; }
  // The font to draw `c` with: the main one when it has the glyph, else a fallback.
  XftFont* FontFor(char32_t c);
  int Advance(char32_t c);
  int Width(const std::u32string& text);
  // Line metrics over every font opened so far.
  int ascent() const;
  int lineHeight() const;

  // Draws `text` with its baseline at (x, y).
  void Draw(XftDraw* draw, const XftColor* color, int x, int y, const std::u32string& text);

 private:
  XftFont* OpenMatching(const std::u32string& characters);

  Display* display_;
  int screen_;
  double pixelSize_;
  XftFont* main_ = nullptr;
  std::vector<XftFont*> fallbacks_;
};

// Splits at line feeds (a carriage return before one is dropped) and wraps each
// paragraph so no line is wider than maxWidth: after the last blank of the line when
// it has one, else between characters (Chinese text has no blanks to break at).
std::vector<std::u32string> WrapLines(FontSet& fonts, const std::u32string& text, int maxWidth);

}  // namespace platform::message_box_text
