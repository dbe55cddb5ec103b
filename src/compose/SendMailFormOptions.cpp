// The compose window's options menu: the four encoding groups and saving the
// mail as a template ("EMLファイルで保存").
#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "ui/QtUserDialogs.h"
#include "compose/SendMailForm.h"

namespace brevilo {

namespace {

// One submenu of the options menu: its caption, its choice strings and their count, and two member
// pointers that name the string a picked choice is written to, in the compose data and in the
// window's account copy.
struct TOptionGroup {
  const char* caption;
  const char* const* choices;
  size_t count;
  std::string TComposeData::*field;
  std::string TEMailAccount::*accountField;
};

// The index of a group in this array is also its index in optionGroups_, which is how
// SelectOptionChoices finds the action group that belongs to each compose-data field.
const TOptionGroup kGroups[] = {
    {"メール件名のエンコード形式", kSubjectEncodings, std::size(kSubjectEncodings), &TComposeData::SubjectEncoding,
     &TEMailAccount::SMTPSubjectEncoding},
    {"メール本文のエンコード形式", kTextEncodings, std::size(kTextEncodings), &TComposeData::TextEncoding,
     &TEMailAccount::SMTPTextEncoding},
    {"添付ファイル名のエンコード形式", kFilenameEncodings, std::size(kFilenameEncodings),
     &TComposeData::FilenameEncoding, &TEMailAccount::SMTPFilenameEncoding},
    {"添付ファイル名拡張子の保護策", kFileExtProtections, std::size(kFileExtProtections),
     &TComposeData::FileExtProtection, &TEMailAccount::SMTPFileExtProtection},
};

}  // namespace

QMenu* TSendMailForm::BuildOptionsMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName("PopupMenu_Options");
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    const TOptionGroup& group = kGroups[g];
    QMenu* sub = menu->addMenu(QString::fromUtf8(group.caption));
    // The action group is parented to its submenu, so it is deleted with it. Because it is
    // exclusive, checking one choice unchecks the others in the same group.
    optionGroups_[g] = new QActionGroup(sub);
    optionGroups_[g]->setExclusive(true);
    for (size_t i = 0; i < group.count; ++i) {
      QAction* choice = sub->addAction(QString::fromUtf8(group.choices[i]));
      choice->setCheckable(true);
      optionGroups_[g]->addAction(choice);
      // The choice goes into this window's account copy only, never into the account file.
      connect(choice, &QAction::triggered, this, [this, g, caption = std::string(group.choices[i])] {
        // The stored value is the action's own label, which is the text SelectOptionChoices
        // compares against when it checks the matching action again.
        data_.*kGroups[g].field = caption;
        data_.Account.*kGroups[g].accountField = caption;
      });
    }
  }
  menu->addSeparator();
  menu->addAction("EMLファイルで保存", this, &TSendMailForm::SaveAsTemplate);
  return menu;
}

// In each group, checks the action whose label equals that group's compose-data field. If no label
// matches, for example when the field is empty, every action in the group is left unchecked.
void TSendMailForm::SelectOptionChoices() {
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    // Null entries are skipped, so a group whose action group does not exist is left alone.
    if (!optionGroups_[g]) continue;
    const std::string current = data_.*kGroups[g].field;
    for (QAction* choice : optionGroups_[g]->actions()) choice->setChecked(S(choice->text()) == current);
  }
}

void TSendMailForm::SaveAsTemplate() {
  // The field contents are stored first, so the template holds what the window currently shows and
  // not older data.
  StoreFields();
  const TMessageStore& store = host_.StoreMessage;
  // Without the host's message store there is no folder to save into, so the user is told and
  // nothing is written.
  if (!store) {
    Dialogs().MessageBox({"ERROR: 保存先のフォルダがありません", "EMLファイルで保存", TDialogButtons::Ok,
                          TDialogIcon::Error});
    return;
  }
  brevilo::SaveAsTemplate(data_, Dialogs(), store);
  RefreshRecipientFields();  // empty entries were dropped by the assembly
}

}  // namespace brevilo
