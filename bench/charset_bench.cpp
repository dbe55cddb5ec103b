// Conversion costs met when a folder of many messages is listed: every
// header field goes through these once per message.
#include <benchmark/benchmark.h>

#include "mail/Charset.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

using namespace brevilo;

// The subject is plain ASCII under the label us-ascii, so its bytes are already valid UTF-8 and
// this times the conversion call on the simplest input.
static void BM_AsciiSubjectUnknownCharset(benchmark::State& state) {
  const std::string subject = "Re: [list 1234] Weekly meeting notes and action items";
  for (auto _ : state) benchmark::DoNotOptimize(ConvertCharsetToUtf8("us-ascii", subject));
}
BENCHMARK(BM_AsciiSubjectUnknownCharset);

static void BM_Iso2022JpSubject(benchmark::State& state) {
  // The ISO-2022-JP bytes are made once, before the timed loop, so only the decoding back to UTF-8
  // is measured.
  const std::string bytes = Utf8ToIso2022Jp("【重要】来週の打ち合わせについて（資料送付のお知らせ）");
  for (auto _ : state) benchmark::DoNotOptimize(ConvertCharsetToUtf8("iso-2022-jp", bytes));
}
BENCHMARK(BM_Iso2022JpSubject);

static void BM_ShiftJisSubject(benchmark::State& state) {
  // Code page 932 produces the bytes, which are then decoded under the label Shift_JIS.
  const std::string bytes = Utf8ToCodePage(932, "【重要】来週の打ち合わせについて（資料送付のお知らせ）");
  for (auto _ : state) benchmark::DoNotOptimize(ConvertCharsetToUtf8("Shift_JIS", bytes));
}
BENCHMARK(BM_ShiftJisSubject);

static void BM_Windows1252Subject(benchmark::State& state) {
  // The en dash has no ISO-8859-1 form, so this subject needs the windows-1252 table, not only
  // Latin-1.
  const std::string bytes = Utf8ToCodePage(1252, "Réunion de l'équipe – résumé");
  for (auto _ : state) benchmark::DoNotOptimize(ConvertCharsetToUtf8("windows-1252", bytes));
}
BENCHMARK(BM_Windows1252Subject);

static void BM_EncodeIso2022Jp(benchmark::State& state) {
  const std::string text = "【重要】来週の打ち合わせについて（資料送付のお知らせ）";
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToIso2022Jp(text));
}
BENCHMARK(BM_EncodeIso2022Jp);

static void BM_FoldIgnoreAll(benchmark::State& state) {
  // The text mixes half-width katakana, full-width Latin, ASCII and katakana; the UTF-16
  // conversion stays outside the loop so only folding is timed.
  const std::u16string text = Utf8ToUtf16("ﾒｰﾙの件名 Ｍａｉｌ Subject カタカナ ABCDEFG");
  for (auto _ : state) benchmark::DoNotOptimize(FoldText(text, CompareIgnoreAll));
}
BENCHMARK(BM_FoldIgnoreAll);
BENCHMARK_MAIN();
