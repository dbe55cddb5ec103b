/*
 * Checks the forced-decoding window, which shows a message's first text part after undoing a
 * chosen transfer encoding and converting from a chosen charset. The fixture parses a message into
 * root_, takes its first text part, loads it into the form and decodes it; the tests then read the
 * combo boxes and the memo's text. Changing either box decodes again at once. The free helpers
 * ForceDecodeBytes, ForceDecodeText, FirstTextPart and ForcedCharsets are also checked directly.
 */
#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>

#include "AppTestSupport.h"
#include "mail/Charset.h"
#include "mail/CodePage.h"
#include "mail/MimeCodecs.h"
#include "mail/MimePart.h"
#include "reader/ForceDecodeForm.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Japanese text with kana and kanji, which the tests convert into other code pages and encodings.
const std::string kText = "日本語のテキスト、かな漢字";

class ForceDecodeTest : public TWindowTest {
 protected:
  // Parses a message and loads its first text part into the form.
  void LoadMessage(TForceDecodeForm& form, const std::string& message) {
    // Parses into root_, and the part found points into that tree, so root_ must stay alive while
    // the form uses the part.
    TMimePartBuilder(root_).Parse(message);
    const TMimePart* part = FirstTextPart(root_);
    ASSERT_NE(part, nullptr);
    form.LoadPart(*part);
    // LoadPart sets the boxes from the part's headers, and Decode fills the memo.
    form.Decode();
  }
  // The memo's text uses LF line ends only.
  std::string Shown(const TForceDecodeForm& form) const { return form.Memo()->toPlainText().toStdString(); }
  TMimePart root_;
};

TEST_F(ForceDecodeTest, ShiftJisBodyReadsRightOnlyAsShiftJis) {
  // Code page 932 gives the Shift_JIS bytes.
  const std::string sjis = Utf8ToCodePage(932, kText);
  TForceDecodeForm form;
  LoadMessage(form, "Subject: x\r\nContent-Type: text/plain; charset=Shift_JIS\r\n\r\n" + sjis + "\r\n");
  EXPECT_EQ(form.CharsetBox()->currentText(), "SHIFT-JIS");
  EXPECT_EQ(form.EncodingBox()->currentText(), "none");
  // The label keeps the charset as declared, while the box shows the listed name.
  EXPECT_EQ(form.CharsetLabel(), "Charset: Shift_JIS");
  // The body's closing CR LF shows as one trailing newline.
  EXPECT_EQ(Shown(form), kText + "\n");

  // Choosing EUC-JP decodes again at once and garbles the text.
  form.CharsetBox()->setCurrentIndex(form.CharsetBox()->findText("EUC-JP"));
  EXPECT_NE(Shown(form).find("\xEF\xBF\xBD"), std::string::npos);  // replacement characters
  EXPECT_EQ(Shown(form).find(kText), std::string::npos);
  form.CharsetBox()->setCurrentIndex(form.CharsetBox()->findText("SHIFT-JIS"));
  EXPECT_EQ(Shown(form), kText + "\n");
}

