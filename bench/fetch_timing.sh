#!/usr/bin/env bash
# Whole-command timing of brevilo-cli fetch: downloads COUNT generated messages
# of about 10 KB from a private Dovecot on loopback, over POP3S and over IMAPS.
# Usage: bench/fetch_timing.sh BUILD_DIR [COUNT]   (run as root; needs dovecot, openssl)
set -euo pipefail
build=${1:?build folder}
count=${2:-1000}
cli="$build/src/cli/brevilo-cli"
work=$(mktemp -d /tmp/brevilo-fetch-timing-XXXXXX)
chmod 755 "$work"
trap 'kill $(cat "$work/run/master.pid" 2>/dev/null) 2>/dev/null || true; sleep 1; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
pop3s=$(free_port); imaps=$(free_port)

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost" -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
export SSL_CERT_FILE="$work/cert.pem"
mkdir -p "$work/run" "$work/state" "$work/home/user/Maildir/"{cur,new,tmp} "$work/mail-pop" "$work/mail-imap"
echo 'user:{PLAIN}timing-pw::::::' > "$work/users"
cat > "$work/dovecot.conf" <<CONF
base_dir = $work/run
state_dir = $work/state
log_path = $work/dovecot.log
protocols = pop3 imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <$work/cert.pem
ssl_key = <$work/key.pem
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5
default_internal_user = root
default_internal_group = root
default_login_user = dovenull
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $work/users
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=$work/home/%u
}
mail_location = maildir:~/Maildir
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = $imaps
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    port = 0
  }
  inet_listener pop3s {
    port = $pop3s
    ssl = yes
  }
}
CONF

python3 - "$work/home/user/Maildir/cur" "$count" <<'PY'
import sys, random
folder, count = sys.argv[1], int(sys.argv[2])
random.seed(1)
line = "The quick brown fox jumps over the lazy dog, again and again. 0123456789\r\n"
for i in range(count):
    body = "".join(line if random.random() > 0.05 else "." + line for _ in range(136))
    text = ("From: Sender %d <s%d@test.local>\r\nTo: user@test.local\r\nSubject: message %d\r\n"
            "Date: Tue, 1 Dec 2026 10:%02d:%02d +0900\r\nMessage-ID: <%d@test.local>\r\n\r\n" % (i, i, i, i // 60 % 60, i % 60, i)) + body
    open("%s/%d.M%dP1.gen:2," % (folder, 1700000000 + i, i), "w", newline="").write(text)
PY
chown -R 65534:65534 "$work/home"
dovecot -c "$work/dovecot.conf"
sleep 1.5

account() {  # login port
  printf 'DispName=Timing\r\nPOP3Host=localhost\r\nPOP3Port=%s\r\nPOP3User=user\r\nPOP3Login=%s\r\n' "$2" "$1" > "$work/acc-$2.txt"
  echo "$work/acc-$2.txt"
}
echo timing-pw > "$work/pw"
run() {  # label account folder
  local start end
  start=$(date +%s.%N)
  "$cli" fetch --account "$2" --folder "$3" --new --password-fd 3 3<"$work/pw" > "$work/out-$1"
  end=$(date +%s.%N)
  echo "$1: $(wc -l < "$work/out-$1") messages stored in $(python3 -c "print(round($end-$start,2))") s"
}
du -sh "$work/home/user/Maildir/cur" | sed 's/^/mailbox: /'
pop_account=$(account 'POP3 by (USER + PASS) over SSL' "$pop3s")
start=$(date +%s.%N)
"$cli" fetch --account "$pop_account" --list --password-fd 3 3<"$work/pw" > /dev/null
echo "pop3s header listing only: $(python3 -c "print(round($(date +%s.%N)-$start,2))") s"
run pop3s "$pop_account" "$work/mail-pop"
run imaps "$(account 'IMAP4 by (CRAM-MD5 or "USER + PASS") over SSL' "$imaps")" "$work/mail-imap"
# Optional: a program given as TRANSPORT_ONLY gets the two ports (transfer without storing).
if [ -n "${TRANSPORT_ONLY:-}" ]; then "$TRANSPORT_ONLY" "$pop3s" "$imaps"; fi
