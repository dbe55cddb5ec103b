#!/usr/bin/env python3
"""Makes a folder of COUNT messages of a few kilobytes with varied text, like
the ones zip_bench generates, for timing whole commands on archives:

    python3 bench/zip_mail_folder.py FOLDER [COUNT]      (COUNT defaults to 100000)
    brevilo-cli zip FOLDER.zip FOLDER
    brevilo-cli list FOLDER.zip
"""
import os
import random
import sys

WORDS = ["meeting", "report", "schedule", "invoice", "project", "deadline", "review",
         "update", "budget", "customer", "release", "thanks", "question", "agenda"]


def message(i, rng):
    head = ("Received: from mx.example.com by mail.example.net; Tue, 5 Mar 2024 14:30:15 +0900\r\n"
            f"From: \"Sender {i % 97}\" <user{i % 97}@example.com>\r\nTo: me@example.net\r\n"
            f"Subject: {rng.choice(WORDS[:8])} {i}\r\n"
            f"Date: Tue, 5 Mar 2024 14:{10 + i % 50}:15 +0900\r\nMessage-ID: <{i}@example.com>\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n")
    lines = [" ".join(rng.choice(WORDS) for _ in range(9)) + f" {rng.getrandbits(12)}"
             for _ in range(20 + rng.randrange(80))]
    return head + "\r\n".join(lines) + "\r\n"


def main():
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    for i in range(count):
        with open(os.path.join(folder, f"{i:06d}.eml"), "wb") as f:
            f.write(message(i, rng).encode("ascii"))


if __name__ == "__main__":
    main()
