#!/usr/bin/python3
"""Signs one request with botocore, AWS's own SigV4 implementation, so that a
suite can hold our signer against it for any URL and header values.

Reads a JSON object from stdin: method, url (as we would send it), headers
(name -> value, sent as given), amzDate, accessKey, secret, region, service.
Writes a JSON object: canonicalRequest and signature.

Run with Debian's /usr/bin/python3 (only it sees python3-botocore).
"""

import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def main():
    job = json.load(sys.stdin)
    request = AWSRequest(method=job["method"], url=job["url"], headers=job["headers"])
    request.context["timestamp"] = job["amzDate"]
    auth = S3SigV4Auth(Credentials(job["accessKey"], job["secret"]), job["service"], job["region"])
    canonical = auth.canonical_request(request)
    signature = auth.signature(auth.string_to_sign(request, canonical), request)
    json.dump({"canonicalRequest": canonical, "signature": signature}, sys.stdout)


if __name__ == "__main__":
    main()
