"""Fails when a package includes a header of a package above it.

The layers, lowest first; a package may include its own headers and those of
the layers below it, and the packages of one layer never include each other:

  common
  metrics
  configuration, net
  logger, ssp
  redisclient
  catalogue
  addelivery, analytics
  handler
  router
  main.cpp

Within addelivery the entry flows (the files at its top) sit above its
sub-packages, which never include them. The headers of pure builders and
shared records include no Asio or Beast header, directly or through another.
"""

import os
import re
import sys

LAYERS = [
    {"common"},
    {"metrics"},
    {"configuration", "net"},
    {"logger", "ssp"},
    {"redisclient"},
    {"catalogue"},
    {"addelivery", "analytics"},
    {"handler"},
    {"router"},
    {"main.cpp"},
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^">]+)[">]', re.M)

PURE_HEADERS = [
    "addelivery/ad/banner_markup.h",
    "addelivery/ad/passback_snippet.h",
    "addelivery/adrtb/prebid_tracking.h",
    "addelivery/multiCurrency/currency_table.h",
    "addelivery/deliverylimitation/targeting_rules.h",
    "addelivery/passback.h",
    "addelivery/structure/catalogue.h",
    "addelivery/structure/event_keys_of.h",
    "addelivery/structure/tovira_output.h",
    "addelivery/vast.h",
    "catalogue/event_keys.h",
    "catalogue/keys.h",
    "catalogue/publisher.h",
    "configuration/settings.h",
    "metrics/metrics.h",
]


def layer_of(package):
    for index, layer in enumerate(LAYERS):
        if package in layer:
            return index
    return None


def package_of(path):
    return path.split("/", 1)[0] if "/" in path else path


def entry_flow(path):
    # addelivery/async_tag.h and the like: a file at the top of addelivery.
    return path.startswith("addelivery/") and path.count("/") == 1


def violations(src):
    found = []
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, src)
            own = package_of(rel)
            own_layer = layer_of(own)
            if own_layer is None:
                found.append(f"{rel}: package {own} has no layer")
                continue
            with open(full, encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                target = package_of(included)
                if not os.path.exists(os.path.join(src, included)):
                    continue  # a header of a library or a sibling file
                if target == own:
                    if own == "addelivery" and entry_flow(included) and not entry_flow(rel):
                        found.append(f"{rel} includes the entry flow {included}")
                    continue
                target_layer = layer_of(target)
                if target_layer is None:
                    found.append(f"{rel}: included {included} has no layer")
                elif target_layer > own_layer:
                    found.append(f"{rel} ({own}) includes {included} ({target}), a layer above")
                elif target_layer == own_layer:
                    found.append(f"{rel} ({own}) includes {included} ({target}) of its own layer")
    return found


def io_headers(src, header, seen=None):
    """The Asio and Beast headers `header` includes, directly or not."""
    seen = set() if seen is None else seen
    found = set()
    path = os.path.join(src, header)
    if header in seen or not os.path.exists(path):
        return found
    seen.add(header)
    with open(path, encoding="utf-8") as f:
        for included in ANY_INCLUDE.findall(f.read()):
            if included.startswith(("boost/asio", "boost/beast")):
                found.add(included)
            found |= io_headers(src, included, seen)
    return found


def impure(src):
    found = []
    for header in PURE_HEADERS:
        if not os.path.exists(os.path.join(src, header)):
            found.append(f"{header}: listed as pure but missing")
            continue
        for io in sorted(io_headers(src, header)):
            found.append(f"{header} includes {io}")
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../../src")
    found = violations(os.path.normpath(src)) + impure(os.path.normpath(src))
    for line in sorted(found):
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layer order or in pure headers", file=sys.stderr)
        return 1
    print("every include runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
