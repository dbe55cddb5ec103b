/*
 * Checks what the reader's HTML view shows, which view it opens in and what it fetches, by passing
 * raw message bytes to a TReadMailForm. A small HTTP server on the loopback address records every
 * request path. The newsletter message has its PORT marks rewritten to that server's port, so any
 * fetch the view makes shows up in the server's path list. WaitFor and Idle run the Qt event loop
 * so that replies and signals arrive while a test waits. SetUp builds a fresh form for each test,
 * and TearDown destroys it before the base class tears down.
 */
#include <QBuffer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>

#include "AppTestSupport.h"
#include "ui/ShowTextForm.h"
#include "mail/AtomicFile.h"
#include "reader/HtmlView.h"
#include "reader/ReadMailForm.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// An HTTP server on 127.0.0.1 that counts the requests it gets and answers
// each with a small body of the kind its path asks for.
class TCountingServer : public QObject {
 public:
  TCountingServer() {
    // Port 0 lets the system pick a free port. If listening fails, serverPort() stays 0, and the
    // test asserts against that before using it.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal can cover several queued connections, so the loop keeps taking
      // them until nextPendingConnection returns null.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The socket is the context object, so this connection goes away when the socket is
        // deleted.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  quint16 Port() const { return server_.serverPort(); }
  // Request paths in arrival order, one per complete request header. Tests read it to see exactly
  // what the view fetched.
  QStringList paths;

 private:
  // Buffers the bytes for each socket until the header block is complete, then records the path
  // and answers. The reply type depends on the path's suffix: stylesheet text for .css, a PNG for
  // picture suffixes, and a one-byte octet stream for anything else, such as .woff2.
  void Answer(QTcpSocket* socket) {
    QByteArray& request = pending_[socket];
    request += socket->readAll();
    // A request can arrive in several pieces, so nothing is answered until the blank line that
    // ends the headers has been seen.
    if (!request.contains("\r\n\r\n")) return;
    // The path is the second space-separated word of the request line. For example, "GET /hero.jpg
    // HTTP/1.1" gives "/hero.jpg".
    paths << QString::fromLatin1(request.split(' ').value(1));
    QByteArray body = "x";
    QByteArray type = "application/octet-stream";
    if (paths.back().endsWith(".css")) {
      body = "p { color: #008000; }";
      type = "text/css";
    } else if (paths.back().endsWith(".jpg") || paths.back().endsWith(".png") || paths.back().endsWith(".gif")) {
      // Every picture suffix gets the same 40 by 20 PNG. The test later checks for width 40 to
      // tell a fetched picture from the message's own 48-wide logo.
      QImage image(40, 20, QImage::Format_RGB32);
      image.fill(Qt::blue);
      QBuffer buffer(&body);
      body.clear();
      image.save(&buffer, "PNG");
      type = "image/png";
    }
    // Connection: close and the disconnect that follows give each request its own connection, so
    // the buffered bytes for this socket can be dropped at once.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
    pending_.remove(socket);
  }
  QTcpServer server_;
  // Partial request bytes for each socket that has not yet sent a full header block.
  QHash<QTcpSocket*, QByteArray> pending_;
};

// Runs events in slices of up to 20 ms until done() holds or ms have passed. done() is checked
// once more at the end, so a condition met right at the deadline still counts as success.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// The condition never holds, so this only runs the event loop for ms milliseconds.
void Idle(int ms) { WaitFor([] { return false; }, ms); }

std::string Newsletter(quint16 port) {
  std::string bytes;
  ReadWholeFile(std::string(BREVILO_SOURCE_DIR) + "/tests/mail/html/newsletter.eml", bytes);
  const std::string portText = std::to_string(port);
  // Each search starts again from the beginning. The loop still ends because the replacement
  // digits never contain PORT.
  for (size_t at; (at = bytes.find("PORT")) != std::string::npos;) bytes.replace(at, 4, portText);
  return bytes;
}

// A multipart/alternative message with a plain part and an HTML part, used to check which part the
// options put first.
const char* kAlternative =
    "Subject: alt\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
    "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain words\r\n"
    "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>rich <b>words</b></p>\r\n--a--\r\n";
// A single HTML part with one ordinary link, one javascript: link and a script element.
const char* kHtmlOnly =
    "Subject: html\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<h1>Notice</h1><p>Read <a href=\"https://x.example/a\">this</a> or <a href=\"javascript:evil()\">that</a>"
    "<script>evil()</script></p>\r\n";

class HtmlViewTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    form_ = std::make_unique<TReadMailForm>(services);
  }
  void TearDown() override {
    // The form was built from the base class's services, so it is destroyed before those are torn
    // down.
    form_.reset();
    TWindowTest::TearDown();
  }
  std::unique_ptr<TReadMailForm> form_;
  // Dereferences the form's view without a check, so the form must already have created it.
  THtmlView& View() { return *form_->HtmlView(); }
};

}  // namespace

