#!/usr/bin/python3
"""A scenario for the simulated service: its sample scenario plus COUNT resources whose names are
LENGTH characters long, on peers of a hundred each.

  scenario.py SAMPLE COUNT LENGTH > scenario.json
"""
import json
import sys

KINDS = [("ssh", {}), ("https", {"upstream_port": 443}), ("database", {"upstream_type": "postgres"}),
         ("http", {"upstream_port": 8080}), ("rdp", {}), ("vnc", {})]


def name(i, length):
    # Unique and sorted by their start; the rest only makes them long.
    head = f"res-{i:05d}-"
    return head + ("x" * max(0, length - len(head)))


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        scenario = json.load(f)
    count, length = int(argv[2]), int(argv[3])
    peers = scenario.setdefault("peers", [])
    for i in range(count):
        if i % 100 == 0:
            n = i // 100
            peers.append({"name": f"long-peer-{n}", "public_key": f"long-key-{n}",
                          "ipv4_address": f"100.98.{n % 250}.1", "persistent_keepalive_interval": 25,
                          "services": []})
        kind, extra = KINDS[i % len(KINDS)]
        service = {"name": name(i, length), "type": kind,
                   "ipv4_address": f"100.99.{(i // 250) % 250}.{i % 250 + 1}",
                   "dns_name": f"res-{i}.long.internal"}
        service.update(extra)
        peers[-1]["services"].append(service)
    json.dump(scenario, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
