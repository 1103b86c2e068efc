// Forms: outer geometry with the frame, borderless and maximised windows, resize events, and
// frames that a window manager gives or changes after the window is shown.
#include "UiTestSupport.h"

#include "ui/ShellApi.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace vindral {

namespace {

using FormTest = UiTest;

// X11 event codes that a window manager's framing produces.
constexpr uint8_t X11ConfigureNotify = 22;
constexpr uint8_t X11PropertyNotify = 28;
constexpr uint8_t X11SentEvent = 0x80; // marks an event that a client (the window manager) sent

// Hands the application an X11 event about a window the way the window system's connection does;
// only its code and window are filled in.
void DeliverX11Event(uint8_t code, uint32_t window) {
  std::array<uint8_t, 32> event{};
  event[0] = code;
  // A property's window comes first; the window mapped, reparented or configured after the
  // window the event was sent to.
  const size_t offset = (code & 0x7F) == X11PropertyNotify ? 4 : 8;
  std::memcpy(event.data() + offset, &window, sizeof window);
  qintptr result = 0;
  QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event.data(),
                                                          &result);
}

// A form whose frame is what a stand-in window manager says, which may change at any time
// without a Qt event: as under X11, where the frame's size is known only after the window has
// been mapped and framed, and it changes again when a maximised window is restored.
class TManagedForm : public TForm {
public:
  TManagedForm() : TForm(nullptr) {}
  TFrameMargins frame; // what the window manager reports now

protected:
  TFrameMargins WindowFrame() const override { return frame; }
};

// The fixture's form replaced by one with a stand-in window manager; OnResize notes the client
// area it sees.
class ManagedFormTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    auto managed = std::make_unique<TManagedForm>();
    wm = managed.get();
    form = std::move(managed);
    form->SetColor(clBlack);
    form->OnResize = [this](TObject*) {
      resizedClients.push_back(QSize(form->ClientWidth(), form->ClientHeight()));
    };
  }
  // The window manager gives the window a frame and says so in one of its events, about the
  // form's own window or another one.
  void Reframe(TFrameMargins frame, uint8_t code, std::optional<uint32_t> window = std::nullopt) {
    wm->frame = frame;
    DeliverX11Event(code, window ? *window : uint32_t(form->Widget()->winId()));
    Settle();
  }
  void ExpectOuterBounds(int left, int top, TFrameMargins frame) {
    EXPECT_EQ(form->Left(), left);
    EXPECT_EQ(form->Top(), top);
    EXPECT_EQ(form->Width(), 640);
    EXPECT_EQ(form->Height(), 480);
    const QRect client(left + frame.Left, top + frame.Top, 640 - frame.Left - frame.Right,
                       480 - frame.Top - frame.Bottom);
    EXPECT_EQ(form->Widget()->geometry(), client);
    EXPECT_EQ(form->ClientWidth(), client.width());
    EXPECT_EQ(form->ClientHeight(), client.height());
  }

  TManagedForm* wm = nullptr;        // the form, seen as the one with the stand-in frame
  std::vector<QSize> resizedClients; // client sizes that OnResize saw, in order
};

TEST_F(FormTest, WidthAndHeightAreTheOuterSizeWithTheFrame) {
  form->SetBounds(20, 30, 640, 480);
  ShowForm();
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  // The window system agrees: its frame geometry is the outer size.
  EXPECT_EQ(form->Widget()->frameGeometry().size(), QSize(640, 480));
  EXPECT_EQ(form->ClientWidth(), 640 - form->FrameLeft() - form->FrameRight());
  EXPECT_EQ(form->ClientHeight(), 480 - form->FrameTop() - form->FrameBottom());
}

TEST_F(FormTest, SettingTheSizeRunsOnResize) {
  int resizes = 0;
  form->OnResize = [&](TObject* sender) {
    EXPECT_EQ(sender, form.get());
    ++resizes;
  };
  ShowForm();
  resizes = 0;
  form->SetWidth(500);
  EXPECT_EQ(resizes, 1);
  form->SetLeft(3); // a move alone is no resize
  Settle();
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(form->Width(), 500);
}

