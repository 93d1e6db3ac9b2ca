/*
 * Shows the message box as an X window and waits for an answer on the display's connection.
 * ShowDialog installs quiet error handlers, opens the display and builds a Dialog. Create must run
 * before Run: it opens the fonts and colours, sizes the layout from the wrapped text, and creates
 * and maps the window. Run handles events until a button, Enter or Escape, a close request or the
 * window's destruction sets done_, or until the connection drops. connectionLost_ is also set from
 * the per-display exit handler through a pointer to the Dialog, which is why copies are deleted
 * and the destructor detaches that handler.
 */
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "platform/dialog/message_box_text.h"
#include "platform/dialog/message_box_x11.h"

namespace platform::message_box_x11 {
namespace {

using message_box_text::FontSet;

constexpr double kFontPixelSize = 15.0;
// Floor for the content width, so a short text still gets a box at least this wide.
constexpr int kMinContentWidth = 200;

// Xlib's default handlers print and exit. While the box is up, a refused request is
// ignored (the dialog works without whatever failed) and a lost connection is noted by
// the per-display exit handler, which, unlike the default one, returns.
int IgnoreProtocolError(Display*, XErrorEvent*) { return 0; }
int QuietConnectionError(Display*) { return 0; }
// Installed by the destructor, so a failure during XCloseDisplay does not write into a Dialog that
// is already gone.
void IgnoreLostConnection(Display*, void*) {}

class ScopedErrorHandlers {
 public:
  // The previous handlers are saved on construction and restored on destruction. ShowDialog
  // creates this before XOpenDisplay and keeps it until after XCloseDisplay, so every X call of
  // the box runs under these handlers.
  ScopedErrorHandlers()
      : previousError_(XSetErrorHandler(IgnoreProtocolError)),
        previousIoError_(XSetIOErrorHandler(QuietConnectionError)) {}
  ~ScopedErrorHandlers() {
    XSetErrorHandler(previousError_);
    XSetIOErrorHandler(previousIoError_);
  }
  ScopedErrorHandlers(const ScopedErrorHandlers&) = delete;
  ScopedErrorHandlers& operator=(const ScopedErrorHandlers&) = delete;

 private:
  XErrorHandler previousError_;
  XIOErrorHandler previousIoError_;
};

// x and y are the top-left corner; every button shares the size kButtonWidth x kButtonHeight.
struct Button {
  int x = 0;
  int y = 0;
  std::u32string label;
  MessageBoxAnswer answer = MessageBoxAnswer::kCancel;

  // Half-open ranges: a button at x = 34 takes clicks at 34 through 121.
  bool Contains(int px, int py) const {
    return px >= x && px < x + kButtonWidth && py >= y && py < y + kButtonHeight;
  }
};

class Dialog {
 public:
  Dialog(Display* display, const std::string& caption, const std::string& text)
      : display_(display),
        screen_(DefaultScreen(display)),
        caption_(caption),
        text_(message_box_text::DecodeUtf8(text)) {
    // Registers this as the handler's data, so the Dialog must stay at one address for its whole
    // life.
    XSetIOErrorExitHandler(display_, &Dialog::OnConnectionLost, this);
  }
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  bool Create();
  MessageBoxAnswer Run();

 private:
  static void OnConnectionLost(Display*, void* self) {
    static_cast<Dialog*>(self)->connectionLost_ = true;
  }

  void Layout();
  void SetProperties();
  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }
  bool AllocateColor(const char* colourName, XftColor* color);
  void Paint();
  void PaintButton(const Button& button, bool isDefault, bool pressed);
  void Fill(const XftColor& color, int x, int y, int width, int height);
  void HandleEvent(const XEvent& event);
  int ButtonAt(int x, int y) const;
  void Finish(MessageBoxAnswer answer);
  bool WaitForEvents();

  Display* display_;
  int screen_;
  std::string caption_;
  std::u32string text_;
  std::unique_ptr<FontSet> fonts_;
  std::vector<std::u32string> lines_;
  std::array<Button, 2> buttons_;
  int width_ = 0;
  int height_ = 0;

