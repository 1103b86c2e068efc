// A program of its own that drags files, as the desktop shell does: it shows a small window at
// the position given and, when the left button is pressed on it, starts a drag of the files
// named (as local file URLs). It prints "ready X Y" (the point to press) once its window is on the
// screen and "dropped" or "refused" when the drag ends. It quits when its standard input closes:
// the target of a drop fetches the files' names from it after the drop, as late as it likes.
//
//   xdisplay_dragsource X Y FILE...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace vindral {

namespace {

class TDragSource : public QWidget {
public:
  explicit TDragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle("drag source");
    setFixedSize(120, 80);
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 120, 200));
    setPalette(palette);
  }

protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setUrls(urls_);
    drag->setMimeData(mime);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("%s\n", action == Qt::IgnoreAction ? "refused" : "dropped");
    std::fflush(stdout);
  }

private:
  QList<QUrl> urls_; // what is dragged
};

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  QApplication application(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: xdisplay_dragsource X Y FILE...\n");
    return 2;
  }
  QList<QUrl> urls;
  for (int i = 3; i < argc; ++i)
    urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
  TDragSource source(urls);
  source.move(std::atoi(argv[1]), std::atoi(argv[2]));
  source.show();
  // Ready once the window system shows the window.
  QTimer ready;
  QObject::connect(&ready, &QTimer::timeout, [&] {
    if (!source.windowHandle() || !source.windowHandle()->isExposed()) return;
    ready.stop();
    std::printf("ready %d %d\n", source.mapToGlobal(QPoint(60, 40)).x(),
                source.mapToGlobal(QPoint(60, 40)).y());
    std::fflush(stdout);
  });
  ready.start(10);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      input.setEnabled(false);
      QCoreApplication::quit();
    }
  });
  return application.exec();
}
