// The message text of the reader: the HTML part formatted (screened, no
// script, nothing fetched unless the user asks for this message), or the
// text form, with the HTML source one click away.
#pragma once
#include <QHash>
#include <QTextBrowser>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "mail/MimePart.h"
#include "ui/WindowServices.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace brevilo {

class TRemoteContent;
class TShowTextForm;

// A rich-text browser that takes resources only from its view: never a file
// and never the network.
class TMessageBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  using QTextBrowser::QTextBrowser;
  std::function<QVariant(int type, const QUrl& url)> Resolve;
  QVariant loadResource(int type, const QUrl& url) override { return Resolve ? Resolve(type, url) : QVariant(); }

 signals:
  // Tab or Shift+Tab moved onto a link (an empty URL: off the links).
  void LinkFocused(const QUrl& url);

 protected:
  bool focusNextPrevChild(bool next) override;
};

struct THtmlViewOptions {
  bool HtmlOnlyFormatted = true;  // an HTML-only message opens formatted (else as text)
  bool PreferHtmlPart = false;    // multipart/alternative opens its HTML part
};

class THtmlView : public QWidget {
  Q_OBJECT
 public:
  enum class TMode { Formatted, Text };

  // textView is the reader's text control; the view takes it into its pages.
  THtmlView(TWindowServices& services, QPlainTextEdit* textView, QWidget* parent = nullptr);

  // Shows the text of the message under root (which must stay until the next
  // ShowMessage or Clear) the way options say.
  void ShowMessage(const TMimePart& root, const std::string& subject, const THtmlViewOptions& options);
  void Clear();
  void SetMode(TMode mode);
  TMode Mode() const { return mode_; }
  bool HasHtml() const { return !html_.empty(); }

  // "外部コンテンツを読み込む": fetches this message's remote resources once,
  // then shows it again with them.
  void LoadRemoteContent();
  // "HTMLソース": the screening warnings, then the HTML part's source.
  bool ShowHtmlSource();
  // A link the user clicked: opened by the system browser; a javascript:
  // link only warns.
  void FollowLink(const QUrl& url);

  TMessageBrowser* Browser() const { return browser_; }
  QWidget* BlockedBar() const { return blockedBar_; }
  QPushButton* LoadRemoteButton() const { return loadRemote_; }
  QLabel* LinkTarget() const { return linkTarget_; }
  TShowTextForm* SourceForm() const { return sourceForm_; }
  // Opens a URL outside the program; QDesktopServices, replaceable in tests.
  std::function<bool(const QUrl&)> OpenUrl;

 signals:
  void RemoteContentShown();

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  void Render();
  void ShowLinkTarget(const QUrl& url);
  QVariant Resource(int type, const QUrl& url) const;
  void IndexContentIds(const TMimePart& part, int depth);

  QPlainTextEdit* text_;
  TMessageBrowser* browser_;
  QStackedWidget* pages_;
  QWidget* blockedBar_;
  QLabel* blockedText_;
  QPushButton* loadRemote_;
  QPushButton* formatted_;
  QPushButton* plain_;
  QPushButton* source_;
  QLabel* linkTarget_;
  TRemoteContent* remote_;
  TShowTextForm* sourceForm_ = nullptr;
  TMode mode_ = TMode::Text;
  std::string html_;  // the HTML part in UTF-8, "" when none
  std::string subject_;
  int screenFlags_ = 0;
  bool remoteAllowed_ = false;
  std::vector<std::string> remoteUrls_;
  QHash<QString, const TMimePart*> contentIds_;  // Content-ID without <> -> part
};

}  // namespace brevilo
