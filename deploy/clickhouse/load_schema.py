#!/usr/bin/python3
"""Loads the analytics schema into one ClickHouse database over HTTP.

    load_schema.py --database NAME [--url http://127.0.0.1:8123/] [--cluster]
                   [--user U] [--password-env VAR] [--schema FILE]

Creates the database when it is missing, then runs each statement of
schema.sql (or, with --cluster, of cluster/schema.sql, with the database
name written in where it says @database@) in that database. Run it with the
server's clickDb_name; for a cluster, on every node. Safe to run again.
"""

import argparse
import base64
import os
import re
import sys
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
# The name is written into statements as it stands, so only a plain
# identifier is taken.
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def statements(path, database):
    text = "\n".join(line for line in open(path) if not line.strip().startswith("--"))
    text = text.replace("@database@", database)
    return [s.strip() for s in text.split(";") if s.strip()]


def run(url, sql, database, user, password):
    query = {"database": database} if database else {}
    target = url + ("?" + urllib.parse.urlencode(query) if query else "")
    request = urllib.request.Request(target, data=sql.encode(), method="POST")
    if user:
        token = base64.b64encode(f"{user}:{password}".encode()).decode()
        request.add_header("Authorization", f"Basic {token}")
    with urllib.request.urlopen(request, timeout=60) as answer:
        answer.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--database", required=True)
    parser.add_argument("--url", default="http://127.0.0.1:8123/")
    parser.add_argument("--cluster", action="store_true")
    parser.add_argument("--schema", default="", help="another schema file (an older release's, say)")
    parser.add_argument("--user", default="")
    parser.add_argument("--password-env", default="click_pass",
                        help="environment variable holding the password (never a command-line argument)")
    args = parser.parse_args()
    if not NAME.match(args.database):
        sys.exit(f"load_schema: database name {args.database!r} is not a plain identifier")
    password = os.environ.get(args.password_env, "")
    path = os.path.join(HERE, "cluster", "schema.sql") if args.cluster else os.path.join(HERE, "schema.sql")
    path = args.schema or path
    run(args.url, f"CREATE DATABASE IF NOT EXISTS {args.database}", None, args.user, password)
    for statement in statements(path, args.database):
        run(args.url, statement, args.database, args.user, password)


if __name__ == "__main__":
    main()
