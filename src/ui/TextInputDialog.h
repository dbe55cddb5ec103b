// A modal one-line input: caption, prompt (several lines allowed), "&OK" and "キャンセル(&C)".
#pragma once
#include <string>

class QWidget;

namespace brevilo {

// True for OK. value holds the initial text and receives the edited text either way.
bool TextInputDialog(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace brevilo
