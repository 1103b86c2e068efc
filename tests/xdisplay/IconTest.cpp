// The program's icon on a real display: a window of the program carries it for the window
// manager and the task bar.
#include "xdisplay/XDisplaySupport.h"

#include <QIcon>

namespace vindral {

namespace {

using IconTest = xdisplay::XDisplayTest;

TEST_F(IconTest, TheWindowCarriesTheProgramsIcon) {
  const QIcon before = QApplication::windowIcon();
  ASSERT_TRUE(Application->SetIcon("vindral", VINDRAL_ICON_SVG));
  TForm form(nullptr);
  form.SetBounds(100, 100, 320, 240);
  form.Show();
  ASSERT_TRUE(xdisplay::WaitUntilPainted(*form.Widget()));
  const QString id = QString::number(form.Widget()->winId());
  QString icon;
  xdisplay::WaitUntil([&] {
    icon = xdisplay::RunClient("xprop", {"-id", id, "_NET_WM_ICON"});
    return icon.contains("Icon (");
  });
  // xprop draws each size of the icon it finds in the window's property.
  EXPECT_TRUE(icon.contains("Icon (")) << icon.left(200).toStdString();
  QApplication::setWindowIcon(before);
}

} // namespace

} // namespace vindral
