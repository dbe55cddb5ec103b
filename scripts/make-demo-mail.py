#!/usr/bin/env python3
"""Writes the demo mail folder examples/demo-mail/ (fictional people and domains).

The .eml files are committed; run this again only to change them. Every file
uses CR LF line breaks, as stored messages do.
"""
import base64
import hashlib
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo-mail")

# JIS codes that the stock iso2022_jp codec cannot write: NEC row 13 and the
# code 7C 62 that many mailers use for the character below.
EXTRA_JIS = {"髙": b"\x7c\x62"}


def sjis_to_jis(c1, c2):
    if c1 >= 0xE0:
        c1 -= 0x40
    row = (c1 - 0x81) * 2 + 0x21
    if c2 >= 0x9F:
        return bytes([row + 1, c2 - 0x7E])
    return bytes([row, c2 - 0x1F - (1 if c2 >= 0x80 else 0)])


def jis_pair(ch):
    if ch in EXTRA_JIS:
        return EXTRA_JIS[ch]
    try:
        code = ch.encode("iso2022_jp")
        if code.startswith(b"\x1b$B"):
            return code[3:5]
    except UnicodeEncodeError:
        pass
    sj = ch.encode("cp932")  # circled digits, Roman numerals (NEC row 13)
    return sjis_to_jis(sj[0], sj[1])


def iso2022jp(text):
    """ISO-2022-JP bytes; every line ends in ASCII mode."""
    out = bytearray()
    kanji = False
    for ch in text:
        if ord(ch) < 0x80:
            if kanji:
                out += b"\x1b(B"
                kanji = False
            out += ch.encode("ascii")
        else:
            if not kanji:
                out += b"\x1b$B"
                kanji = True
            out += jis_pair(ch)
    if kanji:
        out += b"\x1b(B"
    return bytes(out)


def body_jis(text):
    return b"\r\n".join(iso2022jp(line) for line in text.split("\n"))


def word(text, charset="ISO-2022-JP"):
    raw = iso2022jp(text) if charset == "ISO-2022-JP" else text.encode(charset)
    return "=?%s?B?%s?=" % (charset, base64.b64encode(raw).decode("ascii"))


def words(text, charset="ISO-2022-JP", per_word=10):
    """Several encoded words, folded one per line."""
    parts = [text[i:i + per_word] for i in range(0, len(text), per_word)]
    return "\r\n ".join(word(p, charset) for p in parts)


def name_addr(name, addr, charset="ISO-2022-JP"):
    if all(ord(c) < 0x80 for c in name):
        return '"%s" <%s>' % (name, addr) if "," in name else "%s <%s>" % (name, addr)
    return "%s <%s>" % (word(name, charset), addr)


def b64_lines(data):
    enc = base64.b64encode(data).decode("ascii")
    return "\r\n".join(enc[i:i + 76] for i in range(0, len(enc), 76)).encode("ascii")


def qp(data):
    """Quoted-printable of UTF-8 text with CR LF lines and soft breaks."""
    lines = []
    for line in data.split(b"\n"):
        cur = ""
        for i, b in enumerate(line):
            last = i == len(line) - 1
            if (33 <= b <= 126 and b != 61) or (b == 32 and not last):
                piece = chr(b)
            else:
                piece = "=%02X" % b
            if len(cur) + len(piece) > 75:
                lines.append(cur + "=")
                cur = ""
            cur += piece
        lines.append(cur)
    return "\r\n".join(lines).encode("ascii")


def received(frm, frm_ip, by, ident, date, rcpt):
    return ("Received: from %s (%s [%s])\r\n\tby %s (Postfix) with ESMTPS id %s\r\n\tfor <%s>; %s (JST)"
            % (frm, frm, frm_ip, by, ident, rcpt, date))


def queue_id(msgid, hop):
    """A stable queue id that looks like a mail server's."""
    digest = hashlib.sha1((hop + msgid).encode()).digest()
    return base64.b32encode(digest).decode("ascii")[:12]


