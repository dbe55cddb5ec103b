// The copy of an HTML part that the reader's rich-text view is given: only
// elements and attributes that display, nothing that runs or submits, and no
// reference outside the message unless the user asked for remote content.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

struct THtmlDisplay {
  std::string Html;                     // the screened document
  std::vector<std::string> RemoteUrls;  // http(s) resources it refers to, in order, without repeats
};

// Screens UTF-8 HTML. With allowRemote false every remote image, stylesheet,
// background and CSS url() is left out (and listed in RemoteUrls); with it
// true they stay, for the resources the user had fetched.
THtmlDisplay ScreenHtmlForDisplay(std::string_view html, bool allowRemote);

// True for the URLs the view may fetch on the user's request: http and https.
bool IsRemoteUrl(std::string_view url);

}  // namespace brevilo
