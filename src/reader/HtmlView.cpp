/*
 * Builds the reader's message pane: mode buttons, a bar for blocked remote content, a stack
 * holding the formatted browser and the borrowed text control, and a label that shows link
 * targets. ShowMessage finds the body, fills the text page, converts and screens the HTML part and
 * indexes its Content-IDs, then SetMode picks a page and renders on first need. Render screens the
 * HTML again under the current remote permission and records the remote URLs it held back. The
 * browser asks Resource for every image and style sheet: cid: parts come from the index, and
 * anything remote is served only after LoadRemoteContent's fetch has finished. Clear drops all of
 * this, including the remote permission, before each new message.
 */
#include "reader/HtmlView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ui/QtUserDialogs.h"
#include "ui/ShowTextForm.h"
#include "mail/HtmlScreenWarnings.h"
#include "mail/HtmlParse.h"
#include "mail/HtmlSanitize.h"
#include "mail/HtmlScreen.h"
#include "mail/MessageBody.h"
#include "mail/TextCompare.h"
#include "reader/RemoteContent.h"

namespace brevilo {

// The text control is moved into the page stack below, so pages_ becomes its parent and owner from
// then on.
THtmlView::THtmlView(TWindowServices& services, QPlainTextEdit* textView, QWidget* parent)
    : QWidget(parent), services_(services), text_(textView), remote_(new TRemoteContent(this)) {
  setObjectName("HtmlView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  auto* modes = new QHBoxLayout;
  formatted_ = new QPushButton("書式付き(&H)", this);
  formatted_->setObjectName("Button_HtmlFormatted");
  plain_ = new QPushButton("テキスト(&T)", this);
  plain_->setObjectName("Button_HtmlAsText");
  source_ = new QPushButton("HTMLソース(&U)", this);
  source_->setObjectName("Button_HtmlSource");
  // Only the two mode buttons are checkable, because they show the current page; the source button
  // just opens a window.
  for (QPushButton* b : {formatted_, plain_}) b->setCheckable(true);
  formatted_->setAccessibleName("HTMLパートを書式付きで表示");
  plain_->setAccessibleName("メール本文をテキストで表示");
  source_->setAccessibleName("HTMLパートのソースを表示");
  modes->addWidget(formatted_);
  modes->addWidget(plain_);
  modes->addWidget(source_);
  modes->addStretch(1);
  layout->addLayout(modes);

  blockedBar_ = new QFrame(this);
  blockedBar_->setObjectName("Bar_RemoteContentBlocked");
  blockedBar_->setAutoFillBackground(true);
  QPalette bar = blockedBar_->palette();
  bar.setColor(QPalette::Window, QColor(255, 243, 205));
  bar.setColor(QPalette::WindowText, QColor(80, 60, 0));
  blockedBar_->setPalette(bar);
  auto* barLayout = new QHBoxLayout(blockedBar_);
  barLayout->setContentsMargins(6, 3, 6, 3);
  blockedText_ = new QLabel(blockedBar_);
  loadRemote_ = new QPushButton("外部コンテンツを読み込む(&L)", blockedBar_);
  loadRemote_->setObjectName("Button_LoadRemoteContent");
  loadRemote_->setAccessibleName("このメールの外部コンテンツを一度だけ読み込む");
  barLayout->addWidget(blockedText_, 1);
  barLayout->addWidget(loadRemote_);
  layout->addWidget(blockedBar_);

  pages_ = new QStackedWidget(this);
  browser_ = new TMessageBrowser(pages_);
  browser_->setObjectName("Browser_Html");
  browser_->setAccessibleName("メール本文（書式付き）");
  // Links never navigate inside the browser; every click reaches FollowLink through anchorClicked
  // instead.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  // Every resource the document asks for goes through Resource, so nothing is loaded that Resource
  // does not hand back.
  browser_->Resolve = [this](int type, const QUrl& url) { return Resource(type, url); };
  pages_->addWidget(browser_);
  text_->setParent(pages_);
  pages_->addWidget(text_);
  layout->addWidget(pages_, 1);

  linkTarget_ = new QLabel(this);
  linkTarget_->setObjectName("Label_LinkTarget");
  linkTarget_->setTextFormat(Qt::PlainText);
  linkTarget_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(linkTarget_);

  // The default opener is the system's; tests replace OpenUrl before clicking links.
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  connect(formatted_, &QPushButton::clicked, this, [this] { SetMode(TMode::Formatted); });
  connect(plain_, &QPushButton::clicked, this, [this] { SetMode(TMode::Text); });
  connect(source_, &QPushButton::clicked, this, &THtmlView::ShowHtmlSource);
  connect(loadRemote_, &QPushButton::clicked, this, &THtmlView::LoadRemoteContent);
  // Hover and keyboard focus both show where a link really goes.
  connect(browser_, qOverload<const QUrl&>(&QTextBrowser::highlighted), this, &THtmlView::ShowLinkTarget);
  connect(browser_, &TMessageBrowser::LinkFocused, this, &THtmlView::ShowLinkTarget);
  connect(browser_, &QTextBrowser::anchorClicked, this, &THtmlView::FollowLink);
  // When the fetch ends, the permission is set and the page is rendered again, so that Resource
  // now serves the fetched data; the button is re-enabled for a later retry.
  connect(remote_, &TRemoteContent::Finished, this, [this] {
    remoteAllowed_ = true;
    loadRemote_->setEnabled(true);
    Render();
    emit RemoteContentShown();
  });
  // Clear runs last because it touches every widget built above; it leaves the view in text mode
  // with the HTML buttons disabled.
  Clear();
}

// Resets every per-message field, so no content ID, remote URL or remote permission is carried
// over to the next message.
void THtmlView::Clear() {
  remote_->Clear();
  html_.clear();
  subject_.clear();
  screenFlags_ = 0;
  remoteAllowed_ = false;
  remoteUrls_.clear();
  contentIds_.clear();
  browser_->clear();
  text_->clear();
  linkTarget_->clear();
  blockedBar_->hide();
  // With html_ now empty, SetMode forces text mode and disables the formatted and source buttons.
  SetMode(TMode::Text);
}

void THtmlView::IndexContentIds(const TMimePart& part, int depth) {
  // Stops the recursion on parts nested more than 64 levels deep.
  if (depth > 64) return;
  std::string id = TrimBytes(FindHeader(part.Header, "Content-ID:", true));
  // Strips the angle brackets so the key matches a cid: URL path, e.g. "<img1@x>" becomes
  // "img1@x", looked up by "cid:img1@x".
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  // Multipart containers have no body to serve and are skipped; QHash::insert replaces an earlier
  // part with the same ID, so the last one in depth-first order wins.
  if (!id.empty() && !part.IsMultipart()) contentIds_.insert(Q(id), &part);
  for (const auto& child : part.Children()) IndexContentIds(*child, depth + 1);
}

void THtmlView::ShowMessage(const TMimePart& root, const std::string& subject, const THtmlViewOptions& options) {
  Clear();
  subject_ = subject;
  const TMessageBody body = FindMessageBody(root);
  // The text page is always filled, even when the HTML part is what is shown, so switching to text
  // needs no extra work.
  text_->setPlainText(Q(MessageBodyText(body)));
  if (body.Html) {
    html_ = HtmlPartUtf8(*body.Html);
    // The screening flags are kept for the warnings that ShowHtmlSource shows before the source.
    screenFlags_ = ScreenHtmlTextPart(html_);
    IndexContentIds(root, 0);
  }
  // Formatted needs the body to show its HTML under PreferHtmlPart, and then either a plain part
  // as well or HtmlOnlyFormatted; e.g. an HTML-only message with HtmlOnlyFormatted off opens as
  // text.
  const bool formatted =
      body.ShowsHtml(options.PreferHtmlPart) && (body.Plain || options.HtmlOnlyFormatted);
  SetMode(formatted ? TMode::Formatted : TMode::Text);
}

void THtmlView::SetMode(TMode mode) {
  // Without an HTML part only text mode exists, whatever the caller asked for.
  if (html_.empty()) mode = TMode::Text;
  mode_ = mode;
  formatted_->setEnabled(!html_.empty());
  source_->setEnabled(!html_.empty());
  formatted_->setChecked(mode == TMode::Formatted);
  plain_->setChecked(mode == TMode::Text);
  pages_->setCurrentWidget(mode == TMode::Formatted ? static_cast<QWidget*>(browser_) : text_);
  // Renders lazily: the document is empty only on the first formatted display after Clear, so
  // later switches reuse the rendered page.
  if (mode == TMode::Formatted && browser_->document()->isEmpty()) Render();
  // The bar appears only when formatted content is on screen and at least one remote URL was held
  // back.
  blockedBar_->setVisible(mode == TMode::Formatted && !remoteAllowed_ && !remoteUrls_.empty());
  linkTarget_->setVisible(mode == TMode::Formatted);
}

void THtmlView::Render() {
  // The screened output depends on remoteAllowed_, so after a fetch the same HTML renders with its
  // remote references kept.
  const THtmlDisplay display = ScreenHtmlForDisplay(html_, remoteAllowed_);
  remoteUrls_ = display.RemoteUrls;
  browser_->setHtml(Q(display.Html));
  // One line for the bar: the blocked count, plus the failure count only when the last fetch had
  // failures.
  blockedText_->setText(QString("このメールの外部コンテンツ（画像など %1 件）の読み込みをブロックしました。")
                            .arg(remoteUrls_.size()) +
                        (remote_->FailedCount() > 0
                             ? QString(" %1 件は読み込めませんでした。").arg(remote_->FailedCount())
                             : QString()));
  // Repeats SetMode's visibility rule because the URL list has just been replaced.
  blockedBar_->setVisible(mode_ == TMode::Formatted && !remoteAllowed_ && !remoteUrls_.empty());
}

void THtmlView::LoadRemoteContent() {
  // Does nothing without HTML, without anything to fetch, or while a fetch is still running; the
  // button stays disabled until Finished re-enables it.
  if (html_.empty() || remoteUrls_.empty() || remote_->Busy()) return;
  loadRemote_->setEnabled(false);
  blockedText_->setText("外部コンテンツを読み込んでいます…");
  remote_->Fetch(remoteUrls_);
}

QVariant THtmlView::Resource(int type, const QUrl& url) const {
  // An empty array, not a null variant: the document would look for a local
  // file of that name otherwise.
  const QVariant blocked = QVariant(QByteArray());
  const QString scheme = url.scheme().toLower();
  // Content-ID images are decoded from the part on each request; an unknown ID is answered as
  // blocked.
  if (scheme == "cid") {
    const TMimePart* part = contentIds_.value(url.path(QUrl::FullyDecoded));
    if (!part) return blocked;
    std::string bytes;
    part->DecodeBodyTo(bytes);
    return QByteArray::fromStdString(bytes);
  }
  // An empty variant lets QTextDocument decode data: images itself; every other data: resource
  // falls through to the remote rules.
  if (scheme == "data" && type == QTextDocument::ImageResource) return {};  // decoded by the document itself
  // Until the user has asked for remote content, every other URL gets the empty array.
  if (!remoteAllowed_) return blocked;
  QUrl remote = url;
  // A scheme-relative reference such as "//host/a.png" is given https before the fetched data is
  // looked up.
  if (remote.scheme().isEmpty() && !remote.host().isEmpty()) remote.setScheme("https");
  const QByteArray data = remote_->Resource(remote);
  // A URL that was not fetched or failed counts as blocked, never as a local file.
  if (data.isEmpty()) return blocked;
  // QTextDocument expects a style sheet as a string and an image as bytes.
  if (type == QTextDocument::StyleSheetResource) return QString::fromUtf8(data);
  return data;
}

bool THtmlView::ShowHtmlSource() {
  if (html_.empty()) return false;
  // Each screening warning gets its own box, all of them before the source window opens.
  for (const std::string& warning : HtmlPartWarnings(screenFlags_))
    Dialogs().MessageBox({warning, "警告(Warning)", TDialogButtons::Ok, TDialogIcon::Warning});
  // The source window is created on first use and then reused for later calls.
  if (!sourceForm_) sourceForm_ = new TShowTextForm(Dialogs(), this);
  sourceForm_->ShowText("HTML part: " + subject_, html_, true);
  return true;
}

bool TMessageBrowser::focusNextPrevChild(bool next) {
  // The base class moves the selection onto the next or previous anchor; its result is passed back
  // unchanged.
  const bool moved = QTextBrowser::focusNextPrevChild(next);
  // Tab selects the next link without a signal of its own.
  const QTextCursor selection = textCursor();
  QTextCursor last(selection);
  // QTextCursor::charFormat reads the character before the position, so the cursor is set at the
  // selection end to read the last selected character.
  last.setPosition(selection.selectionEnd());
  const QTextCharFormat format = last.charFormat();
  emit LinkFocused(selection.hasSelection() && format.isAnchor() ? QUrl(format.anchorHref()) : QUrl());
  return moved;
}

void THtmlView::ShowLinkTarget(const QUrl& url) {
  // An empty URL clears the label, e.g. when focus or the mouse leaves the links.
  linkTarget_->setText(url.isEmpty() ? QString() : "リンク先: " + url.toString());
}

void THtmlView::FollowLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // A javascript: link is never run; only the warning text for that flag is shown.
  if (scheme == "javascript") {
    for (const std::string& warning : HtmlPartWarnings(ScreenJavascriptLink))
      Dialogs().MessageBox({warning, "警告(Warning)", TDialogButtons::Ok, TDialogIcon::Warning});
    return;
  }
  // A bare "#name" link scrolls within the message instead of leaving it.
  if (scheme.isEmpty() && url.hasFragment()) {
    browser_->scrollToAnchor(url.fragment());
    return;
  }
  // Any other scheme, such as file: or cid:, is ignored without a message.
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "ftp") return;
  if (!OpenUrl(url))
    Dialogs().MessageBox({"ERROR: リンク先を開けませんでした\r\n" + url.toString().toStdString() +
                              "\r\nブラウザが設定されているか確認してください",
                          "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
}

}  // namespace brevilo
