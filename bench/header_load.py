#!/usr/bin/env python3
"""Whole-command header load against its floor.

    python3 bench/header_load.py N [--runs R] [--cli PATH] [--no-mscan]

Generates (once, kept for reuse) a folder of N messages under
$TMPDIR/brevilo_header_load/N/ with realistic Japanese and English headers
(encoded words in UTF-8 and ISO-2022-JP, raw ISO-2022-JP, folded lines,
several Received fields) and bodies of one to four KB, from a fixed seed.
Then runs, R times each after one warm-up run (warm cache):

  floor   bench/header_floor.c: list the folder, open each file, read to the
          blank line, close (built here with cc -O2)
  brevilo brevilo-cli list FOLDER > /dev/null (every header read and decoded)
  mscan   mblaze's mscan over the same files, when installed

and prints the median CPU time (user+sys), the median wall time, the peak
resident size, and the ratios to the floor. CPU time is the figure to compare
on a shared machine; wall time follows it when the machine is idle.
--cli defaults to build-rel/src/cli/brevilo-cli (the Release build).
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

FAMILY = ["山田", "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "中村", "小林", "加藤"]
GIVEN = ["太郎", "花子", "一郎", "恵子", "健", "美咲", "翔", "由美"]
ENGLISH = ["Alice Carter", "Bob Nguyen", "Carol Smith", "David Brown", "Erin O'Neil", "Frank Miller"]
DOMAINS = ["example.jp", "example.com", "example.net", "mail.example.co.jp", "lists.example.org"]
JA_SUBJECTS = ["来週の打ち合わせについて", "見積書の送付", "在庫一覧のご確認", "ビルド手順の更新",
               "【ご案内】社内システム移行スケジュールと各部署へのお願い事項について", "議事録（第12回定例会）",
               "請求書発行のお知らせ", "サーバー保守作業のお知らせ", "新製品発表会のご招待"]
EN_SUBJECTS = ["Project kickoff next Monday", "Weekly status report", "Invoice for November",
               "Re: build failure on the release branch", "Harbor Newsletter - January",
               "Meeting notes and action items from the design review"]
BODY_JA = "本文の行です。会議の議事録と次回の予定について連絡します。"
BODY_EN = "Body line of the message, long enough to look like ordinary text in a mail."
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def b_word(text, charset="UTF-8"):
    import base64
    data = text.encode("iso2022_jp" if charset == "ISO-2022-JP" else "utf-8")
    return "=?%s?B?%s?=" % (charset, base64.b64encode(data).decode())


def q_word(text):
    out = []
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c == " ":
            out.append("_")
        elif c.isalnum() and byte < 128:
            out.append(c)
        else:
            out.append("=%02X" % byte)
    return "=?UTF-8?Q?%s?=" % "".join(out)


def person(rng):
    local = "user%d" % rng.randrange(5000)
    domain = rng.choice(DOMAINS)
    kind = rng.randrange(5)
    if kind == 0:
        return "%s@%s" % (local, domain)
    if kind == 1:
        return '"%s" <%s@%s>' % (rng.choice(ENGLISH), local, domain)
    name = rng.choice(FAMILY) + " " + rng.choice(GIVEN)
    charset = "ISO-2022-JP" if kind == 2 else "UTF-8"
    return "%s <%s@%s>" % (b_word(name, charset), local, domain)


def subject_field(rng, i):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice(EN_SUBJECTS) + " #%d" % i
    if kind == 1:  # raw ISO-2022-JP, as old Japanese mailers wrote it
        return None
    text = rng.choice(JA_SUBJECTS) + " No.%d" % i
    if kind == 2:
        return "Re: " + b_word(text, "ISO-2022-JP")
    if kind == 3:  # two words folded onto two lines
        half = len(text) // 2
        return b_word(text[:half]) + "\r\n " + b_word(text[half:])
    if kind == 4:
        return q_word(text)
    return "[ml-dev:%05d] " % (i % 100000) + b_word(text)


def date_text(t):
    tm = time.gmtime(t)
    return "%s, %d %s %d %02d:%02d:%02d +0900" % (DAYS[tm.tm_wday], tm.tm_mday, MONTHS[tm.tm_mon - 1], tm.tm_year,
                                                   tm.tm_hour, tm.tm_min, tm.tm_sec)


def message(rng, i):
    sent = 1262304000 + rng.randrange(15 * 365 * 86400)
    delivered = sent + rng.choice([5, 30, 90, 200, 1500, 4000, 8000])
    h = []
    if rng.randrange(10) == 0:
        h.append(b"UnOpened: Yes")
    h.append(b"Return-Path: <bounce-%d@example.jp>" % i)
    h.append(("Received: from mx%d.example.jp (mx%d.example.jp [192.0.2.%d])\r\n\tby mail.example.net "
              "(Postfix) with ESMTPS id %08X\r\n\tfor <user@example.net>; %s" %
              (i % 7, i % 7, i % 250, i * 2654435761 % (1 << 32), date_text(delivered))).encode())
    h.append(("Received: from localhost (localhost [127.0.0.1])\r\n\tby mx.example.jp with SMTP; %s"
              % date_text(sent + 2)).encode())
    h.append(("Date: %s" % date_text(sent)).encode())
    h.append(("From: " + person(rng)).encode())
    to = [person(rng) for _ in range(1 + rng.randrange(3))]
    h.append(("To: " + ",\r\n\t".join(to)).encode())
    if rng.randrange(3) == 0:
        h.append(("Cc: " + ", ".join(person(rng) for _ in range(1 + rng.randrange(2)))).encode())
    subject = subject_field(rng, i)
    if subject is None:
        h.append(b"Subject: " + (rng.choice(JA_SUBJECTS) + " No.%d" % i).encode("iso2022_jp"))
    else:
        h.append(("Subject: " + subject).encode())
    h.append(b"Message-ID: <%d.%x@example.jp>" % (i, rng.randrange(1 << 40)))
    if rng.randrange(2):
        h.append(b"In-Reply-To: <%d.%x@example.jp>" % (max(i - 1, 0), rng.randrange(1 << 40)))
        h.append(b"References: <%d.a@example.jp>\r\n <%d.b@example.jp>\r\n <%d.c@example.jp>" % (i, i, i))
    h.append(b"MIME-Version: 1.0")
    h.append(b"X-Mailer: Generated Mailer 2.%d" % (i % 10))
    if rng.randrange(5) == 0:
        h.append(b"X-Priority: %d" % rng.choice([1, 2, 5]))
    if rng.randrange(12) == 0:
        h.append(rng.choice(["Memo: ToDo: 返信する", "Memo: 確認済み", "Memo: To-Do"]).encode())
    lines = [(BODY_JA if k % 3 else BODY_EN) for k in range(12 + rng.randrange(40))]
    body = "\r\n".join(lines) + "\r\n"
    if rng.randrange(10) == 0:
        h.append(b'Content-Type: multipart/mixed;\r\n\tboundary="b%d"' % i)
        body = ('--b%d\r\nContent-Type: text/plain; charset="UTF-8"\r\n\r\n%s--b%d--\r\n' % (i, body, i))
        payload = body.encode()
    elif rng.randrange(3) == 0:
        h.append(b"Content-Type: text/plain; charset=ISO-2022-JP")
        h.append(b"Content-Transfer-Encoding: 7bit")
        payload = body.encode("iso2022_jp")
    else:
        h.append(b'Content-Type: text/plain; charset="UTF-8"')
        h.append(b"Content-Transfer-Encoding: 8bit")
        payload = body.encode()
    return b"\r\n".join(h) + b"\r\n\r\n" + payload, delivered


def generate(n, base_name="brevilo_header_load", make=None, seed=21, set_times=False, resume=False):
    """The folder of n messages from make(rng, i) -> (bytes, delivery time), made once.
    resume: a folder whose generation was stopped is finished (the same random
    draws in the same order; only files missing or of another size are written)."""
    make = make or message
    base = os.path.join(os.environ.get("TMPDIR") or tempfile.gettempdir(), base_name)
    folder = os.path.join(base, str(n))
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return folder
    if not resume:
        shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    started = time.time()
    for i in range(n):
        data, delivered = make(rng, i)
        tm = time.gmtime(delivered)
        # Named like stored mail: the date first, so the folder sorts by date.
        name = "%04d%02d%02d.%02d%02d%02d.Message %d.eml" % (tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour,
                                                              tm.tm_min, tm.tm_sec, i)
        path = os.path.join(folder, name)
        if resume and os.path.isfile(path) and os.path.getsize(path) == len(data):
            continue
        with open(path, "wb") as f:
            f.write(data)
        if set_times:  # as stored mail has them: written at its delivery
            os.utime(path, (delivered, delivered))
        if i and i % 100000 == 0:
            print("  generated %d of %d (%.0f s)" % (i, n, time.time() - started), file=sys.stderr)
    with open(done, "w") as f:
        f.write(str(n))
    return folder


def build_floor():
    out = os.path.join(os.environ.get("TMPDIR") or tempfile.gettempdir(), "brevilo_header_floor")
    src = os.path.join(HERE, "header_floor.c")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        subprocess.run([os.environ.get("CC", "cc"), "-O2", "-o", out, src], check=True)
    return out


def run_once(argv, stdin_path=None):
    """Runs argv with stdout to /dev/null; returns (cpu seconds, wall seconds, peak resident KiB)."""
    with open(os.devnull, "wb") as null:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        started = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=null)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - started
        if stdin_path:
            stdin.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss


def measure(name, argv, runs, stdin_path=None):
    run_once(argv, stdin_path)  # warm the cache
    results = [run_once(argv, stdin_path) for _ in range(runs)]
    cpu = statistics.median(r[0] for r in results)
    wall = statistics.median(r[1] for r in results)
    rss = max(r[2] for r in results)
    return {"name": name, "cpu": cpu, "wall": wall, "rss": rss, "argv": argv}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("n", type=int, help="number of messages (20000, 100000, 1000000)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cli", default=os.path.join(ROOT, "build-rel", "src", "cli", "brevilo-cli"))
    parser.add_argument("--no-mscan", action="store_true")
    args = parser.parse_args()

    folder = generate(args.n)
    floor = build_floor()
    rows = [measure("floor", [floor, folder], args.runs),
            measure("brevilo list", [args.cli, "list", folder], args.runs)]
    mscan = shutil.which("mscan")
    if mscan and not args.no_mscan:
        # mscan takes the message files on standard input, one path a line.
        listing = os.path.join(os.path.dirname(folder), "%d.files" % args.n)
        if not os.path.exists(listing):
            with open(listing, "w") as f:
                for name in sorted(os.listdir(folder)):
                    if name.endswith(".eml"):
                        f.write(os.path.join(folder, name) + "\n")
        # Its own empty profile, so that it neither reads nor complains about ~/.mblaze.
        profile = os.path.join(os.path.dirname(folder), "mblaze")
        os.makedirs(profile, exist_ok=True)
        open(os.path.join(profile, "seq"), "a").close()
        os.environ["MBLAZE"] = profile
        rows.append(measure("mscan", [mscan], args.runs, listing))

    base = rows[0]
    print("%d messages in %s, %d runs each, medians" % (args.n, folder, args.runs))
    print("%-13s %10s %10s %12s %9s %9s" % ("command", "cpu s", "wall s", "peak RSS MB", "cpu/floor", "wall/floor"))
    for r in rows:
        print("%-13s %10.3f %10.3f %12.1f %9.2f %9.2f" % (r["name"], r["cpu"], r["wall"], r["rss"] / 1024.0,
                                                          r["cpu"] / base["cpu"], r["wall"] / base["wall"]))
    rss_per = rows[1]["rss"] * 1024.0 / args.n
    print("brevilo list peak resident per message: %.0f bytes" % rss_per)


if __name__ == "__main__":
    main()