// Nothing leaves the program while the message is shown; the user's click
// fetches its remote images, stylesheet and font for this message.
TEST_F(HtmlViewTest, RemoteContentOnlyAfterTheClick) {
  TCountingServer server;
  ASSERT_NE(server.Port(), 0);
  form_->ShowMessageBytes(Newsletter(server.Port()));
  THtmlView& view = View();
  ASSERT_EQ(view.Mode(), THtmlView::TMode::Formatted);
  // Waiting half a second gives any fetch time to start, so an empty path list really means
  // nothing was requested.
  Idle(500);
  EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(" ").toStdString();
  EXPECT_TRUE(view.BlockedBar()->isVisible());
  const QString shown = view.Browser()->toPlainText();
  EXPECT_TRUE(shown.contains("週刊ニュース 第12号"));
  EXPECT_TRUE(shown.contains("[今週の写真]"));  // a blocked picture by its alt text
  EXPECT_FALSE(shown.contains("document.location"));
  EXPECT_FALSE(shown.contains("プレビュー用の隠し文"));
  // The inline picture comes from the message's own part.
  const QVariant logoData = view.Browser()->loadResource(QTextDocument::ImageResource, QUrl("cid:logo@brevilo.test"));
  EXPECT_TRUE(QImage::fromData(logoData.toByteArray()).width() == 48);
  // Nothing outside the message, not even a local file.
  EXPECT_TRUE(view.Browser()->loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).toByteArray().isEmpty());

  bool shownAgain = false;
  // Connected before the click so that the signal cannot be missed.
  QObject::connect(&view, &THtmlView::RemoteContentShown, [&] { shownAgain = true; });
  view.LoadRemoteButton()->click();
  ASSERT_TRUE(WaitFor([&] { return shownAgain; }));
  EXPECT_GT(server.paths.size(), 0);
  // Pictures, the tracking pixel, the stylesheet, the font and the background are all requested
  // once remote content is allowed.
  for (const char* path : {"/hero.jpg", "/pixel.gif", "/style.css", "/fancy.woff2", "/bg.png"})
    EXPECT_TRUE(server.paths.contains(path)) << path << " in " << server.paths.join(" ").toStdString();
  // Script, form and unsubscribe addresses are never requested, even after the click.
  for (const char* path : {"/script", "/form", "/unsubscribe"}) EXPECT_FALSE(server.paths.contains(path)) << path;
  EXPECT_FALSE(view.BlockedBar()->isVisible());
  EXPECT_FALSE(view.Browser()->toPlainText().contains("[今週の写真]"));
  const QVariant hero = view.Browser()->loadResource(QTextDocument::ImageResource,
                                                     QUrl(QString("http://127.0.0.1:%1/hero.jpg").arg(server.Port())));
  // Width 40 shows that the picture came from the counting server.
  EXPECT_EQ(QImage::fromData(hero.toByteArray()).width(), 40);

  // The next message starts blocked again.
  const qsizetype before = server.paths.size();
  form_->ShowMessageBytes(Newsletter(server.Port()));
  Idle(300);
  // An unchanged count proves that showing the next message fetched nothing.
  EXPECT_EQ(server.paths.size(), before);
  EXPECT_TRUE(View().BlockedBar()->isVisible());
  Screenshot(*form_, "html-view");
}

