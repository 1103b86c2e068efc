// The application object: the Qt application, the forms, the message loop and the default
// exception handler.
#include "ui/Forms.h"

#include "ui/Widgets.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

namespace vindral {

// Set by the constructor and cleared by the destructor; code that can run without an application
// object tests it for null.
TApplication* Application = nullptr;

namespace {
// QApplication keeps references to the argument count and array, so both need to outlive it.
int qtArgc = 1;
char qtArg0[] = "vindral";
char* qtArgv[] = {qtArg0, nullptr};
} // namespace

TApplication::TApplication() : TComponent(nullptr) {
  if (Application) throw Exception("There is already an application object");
  // A Qt application that already exists is used as it is.
  if (!QApplication::instance()) qtApplication_ = new QApplication(qtArgc, qtArgv);
  frameWatcher_ = new TFrameWatcher;
  QCoreApplication::instance()->installNativeEventFilter(frameWatcher_);
  Application = this;
}

TApplication::~TApplication() {
  // The forms go while the window system is still there.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  mainForm_ = nullptr;
  Application = nullptr;
  if (QCoreApplication* application = QCoreApplication::instance())
    application->removeNativeEventFilter(frameWatcher_);
  delete frameWatcher_;
  // Goes last, after the forms and the event filter, which need the Qt application.
  delete qtApplication_;
}

void TApplication::Initialize() {
  QApplication::setFont(ToQFont(TFont{}));
  // Closing the last window does not end the message loop; Terminate does.
  QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::SetTitle(std::string title) {
  title_ = std::move(title);
  QCoreApplication::setApplicationName(QString::fromStdString(title_));
}

bool TApplication::SetIcon(const std::string& name, const std::string& fallbackFile) {
  // The theme's icon comes first and the file only when the theme has none. On failure the window
  // icon stays unchanged.
  QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
  if (icon.isNull() && !fallbackFile.empty() &&
      QFileInfo::exists(QString::fromStdString(fallbackFile)))
    icon = QIcon(QString::fromStdString(fallbackFile));
  // An image that no plugin can read gives an icon without sizes.
  if (icon.isNull() || icon.pixmap(32, 32).isNull()) return false;
  QApplication::setWindowIcon(icon);
  return true;
}

void TApplication::AddForm(TForm* form) {
  // The first form added becomes the main form; later calls change nothing.
  if (!mainForm_) mainForm_ = form;
}

int TApplication::Run() {
  // Without a main form the loop is never entered and the exit code is 0.
  if (!mainForm_) return 0;
  mainForm_->Show();
  return QApplication::exec();
}

void TApplication::ProcessMessages() {
  // Event handlers run inside this call, so the caller's state may have changed when it returns.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate() {
  QCoreApplication::quit();
}

void TApplication::HandleException(const Exception& error) {
  // A handler set here replaces the message box entirely.
  if (OnException)
    OnException(error);
  else
    ShowException(error);
}

void TApplication::ShowException(const Exception& error) {
  // The lines beneath the message make a paragraph of their own, each on one line (the box's
  // informative text would wrap them at the message's width). Plain text: a file's name is never
  // taken for markup.
  QString text = QString::fromStdString(error.Message());
  if (!error.Detail().empty()) text += "\n\n" + QString::fromStdString(error.Detail());
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title_), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

} // namespace vindral