  Window window_ = 0;
  bool windowDestroyed_ = false;
  XftDraw* draw_ = nullptr;
  // Indexes colours_; Create allocates the colours in this same order.
  enum Colour { kTextArea, kStrip, kText, kButtonFace, kButtonPressed, kBorder, kDefaultBorder };
  std::array<XftColor, 7> colours_{};
  // Allocation runs in order and stops at the first failure, so exactly the first
  // coloursAllocated_ entries need freeing.
  size_t coloursAllocated_ = 0;
  Atom deleteWindow_ = 0;

  // Index into buttons_ of the button pressed with the first mouse button, or -1 for none.
  int pressedButton_ = -1;
  bool done_ = false;
  bool connectionLost_ = false;
  MessageBoxAnswer answer_ = MessageBoxAnswer::kCancel;
};

Dialog::~Dialog() {
  // After a lost connection every request fails quietly; the local memory is still
  // released, and XCloseDisplay (by the caller) frees the rest. A failure during that
  // close must not reach this object any more.
  XSetIOErrorExitHandler(display_, IgnoreLostConnection, nullptr);
  if (draw_ != nullptr) XftDrawDestroy(draw_);
  Visual* visual = DefaultVisual(display_, screen_);
  Colormap colormap = DefaultColormap(display_, screen_);
  for (size_t i = 0; i < coloursAllocated_; ++i)
    XftColorFree(display_, visual, colormap, &colours_[i]);
  // The fonts are closed here, while the display is still open; ShowDialog calls XCloseDisplay
  // only after the Dialog is gone.
  fonts_.reset();
  // The window is skipped when the server already destroyed it or the connection is gone.
  if (window_ != 0 && !windowDestroyed_ && !connectionLost_) XDestroyWindow(display_, window_);
}

bool Dialog::AllocateColor(const char* colourName, XftColor* color) {
  if (!XftColorAllocName(display_, DefaultVisual(display_, screen_),
                         DefaultColormap(display_, screen_), colourName, color)) {
    return false;
  }
  ++coloursAllocated_;
  return true;
}

void Dialog::Layout() {
  buttons_[0] = {0, 0, U"OK", MessageBoxAnswer::kOk};
  buttons_[1] = {0, 0, U"Cancel", MessageBoxAnswer::kCancel};
  lines_ = message_box_text::WrapLines(*fonts_, text_, kMaxTextWidth);
  int textWidth = 0;
  for (const std::u32string& line : lines_) textWidth = std::max(textWidth, fonts_->Width(line));
  // Example: a widest line of 150 px gives max(150, 186, 200) = 200 and a width of 240. Two lines
  // of height 18 give a height of 20 + 36 + 20 + 52 = 128 and buttonY = 128 - 52 + 12 = 88. Cancel
  // sits at x = 132 and OK at x = 34.
  int contentWidth = std::max({textWidth, 2 * kButtonWidth + kButtonGap, kMinContentWidth});
  width_ = contentWidth + 2 * kMargin;
  int textHeight = static_cast<int>(lines_.size()) * fonts_->lineHeight();
  height_ = kMargin + textHeight + kMargin + kButtonStripHeight;
  int buttonY = height_ - kButtonStripHeight + (kButtonStripHeight - kButtonHeight) / 2;
  buttons_[1].x = width_ - kMargin - kButtonWidth;
  buttons_[0].x = buttons_[1].x - kButtonGap - kButtonWidth;
  buttons_[0].y = buttons_[1].y = buttonY;
}

bool Dialog::Create() {
  // The button labels join the sample, so the main font is matched to cover them too.
  fonts_ = std::make_unique<FontSet>(display_, screen_, text_ + U"OKCancel", kFontPixelSize);
  if (!fonts_->ok()) return false;
  // Same order as the Colour enum.
  const char* colourNames[] = {"#ffffff", "#f0f0f0", "#000000", "#e1e1e1",
                               "#cce4f7", "#adadad", "#0078d7"};
  for (size_t i = 0; i < colours_.size(); ++i) {
    if (!AllocateColor(colourNames[i], &colours_[i])) return false;
  }
  Layout();

  // Clamped at 0 so a box larger than the screen keeps its top-left corner visible.
  int x = std::max(0, (DisplayWidth(display_, screen_) - width_) / 2);
  int y = std::max(0, (DisplayHeight(display_, screen_) - height_) / 2);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = colours_[kTextArea].pixel;
  attributes.event_mask =
      ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  window_ = XCreateWindow(display_, RootWindow(display_, screen_), x, y, width_, height_, 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                          &attributes);
  if (window_ == 0) return false;
  draw_ = XftDrawCreate(display_, window_, DefaultVisual(display_, screen_),
                        DefaultColormap(display_, screen_));
  if (draw_ == nullptr) return false;
  SetProperties();
  XMapRaised(display_, window_);
  XFlush(display_);
  // Creation may have lost the connection even though every step returned; false then, and the
  // destructor still releases what was made.
  return !connectionLost_;
}

void Dialog::SetProperties() {
  Atom utf8 = Intern("UTF8_STRING");
  auto setText = [&](Atom property) {
    XChangeProperty(display_, window_, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(caption_.data()),
                    static_cast<int>(caption_.size()));
  };
  setText(Intern("_NET_WM_NAME"));
  setText(XA_WM_NAME);

  Atom dialogType = Intern("_NET_WM_WINDOW_TYPE_DIALOG");
  XChangeProperty(display_, window_, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dialogType), 1);
  // Held in a long because Xlib takes format-32 property data as an array of long.
  long pid = getpid();
  XChangeProperty(display_, window_, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);

