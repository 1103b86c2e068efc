// A program of its own that saves what the screen of its display shows (the root window, every
// program's windows on it) as a PNG file: the grab of a display other than the test's own.
//
//   xdisplay_screengrab FILE.png
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 2 || !QGuiApplication::primaryScreen()) return 2;
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
