// The compose window's work without the window: attachment commands, raw
// edit lines and mailto links.
#include <gtest/gtest.h>

#include "compose/AttachmentOps.h"
#include "compose/ComposeTestSupport.h"
#include "compose/MailtoUri.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

TEST(AttachmentOps, AddDropAndReloadReport) {
  TComposeTempDir dir;
  WriteBytes(dir / "a.txt", "alpha");
  WriteBytes(dir / "empty.bin", "");
  WriteBytes(dir / "c.pdf", std::string(1234, 'c'));

  // Three dropped files, the second empty: one skip message naming 2 of 3.
  TDropPlan plan = PlanDroppedFiles({dir / "a.txt", dir / "empty.bin", dir / "c.pdf"});
  EXPECT_EQ(plan.add, (Lines{dir / "a.txt", dir / "c.pdf"}));
  EXPECT_EQ(plan.skipMessages, (Lines{"Skip: Filesize = 0 (2/3)\r\n" + (dir / "empty.bin")}));

  std::vector<TAttachFile> files(2);
  std::string message;
  ASSERT_TRUE(LoadAttachment(dir / "a.txt", files[0], message));
  ASSERT_TRUE(LoadAttachment(dir / "c.pdf", files[1], message));
  EXPECT_EQ(files[1].FileName, "c.pdf");
  EXPECT_EQ(FolderOf(files[1].FilePath), dir.Path() + "/");
  EXPECT_EQ(GroupDigits(20971520), "20,971,520");

  // Reload: renamed entry gets its file's name back, a missing file is reported, last row first.
  files[0].FileName = "renamed.txt";
  WriteBytes(dir / "a.txt", "alpha, longer now");
  TAttachFile gone;
  gone.FilePath = dir / "gone.txt";
  gone.FileName = "gone.txt";
  files.push_back(gone);
  const std::string report = ReloadAttachments(files, {0, 2});
  EXPECT_EQ(report, "Count = 2\r\n  gone.txt: ERROR: file not exists\r\n  a.txt: OK: re-loaded");
  EXPECT_EQ(files[0].FileName, "a.txt");
  EXPECT_EQ(files[0].Data, "alpha, longer now");

  DeleteAttachmentRows(files, {2, 0, 2});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].FileName, "c.pdf");
}

TEST(AttachmentOps, RawEditAndPictures) {
  EXPECT_EQ(RawEditLines("\r\n  From: a\r\n\r\nbody \r\n\r\n"), (Lines{"From: a", "", "body"}));
  EXPECT_TRUE(RawEditLines(" \r\n\t").empty());  // an emptied raw edit sends no lines

  TAttachFile file;
  EXPECT_FALSE(PictureAttachment("PNG", "x", file));
  ASSERT_TRUE(PictureAttachment("Jpeg", "\xff\xd8\xff", file));
  EXPECT_EQ(file.FileName, "Clipboard.jpg");
  EXPECT_TRUE(file.FilePath.empty());
  ASSERT_TRUE(PictureAttachment("Bitmap", "BM..", file));
  EXPECT_EQ(file.FileName, "Clipboard.bmp");
}

TEST(MailtoUri, FieldsDecodedAndHeaderBreaksRemoved) {
  TMailtoFields f;
  ASSERT_TRUE(ParseMailtoUri("MAILTO:a@example.com,%22B%20C%22%20%3Cb@example.com%3E"
                             "?cc=c@example.com&BCC=d@example.com,e@example.com"
                             "&subject=%E4%BC%9A%E8%AD%B0%E3%81%AE%E4%BB%B6%0D%0ABcc:%20x@evil"
                             "&body=%E6%9C%AC%E6%96%87%0D%0A2%E8%A1%8C%E7%9B%AE&x-unknown=1&to=f@example.com",
                             f));
  EXPECT_EQ(f.to, (Lines{"a@example.com", "\"B C\" <b@example.com>", "f@example.com"}));
  EXPECT_EQ(f.cc, (Lines{"c@example.com"}));
  EXPECT_EQ(f.bcc, (Lines{"d@example.com", "e@example.com"}));
  EXPECT_EQ(f.subject, "会議の件  Bcc: x@evil");  // a header line break cannot start a new field
  EXPECT_EQ(f.body, "本文\r\n2行目");
  EXPECT_FALSE(ParseMailtoUri("http://example.com", f));

  // A bad escape stays as typed; "+" is not a space in mailto.
  ASSERT_TRUE(ParseMailtoUri("mailto:?subject=100%+sure%2", f));
  EXPECT_TRUE(f.to.empty());
  EXPECT_EQ(f.subject, "100%+sure%2");

  TComposeData d;
  d.Body = {"", "", "-- sig"};
  ASSERT_TRUE(ParseMailtoUri("mailto:x@example.com?body=Hi%0Athere", f));
  ApplyMailto(d, f);
  EXPECT_EQ(d.ToList, (Lines{"x@example.com"}));
  EXPECT_EQ(d.Body, (Lines{"Hi", "there", "", "", "-- sig"}));
}

}  // namespace
}  // namespace brevilo
