// Fixture of the main-window command tests: a folder of three messages,
// loaded, with the shell services recorded instead of run.
#pragma once
#include <QItemSelectionModel>
#include <QTableView>
#include <memory>

#include "AppTestSupport.h"
#include "ui/MailListModel.h"
#include "app/MainForm.h"
#include "mail/AtomicFile.h"

namespace brevilo::testing {
namespace fs = std::filesystem;


// The Message-Id is built from the subject, so "beta" gives "<beta@x>". Extra headers go just
// before the blank line that starts the body.
inline std::string Message(const std::string& subject, const std::string& date, const std::string& extra = "") {
  return "From: a@example.jp\r\nTo: b@example.jp\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nMessage-Id: <" + subject + "@x>\r\n" + extra + "\r\nbody of " + subject + "\r\n";
}

// Counts only the directory's direct entries whose extension matches exactly, letter case
// included.
inline size_t FileCount(const fs::path& dir, const std::string& ext = ".eml") {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ext) ++n;
  return n;
}

inline std::string Slurp(const fs::path& p) {
  std::string bytes;
  ReadWholeFile(p.string(), bytes);
  return bytes;
}

// Each search resumes one character after the last hit, so overlapping hits are counted. For
// example, "aa" occurs twice in "aaa".
inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MailCommandsTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    folder_ = dataDir_ / "mail";
    target_ = dataDir_ / "target";
    fs::create_directories(folder_);
    fs::create_directories(target_);
    // The file names sort by date. Only gamma carries an UnOpened: Yes header.
    WriteFile(folder_ / "20240101.000000.a.eml", Message("alpha", "Mon, 01 Jan 2024 09:00:00 +0900"));
    WriteFile(folder_ / "20240102.000000.b.eml", Message("beta", "Tue, 02 Jan 2024 09:00:00 +0900"));
    WriteFile(folder_ / "20240103.000000.c.eml",
              "UnOpened: Yes\r\n" + Message("gamma", "Wed, 03 Jan 2024 09:00:00 +0900"));
    form_ = std::make_unique<TMainForm>(services);
    // Records shell opens instead of running them, so tests can check which folder would be
    // opened.
    form_->OpenWithShell = [this](const std::string& path) {
      opened_.push_back(path);
      return true;
    };
    form_->StartProgram = [](const QString&, const QStringList&) { return true; };
    ASSERT_TRUE(form_->LoadFolder(folder_.string()));
    // Runs idle steps until the form is no longer armed, at most 100 of them, so that work queued
    // by loading finishes before any test starts.
    for (int i = 0; i < 100 && form_->IdleArmed(); ++i) form_->IdleStep();
  }
  void TearDown() override {
    form_.reset();
    TWindowTest::TearDown();
  }

  // Row of the message with this subject (rows are newest first).
  int Row(const std::string& subject) {
    for (size_t r = 0; r < form_->Store().ShownItems().size(); ++r)
      if (form_->Store().ShownItems()[r]->Subject == subject) return static_cast<int>(r);
    return -1;
  }
  void Select(std::initializer_list<const char*> subjects) {
    form_->ListView()->clearSelection();
    for (const char* s : subjects)
      form_->ListView()->selectionModel()->select(form_->ListModel()->index(Row(s), 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // An empty subject passes row -1, the case where no row is under the popup point. The action is
  // picked through a member pointer into the form's action set.
  void Popup(const std::string& subject, QAction* TMainActions::*action) {
    form_->TriggerFromListPopup(form_->MainListHook(), subject.empty() ? -1 : Row(subject), form_->Acts().*action);
  }
  // Returns the latest question of kind "message", or null if there is none.
  const TScriptedDialogs::TAsked* LastMessage() const {
    for (auto it = dialogs.asked.rbegin(); it != dialogs.asked.rend(); ++it)
      if (it->kind == "message") return &*it;
    return nullptr;
  }
  // Searches every recorded question for the text as a substring.
  bool Asked(const std::string& text) const {
    for (const auto& a : dialogs.asked)
      if (a.text.find(text) != std::string::npos) return true;
    return false;
  }

  fs::path folder_, target_;
  std::unique_ptr<TMainForm> form_;
  std::vector<std::string> opened_;
};

}  // namespace brevilo::testing
