#!/usr/bin/python3
"""Reads each message file named on the command line with Python's email
package and prints what it found, one item a line as a key and hex-encoded
UTF-8 values: "file", "subject", "from"/"reply_to"/"to"/"cc" (name, address),
"body", "attach" (name, bytes), "defect" (of the structure or of any header
field), "date", "message_id", "subject_raw"; "end" closes a file."""
import email
import email.policy
import email.utils
import sys


def addresses(msg, field):
    out = []
    for value in msg.get_all(field, []):
        for a in getattr(value, "addresses", ()):
            out.append([a.display_name, a.addr_spec])
    return out


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        result = {"file": path, "subject": str(msg.get("Subject", "")),
                  "from": addresses(msg, "From"), "reply_to": addresses(msg, "Reply-To"),
                  "to": addresses(msg, "To"), "cc": addresses(msg, "Cc"),
                  "body": "", "attachments": [], "defects": []}
        body = msg.get_body(preferencelist=("plain",))
        if body is not None:
            result["body"] = body.get_content()
        for part in msg.iter_attachments():
            data = part.get_payload(decode=True) or b""
            result["attachments"].append([part.get_filename() or "", data.hex()])
        for part in msg.walk():
            result["defects"] += [type(d).__name__ for d in part.defects]
            for name, value in part.items():
                result["defects"] += [name + ": " + (str(d) or type(d).__name__)
                                      for d in getattr(value, "defects", ())]
        date = msg.get("Date")
        result["date"] = date.datetime.isoformat() if date is not None and date.datetime else ""
        result["message_id"] = str(msg.get("Message-ID", ""))
        raw_subject = [v for k, v in msg.raw_items() if k.lower() == "subject"]
        result["subject_raw"] = raw_subject[0] if raw_subject else ""
        h = lambda s: (s.encode("utf-8") if isinstance(s, str) else s).hex() or "-"
        print("file", h(path))
        print("subject", h(result["subject"]))
        for key in ("from", "reply_to", "to", "cc"):
            for name, addr in result[key]:
                print(key, h(name), h(addr))
        print("body", h(result["body"]))
        for name, data in result["attachments"]:
            print("attach", h(name), data or "-")
        for d in result["defects"]:
            print("defect", h(d))
        for key in ("date", "message_id", "subject_raw"):
            print(key, h(result[key]))
        print("end")


main()