def message(headers, body):
    head = "\r\n".join(h for h in headers if h).encode("utf-8")
    return head + b"\r\n\r\n" + body + (b"" if body.endswith(b"\r\n") else b"\r\n")


def std_headers(date, frm, to, subject, msgid, extra=(), cc=None, recv_date=None, rcpt="taro@example.jp"):
    hops = [
        received("mail.example.com", "192.0.2.25", "mx1.example.jp", queue_id(msgid, "mx"), recv_date or date, rcpt),
        "Received: from localhost (localhost [127.0.0.1])\r\n\tby mail.example.com (Postfix) with ESMTP id %s;\r\n\t%s"
        % (queue_id(msgid, "local"), date),
    ]
    hs = hops + [
        "Date: " + date,
        "From: " + frm,
        "To: " + to,
        ("Cc: " + cc) if cc else None,
        "Subject: " + subject,
        "Message-ID: " + msgid,
        "MIME-Version: 1.0",
    ]
    return hs + list(extra)


JIS_TEXT = ["Content-Type: text/plain; charset=ISO-2022-JP", "Content-Transfer-Encoding: 7bit"]
UTF8_B64 = ["Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: base64"]
UTF8_QP = ["Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: quoted-printable"]

YAMADA = name_addr("山田 太郎", "yamada@example.jp")
SATO = name_addr("佐藤 花子", "sato@example.jp")
TAKAHASHI = name_addr("髙橋 一郎", "takahashi@example.jp")
TARO = name_addr("Taro Suzuki", "taro@example.jp")
ALICE = name_addr("Alice Walker", "alice@example.com")


def named(stamp, subject):
    """Readable stored name: delivery date and time, then the cleaned subject."""
    cleaned = []
    # The reader decodes the ISO-2022-JP wave dash as the full-width tilde.
    for ch in subject.replace("\u301c", "\uff5e"):
        if ch in '\\/:*?"<>|' or ord(ch) < 32:
            cleaned.append("_")
        elif ch in "\u301c\u2212":
            cleaned.append("-")
        else:
            cleaned.append(ch)
    return "%s.%s.eml" % (stamp, "".join(cleaned)[:40])


