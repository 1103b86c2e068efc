// Files dragged from another program and dropped on a form that accepts them.
#include "xdisplay/XDisplaySupport.h"

#include "ui/ExtCtrls.h"
#include "ui/ShellApi.h"

#include <QTemporaryDir>

#include <fstream>

namespace vindral {

namespace {

using DropTest = xdisplay::XDisplayTest;

// Collects the name of each dropped file in arrival order, across drops, so a test can poll
// `names` to learn when a drop has come through.
class TDropForm : public TForm {
public:
  TDropForm() : TForm(nullptr) {}
  std::vector<std::string> names; // names of the files dropped so far

  void FilesDropped(TWMDropFiles& message) override {
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const unsigned count = DragQueryFileA(message.Drop, 0xFFFFFFFFu, nullptr, 0);
    for (unsigned i = 0; i < count; ++i) {
      char buffer[260];
      if (DragQueryFileA(message.Drop, i, buffer, sizeof buffer) > 0) names.push_back(buffer);
    }
    // Release the drop handle only after the loop, which still reads names through it.
    DragFinish(message.Drop);
  }
};

TEST_F(DropTest, FilesFromAnotherProgramReachTheForm) {
  QTemporaryDir folder;
  const std::string name = folder.filePath("bad.jpg").toStdString();
  std::ofstream(name) << "this is text\n";
  TDropForm form;
  bool painted = false;
  TPanel* panel = xdisplay::ShowDropTarget(form, 200, 200, painted);
  ASSERT_TRUE(painted);
  // The source program supplies the names only after the drop and must still be running then, so
  // the condition turns true once the form has stored one.
  const QString result = xdisplay::DragFiles({QString::fromStdString(name)},
                                             xdisplay::ScreenRect(*panel->Widget()).center(),
                                             [&] { return !form.names.empty(); });
  EXPECT_EQ(result, "dropped");
  EXPECT_EQ(form.names, std::vector<std::string>{name});
}

} // namespace

} // namespace vindral
