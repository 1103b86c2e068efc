// A window of its own that starts a drag of the files named on its command line as soon as the
// mouse is pressed in it, as a file manager does. It stays until it is ended, so that the target
// can still ask it for the files after the drop.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

class DragSource : public QWidget {
public:
  explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle("vindral-drag-source");
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::darkGreen);
    setPalette(palette);
  }

protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setUrls(urls_);
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction);
  }

private:
  QList<QUrl> urls_; // the files dragged
};

} // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i)
    urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
  DragSource source(urls);
  source.setGeometry(40, 60, 160, 160);
  source.show();
  return application.exec();
}