TEST_F(FormTest, FullScreenAndBackToAWindowOf640By480) {
  form->SetBounds(0, 0, 700, 500);
  ShowForm();
  DragAcceptFiles(form->Handle(), true);
  std::vector<int> widths;
  form->OnResize = [&](TObject*) { widths.push_back(form->Width()); };

  form->SetBorderStyle(bsNone);
  form->SetWindowState(wsMaximized);
  Settle();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form->Width(), screen.width());
  EXPECT_EQ(form->Height(), screen.height());
  EXPECT_EQ(form->FrameLeft(), 0);
  EXPECT_EQ(form->ClientWidth(), screen.width());
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.back(), screen.width());

  form->SetHeight(480);
  form->SetWidth(640);
  form->SetBorderStyle(bsSizeable);
  form->SetWindowState(wsNormal);
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  Settle();
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Height(), 480);
  EXPECT_EQ(form->Widget()->frameGeometry().size(), QSize(640, 480));
  EXPECT_TRUE(form->Widget()->isVisible());
  // The new native window is still a drop target.
  EXPECT_TRUE(form->AcceptsFiles());
  EXPECT_TRUE(form->Widget()->acceptDrops());
}

TEST_F(FormTest, CentredOnTheScreenAtTheFirstShowing) {
  form->SetPosition(poScreenCenter);
  form->SetBounds(0, 0, 640, 480);
  ShowForm();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form->Left(), screen.x() + (screen.width() - 640) / 2);
  EXPECT_EQ(form->Top(), screen.y() + (screen.height() - 480) / 2);
}

TEST_F(ManagedFormTest, AFrameKnownOnlyAfterShowingShrinksTheClientAreaToTheOuterSize) {
  form->SetBounds(100, 80, 640, 480);
  ShowForm();
  ExpectOuterBounds(100, 80, {}); // no frame yet: the client area is the whole window
  resizedClients.clear();

  // The window manager frames the window and publishes the frame's size.
  const TFrameMargins frame{1, 20, 1, 5};
  Reframe(frame, X11PropertyNotify);
  ExpectOuterBounds(100, 80, frame);
  EXPECT_EQ(resizedClients, std::vector<QSize>{QSize(638, 455)});

  // Word of the same frame again changes nothing; a new frame (another theme) is fitted again.
  Reframe(frame, X11SentEvent | X11ConfigureNotify);
  EXPECT_EQ(resizedClients.size(), 1u);
  const TFrameMargins thicker{4, 24, 4, 4};
  Reframe(thicker, X11SentEvent | X11ConfigureNotify);
  ExpectOuterBounds(100, 80, thicker);
  EXPECT_EQ(resizedClients, (std::vector<QSize>{QSize(638, 455), QSize(632, 452)}));
}

TEST_F(ManagedFormTest, EventsOfOtherWindowsLeaveTheFormAlone) {
  form->SetBounds(100, 80, 640, 480);
  ShowForm();
  resizedClients.clear();
  const TFrameMargins frame{1, 20, 1, 5};
  // A message box or a tooltip being mapped and framed, the screen's properties changing.
  const uint32_t other = uint32_t(form->Widget()->winId()) + 1;
  Reframe(frame, X11PropertyNotify, other);
  Reframe(frame, X11SentEvent | X11ConfigureNotify, other);
  EXPECT_TRUE(resizedClients.empty());
  ExpectOuterBounds(100, 80, {});
  // Word about the form's own window fits it to the frame.
  Reframe(frame, X11PropertyNotify);
  ExpectOuterBounds(100, 80, frame);
  EXPECT_EQ(resizedClients, std::vector<QSize>{QSize(638, 455)});
}

