#!/usr/bin/env python3
"""A folder of generated messages for the search benchmarks: the headers of
header_load.py, with bodies drawn from a fixed vocabulary of Japanese and
English words, so that keyword queries hit a few, many or no messages.

    python3 bench/search_corpus.py N

Generates (once, kept for reuse) $TMPDIR/brevilo_search_corpus/N/ from a fixed
seed and prints its path.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import header_load  # noqa: E402

# Words of one to six characters; the rare ones near the end of the list.
JA_WORDS = ["会議", "予定", "資料", "確認", "連絡", "設計", "レビュー", "議事録", "見積", "請求書", "サーバー",
            "保守", "障害", "対応", "報告", "検討", "ご案内", "スケジュール", "プロジェクト", "テスト", "リリース",
            "品質", "改善", "提案", "契約", "出張", "経費", "精算", "研修", "採用", "面接", "東京", "大阪",
            "名古屋", "福岡", "札幌", "ｶﾀｶﾅ", "ﾃｽﾄ", "ＡＢＣ", "全角英字", "ひらがな", "かたかな", "猫", "犬",
            "鳥", "桜", "雪", "月", "星", "空", "海", "山", "川", "麒麟", "鳳凰", "檸檬", "薔薇"]
EN_WORDS = ["meeting", "schedule", "review", "design", "invoice", "server", "maintenance", "release",
            "quality", "budget", "contract", "travel", "expense", "report", "status", "Project", "Build",
            "Deploy", "Kubernetes", "PostgreSQL", "latency", "throughput", "regression", "zebra", "quokka",
            "xylophone", "Ünïcödé", "naïve", "café"]
PARTICLES = ["の", "は", "が", "を", "に", "と", "で", "から", "まで", "について", "、", "。"]


def body_line(rng):
    if rng.randrange(3) == 0:
        words = [rng.choice(EN_WORDS) if rng.random() < 0.9 else rng.choice(EN_WORDS[-6:])
                 for _ in range(4 + rng.randrange(8))]
        return " ".join(words) + "."
    out = []
    for _ in range(3 + rng.randrange(6)):
        # A Zipf-like pick: early words are common, late ones rare.
        k = min(int(rng.paretovariate(1.2)) - 1, len(JA_WORDS) - 1)
        out.append(JA_WORDS[k] if rng.random() < 0.7 else rng.choice(JA_WORDS))
        out.append(rng.choice(PARTICLES))
    return "".join(out) + "。"


def message(rng, i):
    data, delivered = header_load.message(rng, i)
    head, _, payload = data.partition(b"\r\n\r\n")
    lines = "\r\n".join(body_line(rng) for _ in range(5 + rng.randrange(25))) + "\r\n"
    if b"multipart/mixed" in head:
        payload = ('--b%d\r\nContent-Type: text/plain; charset="UTF-8"\r\n\r\n%s--b%d--\r\n'
                   % (i, lines, i)).encode()
    elif b"ISO-2022-JP" in head:
        payload = lines.encode("iso2022_jp", "replace")
    else:
        payload = lines.encode()
    return head + b"\r\n\r\n" + payload, delivered


def generate(n):
    # A folder whose generation was stopped (it takes hours at a million) is finished, not begun again.
    return header_load.generate(n, "brevilo_search_corpus", message, seed=31, set_times=True, resume=True)


if __name__ == "__main__":
    print(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 20000))
