// Screening of a message's HTML part for constructs that run code or redirect:
// script elements, inline frames, javascript: links and meta refresh.
#pragma once
#include <string>
#include <string_view>

#include "mail/MimePart.h"
#include "mail/ViewItem.h"

namespace brevilo {

// Result flags of the screening; a negative value is one of the two failures.
enum TScreenResult : int {
  ScreenScriptStart = 1,      // "< script"
  ScreenScriptEnd = 2,        // "< /script >"
  ScreenJavascriptLink = 4,   // "< a href = \" javascript :"
  ScreenIframeStart = 8,      // "< iframe" (ScreenHtmlPart only)
  ScreenIframeEnd = 16,       // "< /iframe >" (ScreenHtmlPart only)
  ScreenMetaRefresh = 0x100,  // meta http-equiv refresh (ScreenHtmlPart only)
  ScreenNoHtmlPart = -1,
  ScreenUnreadable = -2,
};

// 1 and the HTML text (UTF-8) when the message has a text/html part, 0 when it
// has none, -1 when the file cannot be read. A given archiveReader replaces
// TMimePartBuilder::DefaultArchiveReader.
int FirstHtmlOfFile(const std::string& path, std::string& html, bool descend,
                    const TArchiveMemberReader& archiveReader = {});

// Finds the white-space separated tokens of pattern in text, in order, with
// only white space (code < 33) between them; tokens compare under flags
// (TCompareFlags). wholeWords: a token that begins or ends with a letter must
// not touch another letter there. Returns the 1-based UTF-16 position of the
// match and its length in UTF-16 units, or -1.
int FindTokens(std::string_view pattern, std::string_view text, unsigned flags, bool wholeWords,
               int start, int& length);

// True when text holds "<meta http-equiv=refresh" in any letter case, with
// white space and quotes allowed between the tokens.
bool HasMetaRefresh(std::string_view text);

// Flags 1, 2, 4 found in an HTML text.
int ScreenHtmlTextForForward(std::string_view html);
// Flags 1, 2, 4, 8, 16, 256 found in an HTML text.
int ScreenHtmlTextPart(std::string_view html);

// Screening of a stored message (the view item's FileName); html receives the
// HTML text. ScreenNoHtmlPart / ScreenUnreadable on failure.
int ScreenHtmlForForward(const std::string& fileName, std::string& html,
                         const TArchiveMemberReader& archiveReader = {});
int ScreenHtmlPart(const std::string& fileName, std::string& html,
                   const TArchiveMemberReader& archiveReader = {});
// The same for a listed message (archive members through the default reader).
int ScreenHtmlForForward(const TViewItem& item, std::string& html);
int ScreenHtmlPart(const TViewItem& item, std::string& html);

}  // namespace brevilo
