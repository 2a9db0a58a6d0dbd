#!/usr/bin/python3
"""An S3-compatible test server that behaves like Cloudflare R2 where our
uploads depend on it.

Every request (header-signed or presigned) is checked with botocore, AWS's own
SigV4 implementation from Debian's python3-botocore, so our signer is judged by
code we did not write. A mismatch is refused with S3's XML error. On top of
plain object storage it implements multipart uploads with ETag checks and R2's
rule that every part but the last has the same size, ListObjectsV2 with paging,
and faults that a test asks for through the /__control endpoints.

Run with Debian's /usr/bin/python3 (only it sees python3-botocore). Prints
"PORT <n>" on stdout once it listens on 127.0.0.1.
"""

import argparse
import base64
import datetime
import hashlib
import json
import re
import secrets
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote_plus, unquote, urlsplit

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
MAX_SKEW = datetime.timedelta(minutes=15)
S3_NS = "http://s3.amazonaws.com/doc/2006-03-01/"


class S3Error(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message


def xml_escape(text):
    return (
        text.replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace(">", "&gt;")
        .replace('"', "&quot;")
        .replace("'", "&apos;")
    )


def error_document(code, message):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        f"<Error><Code>{xml_escape(code)}</Code><Message>{xml_escape(message)}</Message></Error>"
    ).encode()


def url_encoded_key(key):
    """A key as S3 lists it under encoding-type=url: written as a form value is,
    a space as "+" and a plus as "%2B", "/" kept (botocore reads it back with
    unquote_plus)."""
    return quote_plus(key, safe="/")


def byte_range(text, size):
    """The bytes (first, last) that a Range header asks for of an object of
    this size, cut at its end; None for a header that is not one range of
    bytes (ignored, as S3 does); "unsatisfiable" when the object holds none."""
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", text.strip())
    if not match or not (match[1] or match[2]):
        return None
    if not match[1]:
        suffix = int(match[2])
        if suffix == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - suffix), size - 1
    first = int(match[1])
    last = int(match[2]) if match[2] else size - 1
    if last < first:
        return None
    if first >= size:
        return "unsatisfiable"
    return first, min(last, size - 1)


def parse_query(raw_query):
    """Query items as sent: names and values percent-decoded (never '+' as space)."""
    items = []
    if raw_query:
        for pair in raw_query.split("&"):
            name, _, value = pair.partition("=")
            items.append((unquote(name), unquote(value)))
    return items