  // A fixed size, placed where we put it.
  XSizeHints size{};
  size.flags = PPosition | PMinSize | PMaxSize;
  size.min_width = size.max_width = width_;
  size.min_height = size.max_height = height_;
  XSetWMNormalHints(display_, window_, &size);

  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display_, window_, &hints);

  char name[] = "corvane";
  char className[] = "Corvane";
  XClassHint classHint{name, className};
  XSetClassHint(display_, window_, &classHint);

  // With this protocol the window manager's close button arrives as a ClientMessage instead of
  // destroying the window.
  deleteWindow_ = Intern("WM_DELETE_WINDOW");
  XSetWMProtocols(display_, window_, &deleteWindow_, 1);
}

void Dialog::Fill(const XftColor& color, int x, int y, int width, int height) {
  XftDrawRect(draw_, &color, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void Dialog::PaintButton(const Button& button, bool isDefault, bool pressed) {
  int border = isDefault ? 2 : 1;
  Fill(colours_[isDefault ? kDefaultBorder : kBorder], button.x, button.y, kButtonWidth,
       kButtonHeight);
  Fill(colours_[pressed ? kButtonPressed : kButtonFace], button.x + border, button.y + border,
       kButtonWidth - 2 * border, kButtonHeight - 2 * border);
  int labelX = button.x + (kButtonWidth - fonts_->Width(button.label)) / 2;
  // Centres the line box in the button: with a line height of 18, the baseline is button.y + 5 +
  // ascent.
  int labelY = button.y + (kButtonHeight - fonts_->lineHeight()) / 2 + fonts_->ascent();
  fonts_->Draw(draw_, &colours_[kText], labelX, labelY, button.label);
}

void Dialog::Paint() {
  Fill(colours_[kTextArea], 0, 0, width_, height_ - kButtonStripHeight);
  Fill(colours_[kStrip], 0, height_ - kButtonStripHeight, width_, kButtonStripHeight);
  int baseline = kMargin + fonts_->ascent();
  for (const std::u32string& line : lines_) {
    fonts_->Draw(draw_, &colours_[kText], kMargin, baseline, line);
    baseline += fonts_->lineHeight();
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    // OK, index 0, is the default, which Enter also picks; it gets the thicker border in the
    // default colour.
    PaintButton(buttons_[i], /*isDefault=*/i == 0, pressedButton_ == static_cast<int>(i));
  }
  XFlush(display_);
}

int Dialog::ButtonAt(int x, int y) const {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i].Contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

void Dialog::Finish(MessageBoxAnswer answer) {
  answer_ = answer;
  done_ = true;
}

void Dialog::HandleEvent(const XEvent& event) {
  switch (event.type) {
    case Expose:
      // Only the last Expose of a series repaints, so overlapping exposures paint once.
      if (event.xexpose.count == 0) Paint();
      break;
    case MapNotify:
      // Enter and Escape must reach the box without a click first.
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      break;
    case KeyPress: {
      // Index 0 is the unshifted keysym, so Shift or Caps Lock does not change which key matches.
      KeySym key = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
      if (key == XK_Return || key == XK_KP_Enter) Finish(MessageBoxAnswer::kOk);
      if (key == XK_Escape) Finish(MessageBoxAnswer::kCancel);
      break;
    }
    case ButtonPress:
      if (event.xbutton.button == Button1) {
        // A press outside both buttons gives -1, so nothing is highlighted.
        pressedButton_ = ButtonAt(event.xbutton.x, event.xbutton.y);
        Paint();
      }
      break;
    case ButtonRelease:
      if (event.xbutton.button == Button1) {
        // A button counts when pressed and released on it, so a slip can be taken back.
        int released = ButtonAt(event.xbutton.x, event.xbutton.y);
        // Releasing on a different button, or outside, only clears the highlight.
        if (released >= 0 && released == pressedButton_) Finish(buttons_[released].answer);
        pressedButton_ = -1;
        Paint();
      }
      break;
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
        Finish(MessageBoxAnswer::kCancel);
      }
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window == window_) {
        // Recorded so the destructor does not destroy the window a second time.
        windowDestroyed_ = true;
        Finish(MessageBoxAnswer::kCancel);
      }
      break;
    default:
      break;
  }
}

