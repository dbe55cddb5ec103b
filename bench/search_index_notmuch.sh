#!/usr/bin/env bash
# notmuch (Debian's, on Xapian) indexing and querying the same folder as
# search_index_bench, for the side-by-side figures: build CPU and wall time,
# database size, and query times for the queries that mean the same in both
# (whole words and Japanese words; notmuch finds words, not any substring, and
# folds neither kana type nor width). Private config and database under /tmp.
#   bench/search_index_notmuch.sh FOLDER
set -euo pipefail
folder=$(realpath "$1")
work=${TMPDIR:-/tmp}/brevilo_notmuch_bench/$(basename "$folder")
rm -rf "$work" && mkdir -p "$work/db"
cat >"$work/config" <<CONF
[database]
path=$work/db
mail_root=$folder
[user]
name=Bench
primary_email=bench@example.net
[new]
tags=
ignore=.complete
[maildir]
synchronize_flags=false
CONF
export NOTMUCH_CONFIG=$work/config XAPIAN_CJK_NGRAM=1
/usr/bin/time -f "notmuch new: cpu %U+%S s, wall %e s, peak %M KB" notmuch new --quiet
echo "database: $(du -sk "$work/db" | cut -f1) KB for $(notmuch count '*') messages"
queries=('body:麒麟' 'body:檸檬' 'body:薔薇' 'body:鳳凰' 'body:名古屋' 'body:議事録' 'body:スケジュール' 'body:プロジェクト'
  'body:猫' 'body:雪' 'body:会議' 'body:ひらがな' 'body:quokka' 'body:xylophone' 'body:zebra' 'body:kubernetes'
  'body:postgresql' 'body:regression' 'body:latency and body:throughput' 'body:麒麟 and body:檸檬'
  'subject:見積書' 'subject:newsletter' 'from:山田')
times=()
for q in "${queries[@]}"; do
  notmuch count "$q" >/dev/null  # warm
  start=$(date +%s%N)
  n=$(notmuch search --output=files "$q" | wc -l)
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  times+=("$ms")
  printf '  %-36s %8d found %6d ms\n' "$q" "$n" "$ms"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "queries: ${#sorted[@]}, median ${sorted[$(( ${#sorted[@]} / 2 ))]} ms, worst ${sorted[-1]} ms (whole command: search --output=files)"
name="99991231.235959.New message.eml"
printf 'From: new@example.jp\r\nTo: user@example.net\r\nSubject: 新着\r\nDate: Fri, 31 Dec 9999 23:59:59 +0900\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n新着のメッセージ本文です。zanzibar\r\n' >"$folder/$name"
/usr/bin/time -f "notmuch new for one new message: cpu %U+%S s, wall %e s" notmuch new --quiet
rm -f "$folder/$name"
notmuch new --quiet