class State:
    """Everything the server holds. One lock guards it all."""

    def __init__(self, bucket, access_key, secret_key):
        self.lock = threading.Lock()
        self.bucket = bucket
        self.credentials = {access_key: secret_key}
        self.reset()

    @staticmethod
    def new_stall_release():
        release = threading.Event()
        # A reset drops what it releases; a release serves it after all.
        release.served = False
        return release

    def release_stalls(self):
        self.stall_release.served = True
        self.stall_release.set()
        self.stall_release = self.new_stall_release()

    def reset(self):
        self.objects = {}  # key -> (bytes, content type, etag)
        self.uploads = {}  # upload id -> {"key", "contentType", "parts": {n: (bytes, etag)}}
        # [{"op", "key"?, "fault"}]; the first match is used once, or by every
        # matching request when the fault says "always".
        self.faults = []
        # Part uploads to hold mid-body: [{"key", "partNumber"}], each used once.
        self.stalls = []
        # Set when the stalled requests may end (a reset releases them).
        previous = getattr(self, "stall_release", None)
        if previous is not None:
            previous.set()
        self.stall_release = self.new_stall_release()
        self.log = []
        self.min_part_size = 5 * 1024 * 1024
        self.page_size = 1000


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "MurlaneTestS3/1.0"

    def log_message(self, format, *args):  # keep the test output clean
        pass

    # --- plumbing -------------------------------------------------------

    @property
    def state(self):
        return self.server.state

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body=b"", headers=None, head=False):
        """Headers whose value is None are left out; without Content-Length the
        connection ends with the body."""
        self.send_response(status)
        for name, value in (headers or {}).items():
            if value is not None:
                self.send_header(name, value)
        if "Content-Length" not in (headers or {}):
            self.send_header("Content-Length", str(len(body)))
        elif headers["Content-Length"] is None and not head:
            self.close_connection = True
        self.end_headers()
        if body and not head:
            self.wfile.write(body)

    def reply_error(self, error, head=False):
        body = b"" if head else error_document(error.code, error.message)
        self.reply(error.status, body, {"Content-Type": "application/xml"}, head=head)

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def do_GET(self):
        self.handle_any("GET")

    def do_HEAD(self):
        self.handle_any("HEAD")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")

    # --- dispatch -------------------------------------------------------

    def handle_any(self, method):
        arrived = time.time()
        parts = urlsplit(self.path)
        if method == "PUT" and not parts.path.startswith("/__control/") and self.stall_if_asked(parts):
            return
        body = self.read_body()
        if parts.path.startswith("/__control/"):
            self.handle_control(method, parts.path, body)
            return
        query = parse_query(parts.query)
        names = {name for name, _ in query}
        segments = parts.path.split("/", 2)
        bucket = unquote(segments[1]) if len(segments) > 1 else ""
        key = unquote(segments[2]) if len(segments) > 2 else ""
        op = self.operation(method, key, names)
        entry = {
            "method": method,
            "path": parts.path,
            "query": parts.query,
            "op": op,
            "key": key,
            "bodySize": len(body),
            "contentType": self.headers.get("Content-Type"),
            "range": self.headers.get("Range"),
            "at": arrived,
        }
        self.entry = entry
        head = method == "HEAD"
        try:
            self.verify_signature(method, parts, query, body)
            entry["authenticated"] = True
        except S3Error as error:
            entry["authenticated"] = False
            entry["error"] = error.code
            with self.state.lock:
                self.state.log.append(entry)
            self.reply_error(error, head=head)
            return
        with self.state.lock:
            self.state.log.append(entry)
            fault = self.take_fault(op, key)
            if fault and fault.get("stall"):
                entry["stalled"] = True
                release = self.state.stall_release
        if fault and fault.get("stall"):
            # Held with no reply and no effect until the server is reset, or
            # until a release lets it be served as usual.
            release.wait(300)
            if not release.served:
                self.drop_connection()
                return
        if fault and fault.get("delaySeconds"):
            # A slow bucket: the request is served as usual, that much later.
            time.sleep(float(fault["delaySeconds"]))
        try:
            if fault and self.apply_fault_before(fault, op, query, head):
                return
            if bucket != self.state.bucket:
                raise S3Error(404, "NoSuchBucket", "The specified bucket does not exist.")
            handler = getattr(self, "op_" + op, None)
            if handler is None:
                raise S3Error(501, "NotImplemented", f"{method} is not implemented here.")
            arguments = dict(query)
            if fault and fault.get("plainKeys"):
                arguments.pop("encoding-type", None)
            self.fault = fault or {}
            status, reply_body, headers = handler(key, arguments, body)
        except S3Error as error:
            self.reply_error(error, head=head)
            return
        if fault and fault.get("omitEtag"):
            headers.pop("ETag", None)
        if fault and fault.get("etag") is not None:
            headers["ETag"] = fault["etag"]
        if fault and fault.get("headers"):
            headers.update(fault["headers"])
        if fault and fault.get("dropAfterApply"):
            self.drop_connection()
            return
        self.reply(status, reply_body, headers, head=head)

    def stall_if_asked(self, parts):
        """Holds a part upload that a test asked to stall: half of its body is
        read, nothing is stored and no reply comes until the client goes away
        or the server is reset. The request log shows it with "stalled"."""
        query = dict(parse_query(parts.query))
        if "uploadId" not in query:
            return False
        segments = parts.path.split("/", 2)
        key = unquote(segments[2]) if len(segments) > 2 else ""
        with self.state.lock:
            rule = next(
                (r for r in self.state.stalls
                 if r["key"] == key and str(r["partNumber"]) == query.get("partNumber")),
                None,
            )
            if rule is None:
                return False
            self.state.stalls.remove(rule)
            release = self.state.stall_release
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length // 2)
        with self.state.lock:
            self.state.log.append(
                {"method": "PUT", "path": parts.path, "query": parts.query, "op": "part", "key": key,
                 "bodySize": length // 2, "stalled": True}
            )
        release.wait(300)
        self.drop_connection()
        return True

    @staticmethod
    def operation(method, key, names):
        if method == "POST" and "uploads" in names:
            return "create"
        if method == "GET" and not key and "uploads" in names:
            return "listuploads"
        if method == "PUT" and "uploadId" in names:
            return "part"
        if method == "POST" and "uploadId" in names:
            return "complete"
        if method == "DELETE" and "uploadId" in names:
            return "abort"
        if method == "GET" and key and "uploadId" in names:
            return "listparts"
        if method == "GET" and not key:
            return "list"
        return {"GET": "get", "HEAD": "head", "PUT": "put", "DELETE": "delete"}.get(method, "unknown")

    # --- signatures ------------------------------------------------------

    def verify_signature(self, method, parts, query, body):
        names = {name for name, _ in query}
        if "X-Amz-Signature" in names:
            self.verify_presigned(method, parts, dict(query))
            return
        authorization = self.headers.get("Authorization")
        if not authorization:
            raise S3Error(403, "AccessDenied", "Anonymous access is not allowed.")
        if not authorization.startswith("AWS4-HMAC-SHA256 "):
            raise S3Error(400, "InvalidArgument", "Only AWS4-HMAC-SHA256 is supported.")
        fields = {}
        for item in authorization[len("AWS4-HMAC-SHA256 "):].split(","):
            name, _, value = item.strip().partition("=")
            fields[name] = value
        try:
            access_key, date_stamp, region, service, terminal = fields["Credential"].split("/")
            signed_headers = fields["SignedHeaders"].split(";")
            signature = fields["Signature"]
        except (KeyError, ValueError):
            raise S3Error(400, "AuthorizationHeaderMalformed", "The authorization header is malformed.")
        secret = self.state.credentials.get(access_key)
        if secret is None:
            raise S3Error(403, "InvalidAccessKeyId", "The access key ID you provided does not exist.")
        amz_date = self.headers.get("x-amz-date")
        if not amz_date or not amz_date.startswith(date_stamp) or terminal != "aws4_request":
            raise S3Error(400, "AuthorizationHeaderMalformed", "The credential scope does not match x-amz-date.")
        if region != "auto" or service != "s3":
            raise S3Error(400, "AuthorizationHeaderMalformed", "Region must be auto and service s3.")
        for required in ("host", "x-amz-date", "x-amz-content-sha256"):
            if required not in signed_headers:
                raise S3Error(403, "AccessDenied", f"The header {required} must be signed.")
        self.check_time(amz_date)
        payload_hash = self.headers.get("x-amz-content-sha256")
        if payload_hash != "UNSIGNED-PAYLOAD" and payload_hash != hashlib.sha256(body).hexdigest():
            raise S3Error(
                400, "XAmzContentSHA256Mismatch", "The provided 'x-amz-content-sha256' header does not match."
            )
        headers = {}
        for name in signed_headers:
            values = self.headers.get_all(name)
            if values is None:
                raise S3Error(403, "AccessDenied", f"The signed header {name} is missing.")
            headers[name] = ",".join(values)
        request = AWSRequest(method=method, url=f"http://{self.headers.get('Host')}{self.path}", headers=headers)
        request.context["timestamp"] = amz_date
        auth = S3SigV4Auth(Credentials(access_key, secret), service, region)
        canonical = auth.canonical_request(request)
        expected = auth.signature(auth.string_to_sign(request, canonical), request)
        if expected != signature:
            raise S3Error(
                403,
                "SignatureDoesNotMatch",
                "The request signature we calculated does not match the signature you provided.",
            )

    def verify_presigned(self, method, parts, query):
        try:
            access_key, date_stamp, region, service, _ = query["X-Amz-Credential"].split("/")
            amz_date = query["X-Amz-Date"]
            expires = int(query["X-Amz-Expires"])
            signature = query["X-Amz-Signature"]
            signed_headers = query["X-Amz-SignedHeaders"].split(";")
        except (KeyError, ValueError):
            raise S3Error(400, "AuthorizationQueryParametersError", "The presigned query is malformed.")
        if query.get("X-Amz-Algorithm") != "AWS4-HMAC-SHA256":
            raise S3Error(400, "AuthorizationQueryParametersError", "Only AWS4-HMAC-SHA256 is supported.")
        if not 1 <= expires <= 604800:
            raise S3Error(400, "AuthorizationQueryParametersError", "X-Amz-Expires must be within seven days.")
        secret = self.state.credentials.get(access_key)
        if secret is None:
            raise S3Error(403, "InvalidAccessKeyId", "The access key ID you provided does not exist.")
        if region != "auto" or service != "s3" or not amz_date.startswith(date_stamp):
            raise S3Error(400, "AuthorizationQueryParametersError", "The credential scope is wrong.")
        signed_at = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ")
        if datetime.datetime.utcnow() > signed_at + datetime.timedelta(seconds=expires):
            raise S3Error(403, "AccessDenied", "Request has expired")
        headers = {}
        for name in signed_headers:
            value = self.headers.get(name)
            if value is None:
                raise S3Error(403, "AccessDenied", f"The signed header {name} is missing.")
            headers[name] = value
        # The canonical query is the link's query without the signature itself.
        unsigned_query = "&".join(
            pair for pair in parts.query.split("&") if not pair.startswith("X-Amz-Signature=")
        )
        url = f"http://{self.headers.get('Host')}{parts.path}?{unsigned_query}"
        request = AWSRequest(method=method, url=url, headers=headers)
        request.context["timestamp"] = amz_date
        auth = S3SigV4QueryAuth(Credentials(access_key, secret), service, region, expires=expires)
        canonical = auth.canonical_request(request)
        expected = auth.signature(auth.string_to_sign(request, canonical), request)
        if expected != signature:
            raise S3Error(
                403,
                "SignatureDoesNotMatch",
                "The request signature we calculated does not match the signature you provided.",
            )

    @staticmethod
    def check_time(amz_date):
        try:
            signed_at = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ")
        except ValueError:
            raise S3Error(403, "AccessDenied", "x-amz-date is not a valid date.")
        if abs(datetime.datetime.utcnow() - signed_at) > MAX_SKEW:
            raise S3Error(
                403,
                "RequestTimeTooSkewed",
                "The difference between the request time and the current time is too large.",
            )

    # --- faults ---------------------------------------------------------

    def take_fault(self, op, key):
        for index, rule in enumerate(self.state.faults):
            if rule["op"] == op and (not rule.get("key") or rule["key"] == key):
                if not rule["fault"].get("always"):
                    del self.state.faults[index]
                return rule["fault"]
        return None

    def apply_fault_before(self, fault, op, query, head):
        """Answers the request from the fault alone; False lets the operation run."""
        if fault.get("drop"):
            self.drop_connection()
            return True
        if fault.get("halfXml"):
            body = b"" if head else b"<Error><Code>InternalError</Code><Message>We encountered an inter"
            self.reply(fault.get("status", 500), body, {"Content-Type": "application/xml"}, head=head)
            return True
        if fault.get("truncatedListing"):
            token = dict(query).get("continuation-token") or "repeat-token"
            body = (
                f'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="{S3_NS}">'
                f"<Name>{xml_escape(self.state.bucket)}</Name><KeyCount>0</KeyCount>"
                f"<IsTruncated>true</IsTruncated>"
                f"<NextContinuationToken>{xml_escape(token)}</NextContinuationToken></ListBucketResult>"
            ).encode()
            self.reply(200, body, {"Content-Type": "application/xml"})
            return True
        if "status" in fault:
            if "body" in fault:
                body = fault["body"].encode()
            elif fault["status"] >= 300:
                body = error_document(fault.get("code", "InternalError"), fault.get("message", "Injected fault."))
            else:
                body = b""
            self.reply(fault["status"], b"" if head else body, {"Content-Type": "application/xml"}, head=head)
            return True
        return False

    # --- control --------------------------------------------------------

    def handle_control(self, method, path, body):
        payload = json.loads(body) if body else {}
        with self.state.lock:
            if path == "/__control/reset" and method == "POST":
                self.state.reset()
                result = {}
            elif path == "/__control/faults" and method == "POST":
                for rule in payload:
                    self.state.faults.append(rule)
                result = {}
            elif path == "/__control/faults" and method == "DELETE":
                self.state.faults.clear()
                result = {}
            elif path == "/__control/release" and method == "POST":
                self.state.release_stalls()
                result = {}
            elif path == "/__control/stalls" and method == "POST":
                self.state.stalls.extend(payload)
                result = {}
            elif path == "/__control/config" and method == "POST":
                self.state.min_part_size = payload.get("minPartSize", self.state.min_part_size)
                self.state.page_size = payload.get("pageSize", self.state.page_size)
                result = {}
            elif path == "/__control/removePart" and method == "POST":
                # A part the bucket lost: later listings and completions miss it.
                upload = self.state.uploads.get(payload.get("uploadId", ""))
                number = int(payload.get("partNumber", 0))
                removed = upload is not None and upload["parts"].pop(number, None) is not None
                result = {"removed": removed}
            elif path == "/__control/requests" and method == "GET":
                result = self.state.log
            elif path == "/__control/uploads" and method == "GET":
                result = {
                    upload_id: {"key": upload["key"], "parts": sorted(upload["parts"])}
                    for upload_id, upload in self.state.uploads.items()
                }
            elif path == "/__control/objects" and method == "GET":
                result = {
                    key: {"size": len(data), "contentType": content_type, "etag": etag}
                    for key, (data, content_type, etag) in self.state.objects.items()
                }
            else:
                result = None
        if result is None:
            self.reply(404, b"{}", {"Content-Type": "application/json"})
        else:
            self.reply(200, json.dumps(result).encode(), {"Content-Type": "application/json"})

    # --- operations -----------------------------------------------------

    def op_put(self, key, query, body):
        etag = '"' + hashlib.md5(body).hexdigest() + '"'
        with self.state.lock:
            self.state.objects[key] = (body, self.headers.get("Content-Type", "binary/octet-stream"), etag)
        return 200, b"", {"ETag": etag}

    def object_or_404(self, key):
        with self.state.lock:
            found = self.state.objects.get(key)
        if found is None:
            raise S3Error(404, "NoSuchKey", "The specified key does not exist.")
        return found

    def op_get(self, key, query, body):
        data, content_type, etag = self.object_or_404(key)
        headers = {"Content-Type": content_type, "ETag": etag, "Last-Modified": self.date_time_string()}
        wanted = self.headers.get("Range")
        if wanted is None or self.fault.get("ignoreRange"):
            return 200, data, headers
        span = byte_range(wanted, len(data))
        if span is None:
            return 200, data, headers
        if span == "unsatisfiable":
            raise S3Error(416, "InvalidRange", "The requested range is not satisfiable")
        first, last = span
        headers["Content-Range"] = f"bytes {first}-{last}/{len(data)}"
        return 206, data[first:last + 1], headers

    def op_head(self, key, query, body):
        data, content_type, etag = self.object_or_404(key)
        return (
            200,
            b"",
            {
                "Content-Type": content_type,
                "ETag": etag,
                "Content-Length": str(len(data)),
                "Last-Modified": self.date_time_string(),
            },
        )

    def op_delete(self, key, query, body):
        with self.state.lock:
            self.state.objects.pop(key, None)
        return 204, b"", {}

    def op_create(self, key, query, body):
        # Real upload IDs are long opaque texts; this one also holds "/", "+"
        # and "=" so that clients must percent-encode it.
        upload_id = base64.b64encode(secrets.token_bytes(24)).decode() + "/+="
        with self.state.lock:
            self.state.uploads[upload_id] = {
                "key": key,
                "contentType": self.headers.get("Content-Type", "binary/octet-stream"),
                "parts": {},
            }
        body = (
            f'<?xml version="1.0" encoding="UTF-8"?><InitiateMultipartUploadResult xmlns="{S3_NS}">'
            f"<Bucket>{xml_escape(self.state.bucket)}</Bucket><Key>{xml_escape(key)}</Key>"
            f"<UploadId>{xml_escape(upload_id)}</UploadId></InitiateMultipartUploadResult>"
        ).encode()
        return 200, body, {"Content-Type": "application/xml"}

    def upload_or_404(self, key, query):
        upload = self.state.uploads.get(query.get("uploadId", ""))
        if upload is None or upload["key"] != key:
            raise S3Error(404, "NoSuchUpload", "The specified multipart upload does not exist.")
        return upload

    def op_part(self, key, query, body):
        try:
            number = int(query.get("partNumber", ""))
        except ValueError:
            number = 0
        if not 1 <= number <= 10000:
            raise S3Error(400, "InvalidArgument", "Part number must be an integer between 1 and 10000.")
        source = self.headers.get("x-amz-copy-source")
        if source is not None:
            return self.copy_part(key, query, number, source)
        etag = '"' + hashlib.md5(body).hexdigest() + '"'
        with self.state.lock:
            upload = self.upload_or_404(key, query)
            upload["parts"][number] = (body, etag)
        return 200, b"", {"ETag": etag}

    def copy_part(self, key, query, number, source):
        """UploadPartCopy: the part's bytes are a range of a stored object
        (x-amz-copy-source "/bucket/key", x-amz-copy-source-range "bytes=a-b"),
        answered with a CopyPartResult document as S3 and R2 do."""
        bucket, _, source_key = unquote(source.lstrip("/")).partition("/")
        if bucket != self.state.bucket:
            raise S3Error(404, "NoSuchBucket", "The specified bucket does not exist.")
        data, _, _ = self.object_or_404(source_key)
        wanted = self.headers.get("x-amz-copy-source-range")
        if wanted is not None:
            match = re.fullmatch(r"bytes=(\d+)-(\d+)", wanted.strip())
            if match is None or int(match.group(1)) > int(match.group(2)) or int(match.group(2)) >= len(data):
                raise S3Error(416, "InvalidRange", "The requested range is not satisfiable")
            data = data[int(match.group(1)):int(match.group(2)) + 1]
        etag = '"' + hashlib.md5(data).hexdigest() + '"'
        with self.state.lock:
            upload = self.upload_or_404(key, query)
            upload["parts"][number] = (data, etag)
            self.entry["copySource"] = source_key
            self.entry["copyRange"] = wanted
        body = (
            f'<?xml version="1.0" encoding="UTF-8"?><CopyPartResult xmlns="{S3_NS}">'
            f"<LastModified>{datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.000Z')}"
            f"</LastModified><ETag>{xml_escape(etag)}</ETag></CopyPartResult>"
        ).encode()
        return 200, body, {"Content-Type": "application/xml"}

    def op_complete(self, key, query, body):
        try:
            document = ElementTree.fromstring(body)
        except ElementTree.ParseError:
            raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed.")
        listed = []
        for part in document.iter():
            if part.tag.split("}")[-1] != "Part":
                continue
            number = etag = None
            for child in part:
                name = child.tag.split("}")[-1]
                if name == "PartNumber":
                    number = int(child.text or "0")
                elif name == "ETag":
                    etag = child.text or ""
            listed.append((number, etag))
        if not listed:
            raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed.")
        with self.state.lock:
            upload = self.upload_or_404(key, query)
            numbers = [number for number, _ in listed]
            if numbers != sorted(numbers) or len(set(numbers)) != len(numbers):
                raise S3Error(400, "InvalidPartOrder", "The list of parts was not in ascending order.")
            chunks = []
            for number, etag in listed:
                stored = upload["parts"].get(number)
                if stored is None or stored[1].strip('"') != (etag or "").strip('"'):
                    raise S3Error(400, "InvalidPart", "One or more of the specified parts could not be found.")
                chunks.append(stored[0])
            sizes = [len(chunk) for chunk in chunks]
            if len(set(sizes[:-1])) > 1:
                raise S3Error(400, "InvalidPart", "All non-trailing parts must have the same length.")
            if any(size < self.state.min_part_size for size in sizes[:-1]):
                raise S3Error(400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed.")
            if len(chunks) > 1 and sizes[-1] > sizes[0]:
                raise S3Error(400, "InvalidPart", "The last part may not be larger than the others.")
            digest = hashlib.md5(b"".join(bytes.fromhex(stored[1].strip('"')) for stored in (
                upload["parts"][number] for number in numbers))).hexdigest()
            etag = f'"{digest}-{len(chunks)}"'
            self.state.objects[key] = (b"".join(chunks), upload["contentType"], etag)
            del self.state.uploads[query["uploadId"]]
        body = (
            f'<?xml version="1.0" encoding="UTF-8"?><CompleteMultipartUploadResult xmlns="{S3_NS}">'
            f"<Bucket>{xml_escape(self.state.bucket)}</Bucket><Key>{xml_escape(key)}</Key>"
            f"<ETag>{xml_escape(etag)}</ETag></CompleteMultipartUploadResult>"
        ).encode()
        return 200, body, {"Content-Type": "application/xml"}

    def op_abort(self, key, query, body):
        with self.state.lock:
            self.upload_or_404(key, query)
            del self.state.uploads[query["uploadId"]]
        return 204, b"", {}

    def op_list(self, key, query, body):
        if query.get("list-type") != "2":
            raise S3Error(400, "InvalidArgument", "Only ListObjectsV2 is supported.")
        prefix = query.get("prefix", "")
        token = query.get("continuation-token")
        start_after = ""
        if token:
            try:
                start_after = base64.urlsafe_b64decode(token.encode()).decode()
            except (ValueError, UnicodeDecodeError):
                raise S3Error(400, "InvalidArgument", "The continuation token provided is incorrect.")
        with self.state.lock:
            keys = sorted(k for k in self.state.objects if k.startswith(prefix) and k > start_after)
            page_size = self.state.page_size
            page = [(k, len(self.state.objects[k][0]), self.state.objects[k][2]) for k in keys[:page_size]]
        truncated = len(keys) > page_size
        # Clients such as rclone ask for url-encoded keys and decode them again.
        url_encoded = query.get("encoding-type") == "url"

        def shown(k):
            return url_encoded_key(k) if url_encoded else k

        contents = "".join(
            f"<Contents><Key>{xml_escape(shown(k))}</Key><Size>{size}</Size><ETag>{xml_escape(etag)}</ETag>"
            f"<StorageClass>STANDARD</StorageClass></Contents>"
            for k, size, etag in page
        )
        next_token = ""
        if truncated:
            next_token = (
                "<NextContinuationToken>"
                + base64.urlsafe_b64encode(page[-1][0].encode()).decode()
                + "</NextContinuationToken>"
            )
        body = (
            f'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="{S3_NS}">'
            f"<Name>{xml_escape(self.state.bucket)}</Name><Prefix>{xml_escape(shown(prefix))}</Prefix>"
            f"{'<EncodingType>url</EncodingType>' if url_encoded else ''}"
            f"<KeyCount>{len(page)}</KeyCount><MaxKeys>{page_size}</MaxKeys>"
            f"<IsTruncated>{'true' if truncated else 'false'}</IsTruncated>{contents}{next_token}"
            f"</ListBucketResult>"
        ).encode()
        return 200, body, {"Content-Type": "application/xml"}


    def op_listparts(self, key, query, body):
        """ListParts of one open upload, paged by part-number-marker, as the
        listing faults change it."""
        try:
            marker = int(query.get("part-number-marker") or 0)
        except ValueError:
            raise S3Error(400, "InvalidArgument", "The part number marker is not a number.")
        fault = self.fault
        with self.state.lock:
            upload = self.upload_or_404(key, query)
            numbers = sorted(n for n in upload["parts"] if n > marker)
            page_size = min(self.state.page_size, int(query.get("max-parts") or 1000))
            page = [(n, len(upload["parts"][n][0]), upload["parts"][n][1]) for n in numbers[:page_size]]
            truncated = len(numbers) > page_size
            last = page[-1][0] if page else None
            if fault.get("endlessListing"):
                # One new part a page, never the last one.
                page = [(marker + 1, 16, f'"endless-{marker + 1}"')]
                truncated = True
                last = marker + 1
            relisted = upload["parts"].get(int(fault.get("relistPart", 0)))
            if relisted is not None:
                page.insert(0, (int(fault["relistPart"]), len(relisted[0]), relisted[1]))
        if "partSize" in fault:
            page = [
                (n, int(fault["partSize"]) if fault.get("partNumber") in (None, n) else size, etag)
                for n, size, etag in page
            ]
        parts = "".join(
            f"<Part><PartNumber>{n}</PartNumber><LastModified>2026-01-01T00:00:00.000Z</LastModified>"
            f"<ETag>{xml_escape(etag)}</ETag><Size>{size}</Size></Part>"
            for n, size, etag in page
        )
        next_marker = f"<NextPartNumberMarker>{last}</NextPartNumberMarker>" if last is not None else ""
        body = (
            f'<?xml version="1.0" encoding="UTF-8"?><ListPartsResult xmlns="{S3_NS}">'
            f"<Bucket>{xml_escape(self.state.bucket)}</Bucket><Key>{xml_escape(key)}</Key>"
            f"<UploadId>{xml_escape(query.get('uploadId', ''))}</UploadId>"
            f"<PartNumberMarker>{marker}</PartNumberMarker>{next_marker}"
            f"<MaxParts>{page_size}</MaxParts><IsTruncated>{'true' if truncated else 'false'}</IsTruncated>"
            f"{parts}</ListPartsResult>"
        ).encode()
        return 200, body, {"Content-Type": "application/xml"}

    def op_listuploads(self, key, query, body):
        """ListMultipartUploads, paged by key and upload id markers."""
        prefix = query.get("prefix", "")
        key_marker = query.get("key-marker", "")
        id_marker = query.get("upload-id-marker", "")
        url_encoded = query.get("encoding-type") == "url"
        with self.state.lock:
            listed = sorted(
                (upload["key"], upload_id)
                for upload_id, upload in self.state.uploads.items()
                if upload["key"].startswith(prefix)
                and (upload["key"], upload_id) > (key_marker, id_marker)
            )
            page_size = self.state.page_size
        page = listed[:page_size]
        truncated = len(listed) > page_size
        if self.fault.get("endlessListing"):
            # One new upload of the prefix a page, never the last one.
            number = int(id_marker[len("endless-"):]) + 1 if id_marker.startswith("endless-") else 1
            page = [(prefix, f"endless-{number}")]
            truncated = True

        def shown(k):
            return url_encoded_key(k) if url_encoded else k

        uploads = "".join(
            f"<Upload><Key>{xml_escape(shown(k))}</Key><UploadId>{xml_escape(upload_id)}</UploadId>"
            f"<StorageClass>STANDARD</StorageClass></Upload>"
            for k, upload_id in page
        )
        markers = ""
        if truncated:
            markers = (
                f"<NextKeyMarker>{xml_escape(shown(page[-1][0]))}</NextKeyMarker>"
                f"<NextUploadIdMarker>{xml_escape(page[-1][1])}</NextUploadIdMarker>"
            )
        body = (
            f'<?xml version="1.0" encoding="UTF-8"?><ListMultipartUploadsResult xmlns="{S3_NS}">'
            f"<Bucket>{xml_escape(self.state.bucket)}</Bucket><Prefix>{xml_escape(shown(prefix))}</Prefix>"
            f"{'<EncodingType>url</EncodingType>' if url_encoded else ''}"
            f"<MaxUploads>{page_size}</MaxUploads><IsTruncated>{'true' if truncated else 'false'}</IsTruncated>"
            f"{markers}{uploads}</ListMultipartUploadsResult>"
        ).encode()
        return 200, body, {"Content-Type": "application/xml"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bucket", required=True)
    parser.add_argument("--access-key", required=True)
    parser.add_argument("--secret-key", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.state = State(args.bucket, args.access_key, args.secret_key)
    print(f"PORT {server.server_address[1]}", flush=True)
    # The test that started us closes our stdin when it ends; stop then, so a
    # crashed test never leaves a server behind.
    watcher = threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True)
    watcher.start()
    server.serve_forever()


if __name__ == "__main__":
    main()
