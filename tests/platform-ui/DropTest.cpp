// Dropped files: Qt drops of local file URLs become the shell's drop handle with its queries.
#include "UiTestSupport.h"

#include "ui/ShellApi.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <string>

namespace vindral {

namespace {

// A form that records what its files-dropped message carried.
class TDropForm : public TForm {
public:
  using TForm::TForm;
  void FilesDropped(TWMDropFiles& message) override {
    drop = message.Drop;
    count = DragQueryFileA(message.Drop, 0xFFFFFFFFu, nullptr, 0);
    for (unsigned i = 0; i < count; ++i) {
      char buffer[260];
      lengths.push_back(DragQueryFileA(message.Drop, i, nullptr, 0));
      copied.push_back(DragQueryFileA(message.Drop, i, buffer, sizeof buffer));
      names.emplace_back(buffer);
    }
    if (finish) DragFinish(message.Drop);
    message.Result = 0;
  }
  HDROP drop = nullptr;           // the handle of the last drop
  unsigned count = 0;             // files in it
  std::vector<unsigned> lengths;  // full name lengths
  std::vector<unsigned> copied;   // bytes copied into a 260-byte buffer
  std::vector<std::string> names; // the names as copied
  bool finish = true;             // release the handle
};

// Drags the URLs over the widget and drops them; returns whether the drop was taken.
bool DropUrls(QWidget* widget, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &drop);
  return drop.isAccepted();
}

class DropTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    form.reset();
    dropForm = new TDropForm(nullptr);
    form.reset(dropForm);
    ShowForm();
  }
  TDropForm* dropForm = nullptr; // the form of the test (owned by `form`)
};

TEST_F(DropTest, LocalFilesArriveInOrderAndLongNamesAreCutTo259Bytes) {
  DragAcceptFiles(dropForm->Handle(), true);
  const std::string longName = "/tmp/" + std::string(300, 'n') + ".jpg";
  ASSERT_TRUE(DropUrls(dropForm->Widget(), {QUrl::fromLocalFile("/tmp/photo.jpg"),
                                            QUrl("https://example.invalid/remote.jpg"),
                                            QUrl::fromLocalFile(QString::fromStdString(longName)),
                                            QUrl::fromLocalFile("/tmp/PHOTO.JPG")}));
  ASSERT_EQ(dropForm->count, 3u); // the remote item is no file of the shell
  EXPECT_EQ(dropForm->names[0], "/tmp/photo.jpg");
  EXPECT_EQ(dropForm->copied[0], 14u);
  EXPECT_EQ(dropForm->lengths[1], longName.size());
  EXPECT_EQ(dropForm->copied[1], 259u);
  EXPECT_EQ(dropForm->names[1], longName.substr(0, 259));
  EXPECT_EQ(dropForm->names[2], "/tmp/PHOTO.JPG");
  EXPECT_EQ(OpenDropHandles(), 0);
  // A released handle answers nothing.
  EXPECT_EQ(DragQueryFileA(dropForm->drop, 0xFFFFFFFFu, nullptr, 0), 0u);
}

TEST_F(DropTest, QueriesOutsideTheDropAnswerZero) {
  DragAcceptFiles(dropForm->Handle(), true);
  dropForm->finish = false;
  ASSERT_TRUE(DropUrls(dropForm->Widget(), {QUrl::fromLocalFile("/tmp/a.jpg")}));
  HDROP drop = dropForm->drop;
  char buffer[4];
  EXPECT_EQ(DragQueryFileA(drop, 1, buffer, sizeof buffer), 0u);
  EXPECT_EQ(DragQueryFileA(drop, 0, buffer, 0), 0u);
  EXPECT_EQ(DragQueryFileA(drop, 0, buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "/tm");
  EXPECT_EQ(OpenDropHandles(), 1);
  DragFinish(drop);
  EXPECT_EQ(OpenDropHandles(), 0);
}

TEST_F(DropTest, OnlyARegisteredWindowTakesDropsOfFiles) {
  EXPECT_FALSE(DropUrls(dropForm->Widget(), {QUrl::fromLocalFile("/tmp/a.jpg")}));
  DragAcceptFiles(dropForm->Handle(), true);
  EXPECT_FALSE(DropUrls(dropForm->Widget(), {QUrl("https://example.invalid/a.jpg")}));
  EXPECT_TRUE(DropUrls(dropForm->Widget(), {QUrl::fromLocalFile("/tmp/a.jpg")}));
  DragAcceptFiles(dropForm->Handle(), false);
  EXPECT_FALSE(DropUrls(dropForm->Widget(), {QUrl::fromLocalFile("/tmp/b.jpg")}));
  EXPECT_EQ(dropForm->names.back(), "/tmp/a.jpg");
}

TEST_F(DropTest, AFailingDropHandlerReachesTheDefaultHandler) {
  class TFailingDrop : public TForm {
  public:
    using TForm::TForm;
    void FilesDropped(TWMDropFiles& message) override {
      DragFinish(message.Drop);
      throw Exception("Premature end of JPEG file");
    }
  };
  TFailingDrop failing(nullptr);
  failing.Show();
  DragAcceptFiles(failing.Handle(), true);
  EXPECT_TRUE(DropUrls(failing.Widget(), {QUrl::fromLocalFile("/tmp/a.jpg")}));
  EXPECT_EQ(errors, std::vector<std::string>{"Premature end of JPEG file"});
  EXPECT_EQ(OpenDropHandles(), 0);
}

} // namespace

} // namespace vindral
