// The compose window's notice that parts of the mail go out in UTF-8 because
// the chosen ISO-2022-JP encoding cannot carry some of their characters.
#pragma once

class QLabel;

namespace brevilo {

class TSendMailForm;

// A label, hidden while there is nothing to say, that follows the subject,
// the body, the attachments and the encoding choices of form.
QLabel* NewCharsetNote(TSendMailForm& form);

}  // namespace brevilo
