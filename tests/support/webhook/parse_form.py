#!/usr/bin/env python3
"""Reads a multipart/form-data body the way a Flask webhook receiver does.

The body comes on standard input, its Content-Type header as the only argument.
Prints one JSON object: "files" lists each file part in order (field, filename,
content_type, size, sha256), "form" maps each part that werkzeug took for a plain
field to its text. A part whose header the parser misreads shows up under the
wrong name, under "form", or not at all.
"""
import hashlib
import io
import json
import sys

from werkzeug.wrappers import Request


def main():
    body = sys.stdin.buffer.read()
    environ = {
        "REQUEST_METHOD": "POST",
        "CONTENT_TYPE": sys.argv[1],
        "CONTENT_LENGTH": str(len(body)),
        "wsgi.input": io.BytesIO(body),
    }
    request = Request(environ)
    files = []
    for field, storage in request.files.items(multi=True):
        content = storage.read()
        files.append({
            "field": field,
            "filename": storage.filename,
            "content_type": storage.content_type,
            "size": len(content),
            "sha256": hashlib.sha256(content).hexdigest(),
        })
    form = {field: value for field, value in request.form.items(multi=True)}
    json.dump({"files": files, "form": form}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
