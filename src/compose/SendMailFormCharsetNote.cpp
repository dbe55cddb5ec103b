/*
 * Creates a hidden label on the compose form that shows the text of Iso2022JpFallbackNote for the
 * form's current content, and only while that text is non-empty. A single-shot 300 ms timer is
 * restarted by subject and body edits, by any option submenu choice and by attachment list
 * changes, so a burst of changes runs one check.
 */
#include "compose/SendMailFormCharsetNote.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include "ui/QtUserDialogs.h"
#include "compose/MessageBuilder.h"
#include "compose/SendMailForm.h"
#include "mail/TextFile.h"

namespace brevilo {

QLabel* NewCharsetNote(TSendMailForm& form) {
  auto* note = new QLabel(&form);
  note->setObjectName("Label_CharsetNote");
  note->setAccessibleName("文字コードの注意");
  note->setWordWrap(true);
  note->setContentsMargins(6, 3, 6, 3);
  note->setStyleSheet("QLabel { background: #fff4c2; color: #5a4400; }");
  note->hide();
  // The body may be long: look at it once typing pauses, not on every key.
  auto* timer = new QTimer(note);
  timer->setSingleShot(true);
  timer->setInterval(300);
  QObject::connect(timer, &QTimer::timeout, note, [&form, note] {
    // The probe takes the encodings and attachment names from Data(), but subject and body from
    // the controls, which may not yet be stored.
    TComposeData probe;
    const TComposeData& data = form.Data();
    probe.SubjectEncoding = data.SubjectEncoding;
    probe.TextEncoding = data.TextEncoding;
    probe.FilenameEncoding = data.FilenameEncoding;
    for (const TAttachFile& file : data.Attachments) probe.Attachments.emplace_back().FileName = file.FileName;
    probe.Subject = S(form.SubjectBox()->currentText());
    probe.Body = SplitTextLines(S(form.Memo()->toPlainText()));
    const std::string text = Iso2022JpFallbackNote(Iso2022JpFallbacks(probe));
    note->setText(Q(text));
    note->setVisible(!text.empty());
  });
  auto later = [timer] { timer->start(); };
  QObject::connect(form.SubjectBox(), &QComboBox::editTextChanged, timer, later);
  QObject::connect(form.Memo(), &QPlainTextEdit::textChanged, timer, later);
  // Every choice of the option submenus.
  for (QAction* group : form.OptionsMenu()->actions())
    if (group->menu())
      for (QAction* choice : group->menu()->actions()) QObject::connect(choice, &QAction::triggered, timer, later);
  // RefreshAttachList clears and refills the list, so these model signals fire on every attachment
  // change.
  QObject::connect(form.AttachList()->model(), &QAbstractItemModel::rowsInserted, timer, later);
  QObject::connect(form.AttachList()->model(), &QAbstractItemModel::rowsRemoved, timer, later);
  QObject::connect(form.AttachList()->model(), &QAbstractItemModel::dataChanged, timer, later);
  // One check at creation covers content loaded before the label existed.
  later();
  return note;
}

}  // namespace brevilo
