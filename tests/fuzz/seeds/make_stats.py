#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_stats into the directory given: statistics
files (a header, node records, short and odd sizes, odd times) behind the
selector byte of each reader, and sorter runs with keys."""
import os
import random
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
random.seed(7)


def time_record(sec, minute, hour, day, month, year, wday, yday, dst):
    return struct.pack('<9h', sec, minute, hour, day, month, year, wday, yday, dst)


def header():
    return (time_record(0, 0, 12, 31, 0, 91, 4, 30, 0) +
            time_record(59, 59, 23, 20, 11, 126, 0, 353, 0) +
            struct.pack('<IIHHHHHH', 123456789, 4000000, 300, 65535, 2, 500, 7, 3661))


def record(address, counters):
    return struct.pack('<20H', *(list(address) + list(counters)))


records = [record((2, 250, 100, 0), range(16)), record((1, 105, 42, 1), [65535] * 16),
           record((0, 0, 0, 0), [0] * 16), record((2, 250, 100, 0), [1] * 16)]
many = b''.join(
    record((random.randint(0, 3), random.randint(0, 300), random.randint(0, 5), random.randint(0, 2)),
           [random.randint(0, 9) for _ in range(16)]) for _ in range(60))
files = {
    'hdr': header(),
    'three': header() + b''.join(records[:3]),
    'dupes': header() + b''.join(records),
    'many': header() + many,
    'short': header()[:30],
    'odd': header() + records[0][:17],
    'badtime': time_record(-5, 99, 30, 0, 12, -1900, 9, 400, 1) +
               time_record(32767, -32768, 0, 0, 0, 0, 0, 0, 0) + bytes(20) + records[1],
}
for selector, reader in [(0, 'load'), (1, 'sort'), (2, 'report'), (5, 'report_s')]:
    for name, data in files.items():
        with open(os.path.join(out, f'{reader}_{name}'), 'wb') as f:
            f.write(bytes([selector]) + data)
for n_keys in range(1, 5):
    keys = bytes(random.randint(0, 255) for _ in range(n_keys))
    with open(os.path.join(out, f'sort_keys{n_keys}'), 'wb') as f:
        f.write(bytes([1 + 3 * n_keys]) + keys + header() + many)