// A link shows its real target when focused, opens only when followed, and a
// javascript: link only warns.
TEST_F(HtmlViewTest, LinksShowTheirTargetAndOpenOnlyOnRequest) {
  std::vector<QUrl> opened;
  // Records each address instead of opening it. Returning true reports the open as done.
  View().OpenUrl = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  form_->ShowMessageBytes(kHtmlOnly);
  // The form must be shown for keyboard focus and Tab to reach the links.
  form_->show();
  TMessageBrowser* browser = View().Browser();
  browser->setFocus();
  QTest::keyClick(browser, Qt::Key_Tab);
  EXPECT_EQ(View().LinkTarget()->text(), "リンク先: https://x.example/a");
  QTest::keyClick(browser, Qt::Key_Tab);
  EXPECT_EQ(View().LinkTarget()->text(), "リンク先: javascript:evil()");
  // Following the javascript: link opens nothing and asks a question that mentions javascript
  // instead.
  QTest::keyClick(browser, Qt::Key_Return);
  EXPECT_TRUE(opened.empty());
  ASSERT_FALSE(dialogs.asked.empty());
  EXPECT_NE(dialogs.asked.back().text.find("javascript"), std::string::npos);
  // Showing the message again starts link focus from the top, so one Tab reaches the https link.
  form_->ShowMessageBytes(kHtmlOnly);
  QTest::keyClick(browser, Qt::Key_Tab);
  QTest::keyClick(browser, Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl("https://x.example/a"));

  // The screened source, after the script warning.
  dialogs.asked.clear();
  // The first question before the source appears is the script warning. The source memo then holds
  // the raw HTML, script included.
  ASSERT_TRUE(View().ShowHtmlSource());
  ASSERT_FALSE(dialogs.asked.empty());
  EXPECT_NE(dialogs.asked.front().text.find("Script"), std::string::npos);
  EXPECT_TRUE(View().SourceForm()->Memo()->toPlainText().contains("<script>evil()</script>"));
}

// Which view a message opens in follows the two options; the buttons switch.
TEST_F(HtmlViewTest, OptionsChooseTheFirstViewAndTheButtonsSwitch) {
  using M = THtmlView::TMode;
  // Each case gives the message, the two options, the view expected first and text expected in the
  // plain memo.
  const struct {
    const char* message;
    THtmlViewOptions options;
    M mode;
    const char* text;
  } cases[] = {
      {kHtmlOnly, {true, false}, M::Formatted, "Notice\r\n\r\nRead this <https://x.example/a> or that"},
      {kHtmlOnly, {false, false}, M::Text, "Notice\r\n\r\nRead this <https://x.example/a> or that"},
      {kAlternative, {true, false}, M::Text, "plain words"},
      {kAlternative, {true, true}, M::Formatted, "plain words"},
      {"Subject: plain\r\n\r\njust text\r\n", {true, true}, M::Text, "just text"},
  };
  for (const auto& c : cases) {
    // The options are read each time a message is shown, so changing the lambda takes effect on
    // the next ShowMessageBytes.
    form_->HtmlOptions = [&c] { return c.options; };
    form_->ShowMessageBytes(c.message);
    EXPECT_EQ(View().Mode(), c.mode) << c.message;
    // The expected text uses CRLF, but the memo holds LF line breaks, so the text is converted
    // before the comparison.
    EXPECT_TRUE(form_->MemoText()->toPlainText().contains(QString::fromUtf8(c.text).replace("\r\n", "\n")))
        << form_->MemoText()->toPlainText().toStdString();
  }
  form_->HtmlOptions = [] { return THtmlViewOptions{true, true}; };
  form_->ShowMessageBytes(kAlternative);
  View().findChild<QPushButton*>("Button_HtmlAsText")->click();
  EXPECT_EQ(View().Mode(), M::Text);
  View().findChild<QPushButton*>("Button_HtmlFormatted")->click();
  EXPECT_EQ(View().Mode(), M::Formatted);
  EXPECT_TRUE(View().Browser()->toPlainText().contains("rich words"));
  form_->ShowMessageBytes("Subject: plain\r\n\r\njust text\r\n");
  // A message without HTML leaves the formatted button disabled.
  EXPECT_FALSE(View().findChild<QPushButton*>("Button_HtmlFormatted")->isEnabled());
}
