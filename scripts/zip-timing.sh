#!/bin/bash
# Whole-command timings: brevilo-cli zip next to Info-ZIP zip on the same
# 20,000 generated messages, and reading every header (brevilo-cli list of the
# archive) next to unzip -p to /dev/null.
#   scripts/zip-timing.sh BUILD_DIR [COUNT]
set -euo pipefail
cli="$1/src/cli/brevilo-cli"
count="${2:-20000}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/mail"
python3 - "$work/mail" "$count" <<'PY'
import random, sys
random.seed(7)
words = "meeting report schedule invoice project deadline review update budget customer release thanks".split()
for i in range(int(sys.argv[2])):
    body = "".join(" ".join(random.choice(words) for _ in range(9)) + " %d\r\n" % random.getrandbits(12)
                   for _ in range(random.randint(20, 100)))
    head = ("From: \"Sender %d\" <user%d@example.com>\r\nTo: me@example.net\r\nSubject: %s %d\r\n"
            "Date: Tue, 5 Mar 2024 14:%02d:15 +0900\r\nMessage-ID: <%d@example.com>\r\n\r\n"
            % (i % 97, i % 97, random.choice(words), i, 10 + i % 50, i))
    open("%s/%06d.eml" % (sys.argv[1], i), "w", newline="").write(head + body)
PY
t() { /usr/bin/time -f "  %e s wall, %U s user, %S s sys" "$@"; }
echo "brevilo-cli zip ($count messages)"; t "$cli" zip "$work/ours.zip" "$work/mail" >/dev/null
echo "zip -q (same files)"; (cd "$work/mail" && t zip -q ../infozip.zip ./*.eml)
ls -l "$work/ours.zip" "$work/infozip.zip" | awk '{print "  " $5, $9}'
echo "brevilo-cli list (every member header)"; t "$cli" list "$work/ours.zip" >/dev/null
echo "unzip -p to /dev/null"; t unzip -p "$work/ours.zip" >/dev/null