def build():
    mails = []

    # 1. English, plain ASCII.
    mails.append((named("20240108.091502", 'Project kickoff next Monday'), message(
        std_headers("Mon, 8 Jan 2024 09:14:40 +0900", ALICE, TARO, "Project kickoff next Monday",
                    "<kickoff.20240108@example.com>",
                    ["Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit"],
                    recv_date="Mon, 8 Jan 2024 09:15:02 +0900"),
        b"Hi Taro,\r\n\r\nThe kickoff meeting for the Harbor project is next Monday at 10:00\r\n"
        b"in meeting room B. Please bring the draft schedule.\r\n\r\nBest regards,\r\nAlice\r\n")))

    # 2. A reply chain in ISO-2022-JP.
    s1 = "来週の打ち合わせについて"
    id1, id2, id3, id4 = ("<20240110093000.A1F3@mail.example.jp>", "<20240110101522.B7C2@mail.example.jp>",
                          "<20240110113005.C0D9@mail.example.jp>", "<20240111084510.D4E8@mail.example.jp>")
    mails.append((named("20240110.093012", s1), message(
        std_headers("Wed, 10 Jan 2024 09:30:00 +0900", YAMADA, name_addr("鈴木 太郎", "taro@example.jp"),
                    word(s1), id1, JIS_TEXT, cc=SATO, recv_date="Wed, 10 Jan 2024 09:30:12 +0900"),
        body_jis("鈴木さん\n\nお疲れさまです。山田です。\n来週の打ち合わせですが、火曜日の午後でいかがでしょうか。\n"
                 "議題は見積もりの確認と日程の調整です。\n\nよろしくお願いします。\n山田"))))
    mails.append((named("20240110.101530", "Re: " + s1), message(
        std_headers("Wed, 10 Jan 2024 10:15:22 +0900", SATO, YAMADA, word("Re: " + s1), id2,
                    ["In-Reply-To: " + id1, "References: " + id1] + JIS_TEXT,
                    cc=name_addr("鈴木 太郎", "taro@example.jp"), recv_date="Wed, 10 Jan 2024 10:15:30 +0900"),
        body_jis("山田さん\n\n佐藤です。火曜日の午後、大丈夫です。\n14時からでお願いできますか。\n\n> 来週の打ち合わせですが、"
                 "火曜日の午後でいかがでしょうか。\n\n佐藤"))))
    mails.append((named("20240110.113010", "Re: " + s1), message(
        std_headers("Wed, 10 Jan 2024 11:30:05 +0900", YAMADA, SATO, word("Re: " + s1), id3,
                    ["In-Reply-To: " + id2, "References: " + id1 + "\r\n " + id2] + JIS_TEXT,
                    cc=name_addr("鈴木 太郎", "taro@example.jp"), recv_date="Wed, 10 Jan 2024 11:30:10 +0900"),
        body_jis("佐藤さん\n\n承知しました。火曜日14時、会議室Ⅱで行います。\n髙橋さんにも声をかけておきます。\n\n山田"))))
    mails.append((named("20240111.084518", "Re: " + s1), message(
        std_headers("Thu, 11 Jan 2024 08:45:10 +0900", TAKAHASHI, YAMADA, word("Re: " + s1), id4,
                    ["In-Reply-To: " + id3, "References: " + id1 + "\r\n " + id2 + "\r\n " + id3] + JIS_TEXT,
                    cc=SATO + ",\r\n " + name_addr("鈴木 太郎", "taro@example.jp"),
                    recv_date="Thu, 11 Jan 2024 08:45:18 +0900"),
        body_jis("山田さん\n\n髙橋です。参加します。事前に確認したい点は次のとおりです。\n\n"
                 "① 見積もりの範囲(第Ⅱ期を含むか)\n② 納期\n③ 保守の条件\n\n髙橋"))))

    # 3. Mailing list with a tag, UTF-8 quoted-printable.
    mails.append((named("20240115.183045", '[ml-dev:00123] ビルド手順の更新'), message(
        std_headers("Mon, 15 Jan 2024 18:30:40 +0900", name_addr("中村 健", "nakamura@example.jp", "UTF-8"),
                    "ml-dev@lists.example.jp", word("[ml-dev:00123] ビルド手順の更新", "UTF-8"),
                    "<20240115183040.0123@lists.example.jp>",
                    ["List-Id: <ml-dev.lists.example.jp>", "X-ML-Name: ml-dev", "X-Mail-Count: 00123",
                     "Reply-To: ml-dev@lists.example.jp", "Precedence: list"] + UTF8_QP,
                    recv_date="Mon, 15 Jan 2024 18:30:45 +0900"),
        qp("ml-dev の皆さん\n\n中村です。ビルド手順を更新しました。\n"
           "新しい手順では cmake --preset release を使います。古い build.sh は来月削除します。\n\n"
           "変更点の詳細は wiki の「ビルド手順」のページを見てください。\n".encode("utf-8")))))

    # 4. Shift_JIS body, 8bit.
    mails.append((named("20240118.140212", '在庫一覧のご確認'), message(
        std_headers("Thu, 18 Jan 2024 14:02:00 +0900", name_addr("小林 商事 営業部", "sales@example.co.jp", "Shift_JIS"),
                    TARO, word("在庫一覧のご確認", "Shift_JIS"), "<0118140200.sj01@example.co.jp>",
                    ["Content-Type: text/plain; charset=Shift_JIS", "Content-Transfer-Encoding: 8bit"],
                    recv_date="Thu, 18 Jan 2024 14:02:12 +0900"),
        "鈴木様\r\n\r\nいつもお世話になっております。小林商事の営業部です。\r\n"
        "ご依頼の在庫一覧をお送りします。\r\n\r\n品番　　数量\r\nＡ－１０１　１２０\r\nＢ－２０５　　４５\r\n\r\n"
        "ご確認のほど、よろしくお願いいたします。\r\n".encode("cp932"))))

    # 5. UTF-8 base64 body, long subject folded over several encoded words.
    long_subject = "【ご案内】2024年度 社内システム移行スケジュールと各部署へのお願い事項について"
    mails.append((named("20240122.100520", long_subject), message(
        std_headers("Mon, 22 Jan 2024 10:05:00 +0900", name_addr("情報システム部", "it-support@example.jp", "UTF-8"),
                    "all@example.jp", words(long_subject, "UTF-8", 12), "<it.20240122.1005@example.jp>",
                    UTF8_B64, recv_date="Mon, 22 Jan 2024 10:05:20 +0900"),
        b64_lines("各位\n\n情報システム部です。社内システムの移行スケジュールをお知らせします。\n\n"
                  "・2月5日(月) 旧メールサーバーの受付停止\n・2月6日(火) 新サーバーへの切り替え\n\n"
                  "期間中はご不便をおかけします。\n".replace("\n", "\r\n").encode("utf-8")))))

    # 6. Attachments with RFC 2231 and RFC 2047 names.
    boundary = "----=_Part_4821_1102.1706160000"
    pdf = b"%PDF-1.4\n% demo quotation\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"
    csv = "品番,品名,数量\r\nA-101,ケーブル,120\r\nB-205,アダプタ,45\r\n".encode("cp932")
    body = b"\r\n".join([
        b"This is a multi-part message in MIME format.",
        b"",
        b"--" + boundary.encode(),
        b"Content-Type: text/plain; charset=ISO-2022-JP",
        b"Content-Transfer-Encoding: 7bit",
        b"",
        body_jis("鈴木様\n\n見積書と在庫表を添付します。\nご確認ください。\n\n佐藤"),
        b"",
        b"--" + boundary.encode(),
        b"Content-Type: application/pdf",
        b"Content-Transfer-Encoding: base64",
        b"Content-Disposition: attachment;",
        b" filename*=UTF-8''%E8%A6%8B%E7%A9%8D%E6%9B%B8_2024.pdf",
        b"",
        b64_lines(pdf),
        b"",
        b"--" + boundary.encode(),
        ("Content-Type: text/csv; name=\"%s\"" % word("在庫表.csv")).encode(),
        b"Content-Transfer-Encoding: base64",
        ("Content-Disposition: attachment;\r\n filename=\"%s\"" % word("在庫表.csv")).encode(),
        b"",
        b64_lines(csv),
        b"",
        b"--" + boundary.encode() + b"--",
        b"",
    ])
    mails.append((named("20240125.153030", '見積書と在庫表の送付'), message(
        std_headers("Thu, 25 Jan 2024 15:30:22 +0900", SATO, TARO, word("見積書と在庫表の送付"),
                    "<20240125153022.E9A1@mail.example.jp>",
                    ['Content-Type: multipart/mixed;\r\n boundary="%s"' % boundary],
                    recv_date="Thu, 25 Jan 2024 15:30:30 +0900"),
        body)))

    # 7. multipart/alternative with HTML.
    alt = "alt-7f3e2a91"
    text = "Harbor Newsletter - January\r\n\r\n* New office in Osaka opens on 1 February.\r\n* Team lunch: Friday 12:00.\r\n"
    html = ("<html><body><h1>Harbor Newsletter &ndash; January</h1><ul>"
            "<li>New office in <b>Osaka</b> opens on 1 February.</li><li>Team lunch: Friday 12:00.</li></ul>"
            "<p style=\"color:#666\">大阪オフィスの開設をお祝いしましょう。</p></body></html>")
    body = b"\r\n".join([
        b"--" + alt.encode(), b"Content-Type: text/plain; charset=UTF-8", b"Content-Transfer-Encoding: quoted-printable",
        b"", qp(text.replace("\r\n", "\n").encode()), b"",
        b"--" + alt.encode(), b"Content-Type: text/html; charset=UTF-8", b"Content-Transfer-Encoding: base64",
        b"", b64_lines(html.encode("utf-8")), b"",
        b"--" + alt.encode() + b"--", b"",
    ])
    mails.append((named("20240129.120005", 'Harbor Newsletter - January'), message(
        std_headers("Mon, 29 Jan 2024 12:00:00 +0900", name_addr("Harbor News", "news@example.com"), TARO,
                    "Harbor Newsletter - January", "<news.202401@example.com>",
                    ['Content-Type: multipart/alternative; boundary="%s"' % alt],
                    recv_date="Mon, 29 Jan 2024 12:00:05 +0900"),
        body)))

    # 8. Unread: the private first line.
    unread = message(
        std_headers("Fri, 2 Feb 2024 17:45:30 +0900", YAMADA, TARO, word("明日の資料について"),
                    "<20240202174530.F1B2@mail.example.jp>", JIS_TEXT, recv_date="Fri, 2 Feb 2024 17:45:41 +0900"),
        body_jis("鈴木さん\n\n明日の資料、最新版を共有フォルダに置きました。\n目を通しておいてください。\n\n山田"))
    mails.append((named("20240202.174541", '明日の資料について'), b"UnOpened: Yes\r\n" + unread))

    # 9. High priority, delivered 35 minutes late.
    mails.append((named("20240205.073512", '【至急】サーバー停止のお知らせ'), message(
        std_headers("Mon, 5 Feb 2024 07:00:00 +0900", name_addr("運用チーム", "ops@example.jp"), "all@example.jp",
                    word("【至急】サーバー停止のお知らせ"), "<ops.20240205.0700@example.jp>",
                    ["X-Priority: 1", "Importance: High"] + JIS_TEXT, recv_date="Mon, 5 Feb 2024 07:35:12 +0900"),
        body_jis("各位\n\n本日 9:00〜10:00 にファイルサーバーを停止します。\n作業中のファイルは保存して閉じてください。\n\n運用チーム"))))

    # 10. A to-do memo written by the program.
    mails.append((named("20240208.160020", '請求書の確認のお願い'), message(
        std_headers("Thu, 8 Feb 2024 16:00:10 +0900", name_addr("経理部 田中", "tanaka@example.jp"), TARO,
                    word("請求書の確認のお願い"), "<20240208160010.AA01@mail.example.jp>",
                    JIS_TEXT + ["Memo: To-Do: 金曜までに返信する"], recv_date="Thu, 8 Feb 2024 16:00:20 +0900"),
        body_jis("鈴木さん\n\n1月分の請求書の内容確認をお願いします。\n金曜日までにお返事をいただけると助かります。\n\n経理部 田中"))))

    # 11. Raw 8-bit UTF-8 subject and names, as some tools send them.
    mails.append((named("20240213.094508", '勉強会のお知らせ(2月20日)'), message(
        std_headers("Tue, 13 Feb 2024 09:45:00 +0900", "伊藤 さくら <ito@example.jp>", TARO, "勉強会のお知らせ(2月20日)",
                    "<20240213094500.raw8@example.jp>", ["Content-Type: text/plain; charset=UTF-8",
                                                         "Content-Transfer-Encoding: 8bit"],
                    recv_date="Tue, 13 Feb 2024 09:45:08 +0900"),
        "皆さん\r\n\r\n2月20日(火) 18時から社内勉強会を開きます。\r\nテーマは「テストの書き方」です。\r\n".encode("utf-8"))))

    # 12. Comment-form sender, quoted names with commas, several recipients.
    mails.append((named("20240219.110033", 'Re: Quarterly report draft'), message(
        std_headers("Mon, 19 Feb 2024 11:00:25 +0900", "bob@example.com (Bob Miller)",
                    '"Suzuki, Taro" <taro@example.jp>, ' + ALICE, "Re: Quarterly report draft",
                    "<bob.0219@example.com>", ["In-Reply-To: <taro.0216.report@example.jp>",
                                               "Content-Type: text/plain; charset=us-ascii"],
                    cc='"Walker, Alice (Finance)" <alice.w@example.com>', recv_date="Mon, 19 Feb 2024 11:00:33 +0900"),
        b"Taro,\r\n\r\nThanks for the draft. Two remarks:\r\n\r\n1. The Q3 numbers in table 2 look off by one row.\r\n"
        b"2. Please add the Osaka office to the headcount.\r\n\r\nBob\r\n")))

    # 13. Encoded name with ISO-2022-JP in Q encoding and an ISO-2022-JP subject with circled digits.
    jis_q = "".join("=%02X" % b if b < 33 or b > 126 or chr(b) in "=?_" else chr(b) for b in iso2022jp("髙橋"))
    mails.append((named("20240226.083015", '研修資料①〜③の送付(第Ⅱ部)'), message(
        std_headers("Mon, 26 Feb 2024 08:30:05 +0900", "=?ISO-2022-JP?Q?%s?= <takahashi@example.jp>" % jis_q, TARO,
                    word("研修資料①〜③の送付(第Ⅱ部)"), "<20240226083005.TK01@mail.example.jp>", JIS_TEXT,
                    recv_date="Mon, 26 Feb 2024 08:30:15 +0900"),
        body_jis("鈴木さん\n\n研修資料①〜③を共有しました。\n第Ⅱ部は来週配布します。\n\n髙橋"))))

    # 14. Japanese reply to the English kickoff mail, Subject with a plain prefix and a Q word.
    mails.append((named("20240301.094500", 'Re: Project kickoff next Monday ご確認'), message(
        std_headers("Fri, 1 Mar 2024 09:44:52 +0900", TARO, ALICE,
                    "Re: Project kickoff next Monday =?UTF-8?Q?=E3=81=94=E7=A2=BA=E8=AA=8D?=",
                    "<taro.0301.kickoff@example.jp>",
                    ["In-Reply-To: <kickoff.20240108@example.com>", "References: <kickoff.20240108@example.com>"]
                    + UTF8_QP, recv_date="Fri, 1 Mar 2024 09:45:00 +0900", rcpt="alice@example.com"),
        qp("Alice,\n\nThanks. I will bring the draft schedule (スケジュール案).\n\nTaro\n".encode("utf-8")))))

    # 15. Forwarded message as an attachment (message/rfc822).
    inner = message(["Date: Wed, 6 Mar 2024 13:00:00 +0900", "From: " + SATO, "To: " + YAMADA,
                     "Subject: " + word("会議室の予約"), "Message-ID: <20240306130000.R1@mail.example.jp>",
                     "MIME-Version: 1.0"] + JIS_TEXT,
                    body_jis("山田さん\n\n3月12日の会議室Ⅱを予約しました。\n\n佐藤"))
    fwd = "fwd-5c0b"
    body = b"\r\n".join([
        b"--" + fwd.encode(), b"Content-Type: text/plain; charset=ISO-2022-JP", b"", body_jis("参考までに転送します。\n山田"),
        b"", b"--" + fwd.encode(), b"Content-Type: message/rfc822", b"", inner, b"--" + fwd.encode() + b"--", b"",
    ])
    mails.append((named("20240306.131510", 'Fw: 会議室の予約'), message(
        std_headers("Wed, 6 Mar 2024 13:15:00 +0900", YAMADA, TARO, word("Fw: 会議室の予約"),
                    "<20240306131500.F2@mail.example.jp>",
                    ['Content-Type: multipart/mixed; boundary="%s"' % fwd], recv_date="Wed, 6 Mar 2024 13:15:10 +0900"),
        body)))
    return mails


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if name.endswith(".eml"):
            os.remove(os.path.join(OUT, name))
    for name, data in build():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("wrote %d messages to %s" % (len(build()), os.path.normpath(OUT)), file=sys.stderr)


if __name__ == "__main__":
    main()