// Blocks until the server has something for us. False when the connection is gone.
bool Dialog::WaitForEvents() {
  // Waiting on the connection's socket directly lets a hang-up be noticed here and not inside
  // Xlib.
  pollfd connection{ConnectionNumber(display_), POLLIN, 0};
  int ready;
  do {
    ready = poll(&connection, 1, -1);
  } while (ready < 0 && errno == EINTR);
  // A hang-up with nothing left to read would wake poll for ever: treat it as the end.
  return ready > 0 && (connection.revents & (POLLNVAL | POLLHUP | POLLERR)) == 0;
}

MessageBoxAnswer Dialog::Run() {
  // A user may take as long as they like; only a broken connection ends the wait.
  while (!done_ && !connectionLost_) {
    // Xlib may already hold read events in its queue that poll on the socket would not report, so
    // the queue is drained before blocking.
    while (!done_ && !connectionLost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      HandleEvent(event);
    }
    if (done_ || connectionLost_) break;
    if (!WaitForEvents()) connectionLost_ = true;
  }
  // answer_ counts only when a choice was made on a live connection; every other end gives Cancel.
  return done_ && !connectionLost_ ? answer_ : MessageBoxAnswer::kCancel;
}

}  // namespace

bool ShowDialog(const std::string& caption, const std::string& text, MessageBoxAnswer* answer) {
  ScopedErrorHandlers handlers;
  // nullptr makes Xlib take the display from $DISPLAY.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool shown = false;
  {
    // The inner scope destroys the Dialog, and with it the fonts, colours and window, before
    // XCloseDisplay.
    Dialog dialog(display, caption, text);
    if (dialog.Create()) {
      *answer = dialog.Run();
      shown = true;
    }
  }
  XCloseDisplay(display);
  return shown;
}

}  // namespace platform::message_box_x11
