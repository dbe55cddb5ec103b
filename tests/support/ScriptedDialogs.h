// IUserDialogs for tests: answers come from a script, every question is recorded.
#pragma once
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/UserDialogs.h"

namespace brevilo::testing {

class TScriptedDialogs : public IUserDialogs {
 public:
  struct TAsked {
    std::string kind;   // "message", "input", "choose", "items", "edit", "open", "save", "folder", "password"
    std::string title;
    std::string text;   // message text or prompt; the proposed name of a file dialog
    TDialogButtons buttons = TDialogButtons::Ok;
    TDialogResult defaultButton = TDialogResult::Ok;
  };

  // Queue answers in the order the questions will come.
  void AnswerMessage(TDialogResult r) { messages_.push_back(r); }
  void AnswerInput(bool ok, std::string value) { inputs_.push_back({ok, std::move(value)}); }
  void AnswerChoice(int index) { choices_.push_back(index); }
  void AnswerFiles(std::vector<std::string> paths) { files_.push_back(std::move(paths)); }
  void AnswerPath(std::string path) { paths_.push_back(std::move(path)); }
  // Indexes chosen in a list dialog (empty: cancelled); unscripted lists fall back to AnswerChoice.
  void AnswerItems(std::vector<int> chosen) { items_.push_back(std::move(chosen)); }
  // The text editor's answer: OK with the new text, or Cancel.
  void AnswerEditText(bool ok, std::string text) { edits_.push_back({ok, std::move(text)}); }

  std::vector<TAsked> asked;
  std::vector<TChooseListRequest> lists;  // every list dialog asked, whole

  TDialogResult MessageBox(const TMessageBoxRequest& r) override {
    asked.push_back({"message", r.title, r.text, r.buttons, r.defaultButton});
    if (messages_.empty()) return r.defaultButton;  // an unscripted box takes its default
    auto a = messages_.front();
    messages_.pop_front();
    return a;
  }
  bool InputText(const std::string& title, const std::string& prompt, std::string& value) override {
    asked.push_back({"input", title, prompt});
    if (inputs_.empty()) return false;
    auto a = inputs_.front();
    inputs_.pop_front();
    if (a.first) value = a.second;
    return a.first;
  }
  int ChooseFromList(const std::string& title, const std::vector<std::string>&, int initial) override {
    asked.push_back({"choose", title, ""});
    if (choices_.empty()) return initial;
    int a = choices_.front();
    choices_.pop_front();
    return a;
  }
  std::vector<int> ChooseItems(const TChooseListRequest& r) override {
    lists.push_back(r);
    if (items_.empty()) return IUserDialogs::ChooseItems(r);
    asked.push_back({"items", r.caption, r.prompt});
    auto a = items_.front();
    items_.pop_front();
    return a;
  }
  bool EditText(const std::string& caption, std::string& text) override {
    asked.push_back({"edit", caption, text});
    if (edits_.empty()) return false;
    auto a = edits_.front();
    edits_.pop_front();
    if (a.first) text = a.second;
    return a.first;
  }
  std::vector<std::string> OpenFiles(const TFileDialogRequest& r, bool) override {
    asked.push_back({"open", r.title, ""});
    if (files_.empty()) return {};
    auto a = files_.front();
    files_.pop_front();
    return a;
  }
  std::string SaveFile(const TFileDialogRequest& r) override { return NextPath("save", r); }
  std::string ChooseFolder(const TFileDialogRequest& r) override { return NextPath("folder", r); }
  bool InputPassword(const std::string& title, const std::string& prompt, std::string& password) override {
    asked.push_back({"password", title, prompt});
    if (inputs_.empty()) return false;
    auto a = inputs_.front();
    inputs_.pop_front();
    if (a.first) password = a.second;
    return a.first;
  }

 private:
  std::string NextPath(const char* kind, const TFileDialogRequest& r) {
    asked.push_back({kind, r.title, r.initialName});
    if (paths_.empty()) return "";
    auto a = paths_.front();
    paths_.pop_front();
    return a;
  }
  std::deque<TDialogResult> messages_;
  std::deque<std::pair<bool, std::string>> inputs_;
  std::deque<int> choices_;
  std::deque<std::vector<std::string>> files_;
  std::deque<std::string> paths_;
  std::deque<std::vector<int>> items_;
  std::deque<std::pair<bool, std::string>> edits_;
};

}  // namespace brevilo::testing
