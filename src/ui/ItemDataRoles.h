#pragma once
// The item-data roles of every list, tree and combo box in the windows. They
// live in one table so that no two views pick the same number for different
// data, and so that code reading another window's view (the main window asks
// the reader's reply tree for its message) names the role instead of a number.
#include <Qt>

namespace brevilo {

enum TItemDataRole : int {
  MailItemRole = Qt::UserRole + 1,  // TViewItem*: message list rows, reader's reply tree
  TreeNodeRole,                     // TTreeNode*: folder tree entries
  TreeKindRole,                     // what a folder tree entry is (folder, node, archive)
  MenuActionRole,                   // QAction*: side menu entries
  MimePartRole,                     // const TMimePart*: reader's part tree
  TopLineRole,                      // reader: first line shown of a part
  SearchMaskRole,                   // find window: the field mask of a search target
  AddressDisplayRole,               // address window: the display text of a hit
  AddressEntryRole,                 // address window: the entry index in the book
  GroupItemRole,                    // address window: the group list item (marker, space, path)
};

}  // namespace brevilo