TEST_F(ManagedFormTest, LeavingFullScreenGivesTheOuter640By480OnceTheNewFrameIsKnown) {
  const TFrameMargins frame{1, 20, 1, 5};
  wm->frame = frame;
  form->SetBounds(100, 80, 640, 480);
  ShowForm();
  form->SetBorderStyle(bsNone);
  form->SetWindowState(wsMaximized);
  Settle();

  // The viewer's way back; the new native window has no frame yet.
  wm->frame = {};
  form->SetHeight(480);
  form->SetWidth(640);
  form->SetBorderStyle(bsSizeable);
  form->SetWindowState(wsNormal);
  Settle();
  // The window manager first frames it as a maximised window (a caption bar only), then as a
  // normal one.
  Reframe({0, 19, 0, 0}, X11PropertyNotify);
  Reframe(frame, X11PropertyNotify);
  // Back where it was before full screen, with the outer size the form says.
  ExpectOuterBounds(100, 80, frame);
  ASSERT_FALSE(resizedClients.empty());
  EXPECT_EQ(resizedClients.back(), QSize(638, 455));
}

TEST_F(FormTest, LeavingFullScreenPutsTheWindowBackOnTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const int right = area.x() + area.width() - 640, bottom = area.y() + area.height() - 480;
  struct Case {
    const char* what;            // where the window was before full screen
    QPoint before;               // its outer top-left corner then
    bool movedByWm;              // the window system moved it there after it was shown
    std::optional<QPoint> after; // the outer top-left corner after full screen, where exact
  };
  const Case cases[] = {
      {"on the screen",
       {area.x() + 20, area.y() + 30},
       false,
       QPoint(area.x() + 20, area.y() + 30)},
      {"moved by the window system",
       {area.x() + 7, area.y() + 9},
       true,
       QPoint(area.x() + 7, area.y() + 9)},
      {"partly past the right and bottom edges",
       {right + 100, bottom + 50},
       false,
       QPoint(right, bottom)},
      // (The window system may itself move a window that lies partly off the screen.)
      {"partly above and left of the screen", {area.x() - 1, area.y() - 20}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(c.movedByWm ? area.x() + 200 : c.before.x(),
                    c.movedByWm ? area.y() + 100 : c.before.y(), 640, 480);
    ShowForm();
    if (c.movedByWm) {
      form->Widget()->move(c.before); // a top-level window's position includes its frame
      Settle();
      ASSERT_EQ(QPoint(form->Left(), form->Top()), c.before);
    }
    form->SetBorderStyle(bsNone);
    form->SetWindowState(wsMaximized);
    Settle();
    form->SetHeight(480);
    form->SetWidth(640);
    form->SetBorderStyle(bsSizeable);
    form->SetWindowState(wsNormal);
    Settle();
    const QRect outer(form->Left(), form->Top(), form->Width(), form->Height());
    EXPECT_TRUE(area.contains(outer)) << outer.x() << "," << outer.y();
    EXPECT_EQ(form->Widget()->frameGeometry(), outer);
    if (c.after) {
      EXPECT_EQ(outer.topLeft(), *c.after);
    }
  }
}

} // namespace

namespace {

TEST(ApplicationIconTest, TheIconComesFromTheIconThemeOrElseTheFile) {
  const QIcon before = QApplication::windowIcon();
  // Neither an icon of the theme nor a file: refused, nothing changes.
  EXPECT_FALSE(Application->SetIcon("vindral-no-such-icon", "/nonexistent/vindral.svg"));
  EXPECT_EQ(QApplication::windowIcon().cacheKey(), before.cacheKey());
  // The program's own picture (packaging/vindral.svg) when the theme has no such icon.
  ASSERT_TRUE(Application->SetIcon("vindral-no-such-icon", VINDRAL_ICON_SVG));
  const QImage icon = QApplication::windowIcon().pixmap(32, 32).toImage();
  ASSERT_FALSE(icon.isNull());
  // It is a picture, not an empty square.
  int opaque = 0;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) opaque += qAlpha(icon.pixel(x, y)) > 128;
  }
  EXPECT_GT(opaque, 100);
  QApplication::setWindowIcon(before);
}

} // namespace

} // namespace vindral
