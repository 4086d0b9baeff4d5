"""Writes COUNT targets of ROUTE ("Impression" or "Click") for one
publisher id (the ad source too), each of its own request, signed with KEY
as the server signs its addresses; one per line."""

import hashlib
import hmac
import sys
import time
import uuid
from urllib.parse import quote_plus


def escape(text):
    return quote_plus(text, safe="")


def main():
    key, route, publisher, count, out = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    expires = int(time.time()) + 3600
    with open(out, "w") as f:
        for _ in range(count):
            if route == "Click":
                pairs = {"requestid": str(uuid.uuid4()), "Publisherid": publisher, "adsourceid": publisher}
            else:
                pairs = {"req_id": str(uuid.uuid4()), "publisher_id": publisher, "adsource_id": publisher,
                         "won_price": "2.5", "res_cur": "USD", "owned_by": "0"}
            pairs["exp"] = str(expires)
            text = route + "\n" + "".join(f"{escape(k)}={escape(v)}&" for k, v in sorted(pairs.items()))
            sig = hmac.new(key.encode(), text.encode(), hashlib.sha256).hexdigest()
            f.write(f"/{route}?" + "&".join(f"{k}={escape(v)}" for k, v in pairs.items()) + f"&sig={sig}\n")


if __name__ == "__main__":
    main()
