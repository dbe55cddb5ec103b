// Which window a dialog belongs to, and which windows stay in front of the
// main window: a question asked from the reader or the search window must not
// pull the main window over them.
#include <QAction>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWindow>

#include "ConnectedWindows.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

struct TOpenedDialog {
  QWidget* parent = nullptr;
  QWindow* transientParent = nullptr;
  bool seen = false;
};

// Runs ask, closes the first modal dialog it opens and tells what that dialog belonged to.
TOpenedDialog DialogOpenedBy(const std::function<void()>& ask) {
  TOpenedDialog opened;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&opened, &poll] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    poll.stop();
    opened.seen = true;
    opened.parent = modal->parentWidget();
    opened.transientParent = modal->windowHandle() ? modal->windowHandle()->transientParent() : nullptr;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  });
  poll.start();
  ask();
  poll.stop();
  return opened;
}

void Activate(QWidget& w) {
  w.show();
  w.raise();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

class WindowOwnershipTest : public TConnectedWindowsTest {
 protected:
  void SetUp() override {
    TConnectedWindowsTest::SetUp();
    WriteFile(folder_ / "m1.eml",
              "From: a@example.jp\r\nSubject: one\r\nDate: Mon, 01 Jan 2024 09:00:00 +0900\r\n\r\nfind me\r\n");
    // Made with the application running: the dialogs watch which window is active.
    qtDialogs_ = std::make_unique<TQtUserDialogs>();
    qtServices_ = std::make_unique<TWindowServices>(*qtDialogs_);
    OpenWindows(qtServices_.get());
    qtDialogs_->SetParent(main_.get());
  }
  void OpenFirstMessage() { main_->OnOpenItem(main_->Store().AllItems().front().get()); }

  void TearDown() override {
    TConnectedWindowsTest::TearDown();
    qtServices_.reset();
    qtDialogs_.reset();
  }

  std::unique_ptr<TQtUserDialogs> qtDialogs_;
  std::unique_ptr<TWindowServices> qtServices_;
};

TEST_F(WindowOwnershipTest, ADialogBelongsToTheWindowThatAsks) {
  main_->show();
  OpenFirstMessage();
  find_->ShowWindow(main_.get(), false);

  // The reader's text search: its prompt is centred on and kept above the reader.
  Activate(*reader_);
  QAction* findAction = reader_->findChild<QAction*>("Action_Find");
  ASSERT_NE(findAction, nullptr);
  TOpenedDialog opened = DialogOpenedBy([findAction] { findAction->trigger(); });
  ASSERT_TRUE(opened.seen);
  EXPECT_EQ(opened.parent, reader_.get());
  EXPECT_EQ(opened.transientParent, reader_->windowHandle());

  const auto ask = [this] { qtDialogs_->MessageBox({"?", "Brevilo", TDialogButtons::OkCancel}); };
  for (QWidget* window : std::initializer_list<QWidget*>{find_.get(), main_.get()}) {
    Activate(*window);
    opened = DialogOpenedBy(ask);
    ASSERT_TRUE(opened.seen);
    EXPECT_EQ(opened.parent, window) << window->objectName().toStdString();
    EXPECT_EQ(opened.transientParent, window->windowHandle()) << window->objectName().toStdString();
  }

  // Right after a progress window closed no window is active yet: the box
  // belongs to the window that had the focus before it, not to the main window.
  Activate(*reader_);
  QDialog progress;
  Activate(progress);
  progress.hide();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  EXPECT_EQ(qtDialogs_->Owner(), reader_.get());

  // With none of the program's windows active the main window is the owner.
  for (QWidget* window : std::initializer_list<QWidget*>{find_.get(), reader_.get(), main_.get()}) window->hide();
  QApplication::processEvents();
  EXPECT_EQ(qtDialogs_->Owner(), main_.get());
}

TEST_F(WindowOwnershipTest, TheReaderStaysInFrontOfTheMainWindowWhenTheOptionSaysSo) {
  main_->show();
  QAction* option = main_->Acts().Action_BringToFront_ReadMailForm;
  option->setChecked(true);
  OpenFirstMessage();
  ASSERT_TRUE(reader_->isVisible());
  EXPECT_EQ(reader_->parentWidget(), main_.get());
  EXPECT_TRUE(reader_->isWindow());
  ASSERT_NE(reader_->windowHandle(), nullptr);
  EXPECT_EQ(reader_->windowHandle()->transientParent(), main_->windowHandle());
  // X11 window managers learn of the owner only for dialog-type windows.
  EXPECT_EQ(reader_->windowType(), Qt::Dialog);
  EXPECT_TRUE(reader_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(reader_->windowFlags() & Qt::WindowStaysOnTopHint);  // in front of us, not of every program

  // Turned off while the reader is open: a free window at once, still shown where it was.
  const QPoint place = reader_->pos();
  option->setChecked(false);
  EXPECT_EQ(reader_->parentWidget(), nullptr);
  EXPECT_TRUE(reader_->isVisible());
  EXPECT_EQ(reader_->pos(), place);
  EXPECT_TRUE(reader_->MemoText()->toPlainText().contains("find me"));

  // The search window follows its own option the same way.
  QAction* findOption = main_->Acts().Action_BringToFront_FindForm;
  findOption->setChecked(true);
  main_->Acts().Action_Find->trigger();
  EXPECT_EQ(find_->parentWidget(), main_.get());
  EXPECT_EQ(find_->windowHandle()->transientParent(), main_->windowHandle());
  EXPECT_EQ(find_->windowType(), Qt::Dialog);
  findOption->setChecked(false);
  EXPECT_EQ(find_->parentWidget(), nullptr);
  EXPECT_EQ(find_->windowType(), Qt::Window);
  EXPECT_TRUE(find_->isVisible());
}

}  // namespace
