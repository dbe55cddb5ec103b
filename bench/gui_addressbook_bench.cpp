// Search as you type in the address window over a generated book of 10,000
// Japanese entries: each keystroke is sent to the search field as a key event,
// then the list is repainted; the time from key to painted rows is what the
// user waits for (wall clock, and the thread's CPU time, which a busy machine
// does not inflate). The bare index search, the list refill with its repaint and
// the completion offers are timed beside it.
//   gui_addressbook_bench [ENTRIES]
// Run under Xvfb (xvfb-run -a) or with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/DataFolder.h"
#include "addressbook/SelectMailAddressForm.h"
#include "addressbook/SelectMailAddressFormViews.h"
#include "ui/QtUserDialogs.h"

using namespace brevilo;

namespace {

struct TName {
  const char* kanji;
  const char* kana;
  const char* roman;
};
const TName kFamily[] = {{"山田", "ヤマダ", "yamada"},   {"佐藤", "サトウ", "sato"},     {"鈴木", "スズキ", "suzuki"},
                         {"高橋", "タカハシ", "takahashi"}, {"田中", "タナカ", "tanaka"}, {"伊藤", "イトウ", "ito"},
                         {"渡辺", "ワタナベ", "watanabe"}, {"中村", "ナカムラ", "nakamura"}, {"小林", "コバヤシ", "kobayashi"},
                         {"加藤", "カトウ", "kato"}};
const TName kGiven[] = {{"太郎", "タロウ", "taro"},   {"花子", "ハナコ", "hanako"}, {"一郎", "イチロウ", "ichiro"},
                        {"美咲", "ミサキ", "misaki"}, {"健太", "ケンタ", "kenta"},  {"陽子", "ヨウコ", "yoko"},
                        {"翔", "ショウ", "sho"},      {"結衣", "ユイ", "yui"},      {"大輔", "ダイスケ", "daisuke"},
                        {"愛", "アイ", "ai"}};
const char* const kGroups[] = {"営業部/第一課", "営業部/第二課", "開発部/基盤/ネットワーク", "開発部/アプリ", "総務部",
                               "取引先/ABC商事", "取引先/ＸＹＺ工業", "同期", "大学/ゼミ", "家族"};

void WriteBook(const std::string& path, int entries) {
  std::ofstream out(path, std::ios::binary);
  out << "\xEF\xBB\xBF" << "DispName,Email,Group,Notes\r\n";
  for (int i = 0; i < entries; ++i) {
    const TName& f = kFamily[i % 10];
    const TName& g = kGiven[(i / 10) % 10];
    out << f.kanji << " " << g.kanji << ',' << f.roman << '.' << g.roman << i << "@example" << (i % 7) << ".co.jp,"
        << kGroups[i % 10];
    if (i % 3 == 0) out << " ::: " << kGroups[(i / 3) % 10];
    out << ",\"" << f.kana << " " << g.kana << "\r\n社員番号 " << i << "\"\r\n";
  }
}

// CPU time of this thread: the cost of a keystroke apart from waiting for a
// core on a busy machine.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct TStats {
  std::vector<double> ms;
  void Add(double v) { ms.push_back(v); }
  double Median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  QApplication app(argc, argv);
  const std::string data =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/brevilo_addressbook_bench";
  std::filesystem::remove_all(data);
  InitDataFolder(data);
  WriteBook(JoinPath(data, "AddressBook.csv"), entries);

  QElapsedTimer clock;
  clock.start();
  TQtUserDialogs dialogs;
  TWindowServices services(dialogs);
  TSelectMailAddressForm form(services);
  form.resize(980, 580);
  form.show();
  QApplication::processEvents();
  const double openMs = clock.nsecsElapsed() / 1e6;

  // What users type: a reading in hiragana (matches katakana notes only with
  // all text on), a kanji name, a romaji address part, a group and a search.
  struct TRun {
    const char* label;
    const char* typed;
    bool allText;
    const char* group;  // "" for none
  } runs[] = {
      {"kanji name", "山田 花子", false, ""},
      {"romaji address", "tanaka.yui", false, ""},
      {"full-width romaji", "ｓｕｚｕｋｉ", false, ""},
      {"hiragana reading, all text", "やまだ はなこ", true, ""},
      {"within group, recursive", "ito", false, "取引先"},
  };
  std::printf("entries=%d  window open with first search=%.1f ms\n", entries, openMs);
  clock.restart();
  const TAddressSearchIndex index = BuildAddressSearchIndex(form.Book());
  std::printf("search index of the book built in %.1f ms (once per load)\n", clock.nsecsElapsed() / 1e6);
  std::printf("per keystroke, medians in ms (wall clock unless marked cpu):\n");
  std::printf("%-28s %4s %8s %8s %8s %8s | %8s %10s %10s\n", "typed", "keys", "key", "key max", "key cpu", "cpu max",
              "search", "list+paint", "completion");
  for (const auto& run : runs) {
    form.SearchEdit()->clear();
    form.AllTextBox()->setChecked(run.allText);
    QComboBox* g = form.GroupSelector();
    g->setCurrentIndex(0);
    for (int i = 0; i < g->count(); ++i)
      if (g->itemText(i) == QString::fromUtf8(run.group)) g->setCurrentIndex(i);
    QApplication::processEvents();

    TStats keys, keysCpu, core, list, completion;
    const QString typed = QString::fromUtf8(run.typed);
    for (QChar c : typed) {
      QElapsedTimer t;
      t.start();
      const double cpu0 = ThreadCpuMs();
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(form.SearchEdit(), &press);
      QApplication::processEvents();
      form.ListView()->viewport()->repaint();
      keys.Add(t.nsecsElapsed() / 1e6);
      keysCpu.Add(ThreadCpuMs() - cpu0);

      t.restart();
      auto hits = SearchAddressBook(index, S(form.SearchEdit()->text()), SelectedGroup(*g),
                                    form.RecursiveBox()->isChecked(), run.allText);
      core.Add(t.nsecsElapsed() / 1e6);

      // The two halves of a keystroke on their own: list refill and repaint, completion offers.
      t.restart();
      form.Search();
      form.ListView()->viewport()->repaint();
      list.Add(t.nsecsElapsed() / 1e6);
      t.restart();
      form.Completer()->Update(form.SearchEdit()->text());
      QApplication::processEvents();
      completion.Add(t.nsecsElapsed() / 1e6);
    }
    std::printf("%-28s %4zu %8.2f %8.2f %8.2f %8.2f | %8.2f %10.2f %10.2f   (%d rows at the end)\n", run.label,
                keys.ms.size(), keys.Median(), keys.Max(), keysCpu.Median(), keysCpu.Max(), core.Median(),
                list.Median(), completion.Median(), static_cast<int>(form.ListView()->model()->rowCount()));
  }
  std::filesystem::remove_all(data);
  return 0;
}
