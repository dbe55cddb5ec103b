// Every command of the main window as a typed member: code and tests name the
// action they mean, and a misspelt name fails to compile instead of finding nothing.
// The captions, shortcuts and categories are set in one table in MainForm.cpp.
#pragma once
#include <vector>

// Only pointers are held here, so a forward declaration is enough and users of this header need
// not pull in the QAction header.
class QAction;

namespace brevilo {

// Each pointer stays null until the main window's CreateActions creates the action from its row in
// kActionDefs. All() also walks that table, so a member with no row is never created and never
// returned.
struct TMainActions {
  // The members follow the table's category order: file, mail, view-item, edit, view and tool
  // commands, then help, tree popup, DEBUG, bring-to-front, and four with no category.
  QAction* Action_Open = nullptr;
  QAction* Action_OpenZip = nullptr;
  QAction* Action_MakeZip = nullptr;
  QAction* Action_Backup = nullptr;
  QAction* Action_CopyToFolder = nullptr;
  QAction* Action_CopyAsFolder = nullptr;
  QAction* Action_Exit = nullptr;
  QAction* Action_OpenMail = nullptr;
  QAction* Action_NewMail = nullptr;
  QAction* Action_ReplyMail = nullptr;
  QAction* Action_ForwardMail = nullptr;
  QAction* Action_ForwardMailByAttach = nullptr;
  QAction* Action_RemindMail = nullptr;
  QAction* Action_SendAgain = nullptr;
  QAction* Action_NewMail_by_Template = nullptr;
  QAction* Action_ViewMailBox = nullptr;
  QAction* Action_SelectAccount = nullptr;
  QAction* Action_SetAsOpened = nullptr;
  QAction* Action_SetAsUnOpened = nullptr;
  QAction* Action_Forward_ReplyTo = nullptr;
  QAction* Action_AddSent_New_Reply = nullptr;
  QAction* Action_OpenByRelatedApp = nullptr;
  QAction* Action_OpenByTextEditor = nullptr;
  QAction* Action_ShowSourceText = nullptr;
  QAction* Action_ShowHeaderText = nullptr;
  QAction* Action_ShowHtmlPartText = nullptr;
  QAction* Action_SetPriority_High = nullptr;
  QAction* Action_SetPriority_Ordinary = nullptr;
  QAction* Action_SetInReplyTo = nullptr;
  QAction* Action_CopyMessageID = nullptr;
  QAction* Action_SetMemo = nullptr;
  QAction* Action_InWhichNode = nullptr;
  QAction* Action_Delete = nullptr;
  QAction* Action_Reload = nullptr;
  QAction* Action_Find = nullptr;
  QAction* Action_OpenAddressBook = nullptr;
  QAction* Action_ShowOptionForm = nullptr;
  QAction* Action_Show_AccountData = nullptr;
  // This option is checkable. ApplyMenuVisibility shows actions of category DEBUG only while it is
  // checked.
  QAction* Action_DebugMode = nullptr;
  QAction* Action_LoadMailFiles_Light = nullptr;
  QAction* Action_Show_MainMenu = nullptr;
  QAction* Action_DeliveryTimeCheck = nullptr;
  QAction* Action_ZipByUTF8 = nullptr;
  QAction* Action_ShowColor_in_ReplyTree = nullptr;
  QAction* Action_HtmlOnly_Formatted = nullptr;
  QAction* Action_Prefer_HtmlPart = nullptr;
  QAction* Action_About = nullptr;
  QAction* Action_AddChildTreeNode = nullptr;
  QAction* Action_DeleteTreeNode = nullptr;
  QAction* Action_RenameTreeNode = nullptr;
  QAction* Action_MoveTreeNodeTop = nullptr;
  QAction* Action_MoveTreeNodeUp = nullptr;
  QAction* Action_MoveTreeNodeDown = nullptr;
  QAction* Action_MoveTreeNodeBottom = nullptr;
  QAction* Action_SaveFilterNode = nullptr;
  QAction* Action_Show_EMailAccountParams = nullptr;
  QAction* Action_Show_AttachedFilename = nullptr;
  QAction* Action_Show_ViewItemParams = nullptr;
  QAction* Action_EditSMTPSignature = nullptr;
  QAction* Action_ProvisionalFunction = nullptr;
  // These four are checkable options. The send-mail one starts checked but is disabled right after
  // creation.
  QAction* Action_BringToFront_ReadMailForm = nullptr;
  QAction* Action_BringToFront_ViewMailBoxForm = nullptr;
  QAction* Action_BringToFront_FindForm = nullptr;
  QAction* Action_BringToFront_SendMailForm = nullptr;
  // None of the main window's menus lists these four. They work through the shortcuts the window
  // registers, or are triggered from code, as the reader does with Action_Show_SideMenu.
  QAction* Action_CtrlTab = nullptr;
  QAction* Action_SideMenu = nullptr;
  QAction* Action_Show_SideMenu = nullptr;
  QAction* Action_Hide_SideMenu = nullptr;

  // Every action, in table order.
  std::vector<QAction*> All() const;
};

}  // namespace brevilo
