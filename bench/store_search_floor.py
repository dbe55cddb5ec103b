#!/usr/bin/env python3
"""Floor for the body-keyword search of store_bench: python3's email package
parses every message of a folder, takes its first text/plain part (decoded),
and looks for the keyword ignoring case, as the search does.

    python3 bench/store_search_floor.py [FOLDER] [KEYWORD]

FOLDER defaults to the 20,000-message folder store_bench generates.
"""
import email
import email.policy
import os
import sys
import tempfile
import time


def first_plain_text(message):
    for part in message.walk():
        if part.is_multipart():
            continue
        if part.get_content_type() == "text/plain":
            try:
                return part.get_content()
            except (LookupError, UnicodeError):
                return part.get_payload(decode=True).decode("utf-8", "replace")
        return None
    return None


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        tempfile.gettempdir(), "brevilo_store_bench", "20000")
    keyword = (sys.argv[2] if len(sys.argv) > 2 else "設計レビュー").casefold()
    names = [n for n in os.listdir(folder) if n.lower().endswith(".eml") and not n.startswith(".")]
    start = time.perf_counter()
    cpu_start = time.process_time()
    found = 0
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        text = first_plain_text(message)
        if text is not None and keyword in text.casefold():
            found += 1
    elapsed = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    # CPU time is the figure to compare on a shared machine (store_bench rates are per CPU second too).
    print(f"{len(names)} messages, {found} found, {elapsed:.2f} s wall, {cpu:.2f} s CPU, "
          f"{len(names) / cpu:,.0f} messages per CPU second")


if __name__ == "__main__":
    main()