TEST_F(ForceDecodeTest, DeclaredTransferEncodingsAreUndone) {
  struct TCase {
    const char* name;
    std::string header;
    std::string body;
    const char* encoding;
    const char* charset;
    std::string expected;
  };
  // In the quoted-printable case the soft break at the end of a line joins "_end" to the decoded
  // text, so the CR LF after it is the only line end. An unlisted charset leaves the box at UTF-8.
  const std::string sjis = Utf8ToCodePage(932, kText);
  const std::string b64 = Base64Encode(kText);
  const TCase cases[] = {
      {"quoted-printable shift_jis", "Content-Type: text/plain; charset=\"SHIFT_JIS\"\r\n"
                                     "Content-Transfer-Encoding: quoted-printable\r\n",
       QpEncode(sjis) + "=\r\n_end", "Quoted-Printable", "SHIFT-JIS", kText + "_end\r\n"},
      // Split in lines of whole quads: each line is decoded on its own.
      {"base64 without charset", "Content-Type: text/plain\r\nContent-Transfer-Encoding: BASE64\r\n",
       b64.substr(0, 16) + "\r\n" + b64.substr(16), "Base64", "UTF-8", kText},
      {"iso-2022-jp is not a listed name", "Content-Type: text/plain; charset=iso-2022-jp\r\n", "plain",
       "none", "UTF-8", "plain\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TForceDecodeForm form;
    LoadMessage(form, "Subject: x\r\n" + c.header + "\r\n" + c.body + "\r\n");
    EXPECT_EQ(form.EncodingBox()->currentText(), c.encoding);
    EXPECT_EQ(form.CharsetBox()->currentText(), c.charset);
    // CR LF in the expected text becomes LF to match the memo.
    EXPECT_EQ(form.Memo()->toPlainText(), QString::fromStdString(c.expected).replace("\r\n", "\n"));
  }
}

TEST_F(ForceDecodeTest, ChoosingAnotherEncodingShowsWhatItMakesOfTheBytes) {
  TForceDecodeForm form;
  LoadMessage(form, "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                        Base64Encode("hello") + "\r\n");
  EXPECT_EQ(Shown(form), "hello");
  // With "none" the raw base64 characters are shown, plus the line end.
  form.EncodingBox()->setCurrentText("none");
  EXPECT_EQ(Shown(form), Base64Encode("hello") + "\n");
  // Base64 over text that is none: the lenient decoder's bytes, no failure.
  EXPECT_FALSE(ForceDecodeBytes({"not base64 at all"}, "Base64").empty());
}

TEST_F(ForceDecodeTest, WideCodePagesAreNotCutAtTheirZeroBytes) {
  std::string utf16le;
  // Each ASCII byte followed by a zero byte is its UTF-16LE form, so a reading that stopped at the
  // first NUL would end after "H".
  for (char c : std::string("Hi!")) utf16le += std::string{c, '\0'};
  EXPECT_EQ(ForceDecodeText(utf16le, 1200), "Hi!");
  // Byte pages stop at the first NUL.
  EXPECT_EQ(ForceDecodeText(std::string("ab\0cd", 5), 1252), "ab");
}

TEST_F(ForceDecodeTest, ListedCodePagesConvertAndOthersLeaveTheTextEmpty) {
  for (const TForcedCharset& c : ForcedCharsets()) {
    if (c.CodePage == 29001) continue;  // x-Europa: no converter on this platform
    EXPECT_TRUE(codepage::IsSupported(c.CodePage)) << c.Display << " " << c.CodePage;
  }
  // A code page with no converter yields an empty string rather than a failure.
  EXPECT_EQ(ForceDecodeText("abc", 99999), "");
}

TEST_F(ForceDecodeTest, FirstTextPartIsFoundDepthFirst) {
  TMimePartBuilder(root_).Parse(
      "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
      "--o\r\nContent-Type: application/octet-stream\r\n\r\nAAAA\r\n"
      "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n"
      "--i\r\nContent-Type: TEXT/html\r\n\r\n<p>first</p>\r\n"
      "--i\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--i--\r\n"
      "--o\r\nContent-Type: text/plain\r\n\r\nthird\r\n--o--\r\n");
  const TMimePart* part = FirstTextPart(root_);
  ASSERT_NE(part, nullptr);
  // The html part inside the nested alternative is found before "second" and "third", and its type
  // is matched without regard to case.
  EXPECT_EQ(part->ContentType(), "TEXT/html");

  // A message that declares no type is taken as text.
  TMimePart plain;
  TMimePartBuilder(plain).Parse(std::string("Subject: x\r\n\r\nbody\r\n"));
  EXPECT_EQ(FirstTextPart(plain), &plain);
}

TEST_F(ForceDecodeTest, WordWrapItemSwitchesAtOnce) {
  TForceDecodeForm form;
  // The lines are set directly, without loading a message.
  form.RawLines = {"line"};
  form.show();
  // Wrapping is off at first.
  EXPECT_EQ(form.Memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
  form.WordWrapAction()->trigger();
  EXPECT_EQ(form.Memo()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(Shown(form), "line\n");
  form.hide();
}

}  // namespace

namespace {

TEST_F(ForceDecodeTest, SampleShiftJisMessageOpensDecoded) {
  const auto file = std::filesystem::path(BREVILO_SOURCE_DIR) / "examples" / "demo-mail" /
                    "20240118.140212.在庫一覧のご確認.eml";
  // Reads the sample message in place from the source tree.
  ASSERT_TRUE(TMimePartBuilder(root_).BuildFromFile(file.string()));
  const TMimePart* part = FirstTextPart(root_);
  ASSERT_NE(part, nullptr);
  TForceDecodeForm form;
  // There is no separate Decode call; the memo already holds the decoded text once the form is
  // shown.
  form.LoadPart(*part);
  form.resize(760, 520);
  form.show();
  EXPECT_EQ(form.CharsetBox()->currentText(), "SHIFT-JIS");
  EXPECT_TRUE(form.Memo()->toPlainText().contains("ご依頼の在庫一覧をお送りします。"));
  Screenshot(form, "force-decode");
  form.CharsetBox()->setCurrentIndex(form.CharsetBox()->findText("EUC-JP"));
  // Read as EUC-JP, the Shift_JIS bytes no longer give the original words.
  EXPECT_FALSE(form.Memo()->toPlainText().contains("在庫一覧"));
  Screenshot(form, "force-decode-eucjp");
  form.hide();
}

}  // namespace
