#!/usr/bin/python3
"""Signs requests with botocore, AWS's own SigV4 implementation, so that a
suite can hold our signer against it for any URL and header values.

Reads a JSON object from stdin: method, url (as we would send it), headers
(name -> value, sent as given), amzDate, accessKey, secret, region, service.
Writes a JSON object: canonicalRequest and signature. Given a JSON array of
such objects, writes the array of answers in the same order: starting Python
and botocore costs far more than signing, so a suite asks for all at once.

Run with Debian's /usr/bin/python3 (only it sees python3-botocore).
"""

import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def sign(job):
    request = AWSRequest(method=job["method"], url=job["url"], headers=job["headers"])
    request.context["timestamp"] = job["amzDate"]
    auth = S3SigV4Auth(Credentials(job["accessKey"], job["secret"]), job["service"], job["region"])
    canonical = auth.canonical_request(request)
    signature = auth.signature(auth.string_to_sign(request, canonical), request)
    return {"canonicalRequest": canonical, "signature": signature}


def main():
    job = json.load(sys.stdin)
    json.dump([sign(each) for each in job] if isinstance(job, list) else sign(job), sys.stdout)


if __name__ == "__main__":
    main()
